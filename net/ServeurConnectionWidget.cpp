#include "net/ServeurConnectionWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "net/Connect.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>

#include <algorithm>

namespace {

const QString kInfoStyle =
    QStringLiteral("border:0px; color:white; border-image: transparent; background:transparent;");
const QString kErrorStyle =
    QStringLiteral("border:0px; color:#E53935; border-image: transparent; background:transparent;");
const QString kConnecting = QStringLiteral("Connexion en cours ...");

QString without_blanks(QString text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    return text.remove(blanks);
}

// The scheme typed before the address ("http" for "http://…"), taken off
// it; empty when none. The entry speaks https whatever was typed.
QString take_scheme(QString* address)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch match = scheme.match(*address);
    if (!match.hasMatch())
        return QString();
    address->remove(0, match.capturedLength());
    return match.captured(1).toLower();
}

constexpr int kFieldPadding = 10;  // left and right, as the fields' style sheet says
constexpr int kFieldBorder = 1;
constexpr int kStatusRightMargin = 20;
const QString kWidestPort = QStringLiteral("65535");

} // namespace

ServeurConnectionWidget::ServeurConnectionWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ServeurConnectionWidget"));
    resize(1269, 695);
    setWindowTitle(QStringLiteral("Form"));

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("connectFrame"));
    m_frame->setGeometry(0, 0, 1047, 102);

    m_button = new QPushButton(QStringLiteral("Connect"), this);
    m_button->setObjectName(QStringLiteral("pushButton"));
    m_button->setGeometry(480, 30, 101, 27);
    m_button->setAutoDefault(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("label_error"));
    m_status->setGeometry(140, 62, 451, 20);

    m_server = new QLineEdit(this);
    m_server->setObjectName(QStringLiteral("inServeur"));
    m_server->setGeometry(140, 30, 231, 27);
    m_server->setInputMask(QString());
    m_server->setPlaceholderText(QStringLiteral("Here your server URL"));

    m_colon = new QLabel(QStringLiteral(":"), this);
    m_colon->setObjectName(QStringLiteral("label_2"));
    m_colon->setGeometry(365, 20, 21, 41);
    QFont colon_font(QStringLiteral("Public Sans"));
    colon_font.setPointSize(10);
    m_colon->setFont(colon_font);
    m_colon->setAlignment(Qt::AlignCenter);

    m_port = new QLineEdit(QStringLiteral("443"), this);
    m_port->setObjectName(QStringLiteral("inPort"));
    m_port->setGeometry(380, 30, 71, 27);
    m_port->setLayoutDirection(Qt::LeftToRight);
    m_port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("pluslabel"));
    m_logo->setGeometry(860, 20, 47, 51);

    m_params = new QLineEdit(this);
    m_params->setObjectName(QStringLiteral("paramsLine"));
    m_params->setGeometry(590, 30, 151, 31);

    setTabOrder(m_server, m_port);
    setTabOrder(m_port, m_button);
    QMetaObject::connectSlotsByName(this);

    m_connect.reset(new Connect);
    m_params->hide();

    connect(m_button, &QPushButton::clicked, this, &ServeurConnectionWidget::connection);
    connect(m_connect.get(), qOverload<const QString&, const QString&, bool>(&Connect::server_connection), this,
            [this](const QString& url_server, const QString& url_auto_connect, bool is_vpn) {
                serverWidget(url_server, url_auto_connect, is_vpn);
            });
    connect(m_connect.get(),
            qOverload<const QString&, const QString&, bool, const QString&, bool>(&Connect::server_connection), this,
            [this](const QString& url_server, const QString& url_auto_connect, bool is_vpn,
                   const QString& vpn_domain, bool app_protection) {
                serverWidget(url_server, url_auto_connect, is_vpn, vpn_domain, app_protection);
            });
    connect(m_connect.get(), &Connect::error, this, &ServeurConnectionWidget::errorDisplay);
}

ServeurConnectionWidget::~ServeurConnectionWidget()
{
    m_connect->disconnect(this);
}

void ServeurConnectionWidget::show_info_message(const QString& text)
{
    m_status->setStyleSheet(kInfoStyle);
    m_status->setText(text);
    m_status->setEnabled(true);
}

void ServeurConnectionWidget::show_error_message(const QString& text)
{
    m_status->setStyleSheet(kErrorStyle);
    m_status->setText(text);
    m_status->setEnabled(true);
}

void ServeurConnectionWidget::clear_message()
{
    m_status->clear();
    m_status->setEnabled(false);
}

void ServeurConnectionWidget::start(QString address, const QString& port, bool without_slashes)
{
    // The entry always speaks https: a scheme typed before the address is
    // taken off, and named when it is another one.
    const QString scheme = take_scheme(&address);
    m_other_scheme = scheme.isEmpty() || scheme == QLatin1String("https") ? QString() : scheme;
    if (without_slashes)
        address.remove(QLatin1Char('/'));
    emit beginConnect();
    if (m_other_scheme.isEmpty())
        show_info_message(kConnecting);
    else
        show_info_message(kConnecting + QStringLiteral(" en https, et non en %1 comme l'adresse tapée").arg(m_other_scheme));
    m_connect->goConnect(address, port, true);
}

void ServeurConnectionWidget::connection()
{
    start(without_blanks(m_server->text()), without_blanks(m_port->text()), false);
}

void ServeurConnectionWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Through the window's own close path: its questions and geometry save run.
        if (QWidget* top = window())
            top->close();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        start(without_blanks(m_server->text()), without_blanks(m_port->text()), true);
        break;
    default:
        break;
    }
}

void ServeurConnectionWidget::serverWidget(const QString& url_server, const QString& url_auto_connect, bool is_vpn,
                                           const QString& vpn_domain, bool app_protection)
{
    clear_message();
    // With parameters typed, their form replaces the plain one: the window
    // is told of one connection only.
    const QString params = m_params->text();
    if (vpn_domain.isEmpty()) {
        if (params.isEmpty())
            emit trigger(url_server, url_auto_connect, is_vpn);
        else
            emit trigger(url_server, url_auto_connect, params, is_vpn);
    } else {
        if (params.isEmpty())
            emit trigger(url_server, url_auto_connect, is_vpn, vpn_domain, app_protection);
        else
            emit trigger(url_server, url_auto_connect, params, is_vpn, vpn_domain, app_protection);
    }
}

void ServeurConnectionWidget::errorDisplay()
{
    QString text = m_connect->get_error_text();
    if (!m_other_scheme.isEmpty())
        text += QStringLiteral("\nLa connexion se fait en https ; l'adresse tapée commence par %1://.").arg(m_other_scheme);
    show_error_message(text);
    emit stopConnect();
}

void ServeurConnectionWidget::setFrameGeometry(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);

    m_logo->show();
    m_logo->setStyleSheet(QStringLiteral("border: none; background: black"));
    m_logo->setGeometry(50, (height - 64) / 2, 64, 64);
    const QString icon = Http_singleton::instance()->get_external_icon_path();
    if (!icon.isEmpty()) {
        if (QFile::exists(icon))
            m_logo->setStyleSheet(QStringLiteral("border: none; background: url(") + icon
                                  + QStringLiteral(") top center no-repeat; width:64px; height:64px;"));
        else
            log_message(QStringLiteral("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file missing"));
    }

    m_frame->setGeometry(x, y, width, height);
    m_frame->setStyleSheet(QStringLiteral("QFrame { border:0px; background:qlineargradient( x1:0, y1:0, x2:0, y2:1, "
                                          "stop:0 rgba(0,0,0,120), stop:0.6 rgba(0,0,0,0) ); }"));

    m_colon->setStyleSheet(
        QStringLiteral("border: 0px; border-image: transparent; background: transparent; color: white; font: 14px;"));

    QColor colour(Http_singleton::instance()->get_favorite_line_color());
    if (!colour.isValid())
        colour = QColor(QStringLiteral("#FFFFFF"));
    const QString text_colour = colour.lightnessF() > 0.6 ? QStringLiteral("#1A1A1A") : QStringLiteral("#FFFFFF");
    m_button->setStyleSheet(QStringLiteral("QPushButton { background:") + colour.name() + QStringLiteral("; color:")
                            + text_colour
                            + QStringLiteral("; border:0px; border-radius:6px; font-size:14px; font-weight:500; "
                                             "padding:7px 18px; }QPushButton:hover   { background:")
                            + colour.darker(112).name() + QStringLiteral("; }QPushButton:pressed { background:")
                            + colour.darker(125).name() + QStringLiteral("; }"));

    const QString edit_style = QStringLiteral(
        "QLineEdit { background:#1F1F1F; color:#FFFFFF; border:1px solid #555555; border-radius:6px; "
        "padding:5px 10px; }QLineEdit:focus { border:1px solid #2196F3; }");
    for (QLineEdit* edit : {m_server, m_params, m_port}) {
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        edit->setStyleSheet(edit_style);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::All, QPalette::PlaceholderText, QColor(119, 119, 119));
        edit->setPalette(palette);
    }
    m_server->setPlaceholderText(tr("Adresse du serveur"));
    // Wide enough for a five-digit port beside its padding, 70 at least.
    m_port->ensurePolished();
    const int port_width =
        std::max(70, m_port->fontMetrics().horizontalAdvance(kWidestPort) + 2 * (kFieldPadding + kFieldBorder) + 8);
    m_port->setFixedWidth(port_width);
    m_port->setAlignment(Qt::AlignCenter);

    const int top = (height - 32) / 2;
    m_server->setGeometry(140, top, 231, 32);
    m_colon->setGeometry(365, top, 21, 32);
    m_port->setGeometry(380, top, port_width, 32);
    const int button_x = std::max(480, 380 + port_width + 30);
    m_button->setGeometry(button_x, top, 101, 32);
    m_params->setGeometry(button_x + 110, top, 151, 32);
    // Every message whole: the line runs to the strip's end and wraps down
    // to its bottom.
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setGeometry(140, top + 35, std::max(451, width - 140 - kStatusRightMargin),
                          std::max(18, height - (top + 35)));
    m_status->setStyleSheet(kErrorStyle);
    m_status->setEnabled(false);
}

void ServeurConnectionWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_frame->setGeometry(0, 0, width(), height());
    // The status line follows the strip's width.
    if (m_status->wordWrap())
        m_status->resize(std::max(451, width() - 140 - kStatusRightMargin), m_status->height());
}
