#include "app/Http_singleton.h"
#include "app/Startup.h"
#include "net/AcceptedCertificates.h"
#include "net/ConnectionTest.h"
#include "net/ServeurConnectionWidget.h"
#include "resources/Resources.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

namespace {

const QString kCheckPath = QStringLiteral("/bin/zeservercheck.php");
const QString kApiPath = QStringLiteral("/cgi-bin/zeapictrl");
const QString kErrorStyle =
    QStringLiteral("border:0px; color:#E53935; border-image: transparent; background:transparent;");
const QString kInfoStyle = QStringLiteral("border:0px; color:white; border-image: transparent; background:transparent;");

template <typename T>
T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QLatin1String(name));
}

QWidget* next_focusable(QWidget* w)
{
    QWidget* next = w->nextInFocusChain();
    while (next != w && next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    return next;
}

// A window around the entry that notes its close requests.
class ClosingHost : public QWidget
{
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        event->accept();
    }
};

// A fresh external folder ("<dir>/external/") holding the given app.conf values.
QString external_folder(const QString& name, const QList<QPair<QString, QString>>& values, bool with_icon = false)
{
    const QString root = test_tmp() + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("external"));
    if (!values.isEmpty()) {
        QSettings ini(root + QStringLiteral("external/app.conf"), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            ini.setValue(key, value);
    }
    if (with_icon) {
        QFile icon(root + QStringLiteral("external/icon.png"));
        icon.open(QIODevice::WriteOnly);
        icon.write("png");
    }
    return root;
}

} // namespace

class tst_ServeurConnectionWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void form();
    void frameGeometry_data();
    void frameGeometry();
    void buttonColours_data();
    void buttonColours();
    void logoIcon();
    void textsShowWhole_data();
    void textsShowWhole();
    void typedAddress_data();
    void typedAddress();
    void otherSchemeIsNamed_data();
    void otherSchemeIsNamed();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();
    void triggerForms_data();
    void triggerForms();
    void failedCheckShowsTheErrorAndStops();

private:
    QSslConfiguration m_system;
};

void tst_ServeurConnectionWidget::initTestCase()
{
    m_system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = m_system;
    trusting.setCaCertificates({TestCerts::instance().ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(TestCerts::instance().ip_leaf().is_valid());
    // The program's own font, in which the fields are measured.
    ostrel_init_resources();
    register_application_fonts();
}

void tst_ServeurConnectionWidget::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(m_system);
}

void tst_ServeurConnectionWidget::init()
{
    AcceptedCertificates::clear_for_tests();
    Http_singleton::instance()->set_external_path(QString());
}

void tst_ServeurConnectionWidget::form()
{
    ServeurConnectionWidget entry;
    QCOMPARE(entry.objectName(), QStringLiteral("ServeurConnectionWidget"));
    QCOMPARE(entry.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(entry.size(), QSize(1269, 695));

    auto* server = child<QLineEdit>(&entry, "inServeur");
    auto* port = child<QLineEdit>(&entry, "inPort");
    auto* button = child<QPushButton>(&entry, "pushButton");
    auto* params = child<QLineEdit>(&entry, "paramsLine");
    QVERIFY(server && port && button && params);
    QVERIFY(child<QFrame>(&entry, "connectFrame") && child<QLabel>(&entry, "label_error"));
    QVERIFY(child<QLabel>(&entry, "pluslabel"));
    QCOMPARE(child<QLabel>(&entry, "label_2")->text(), QStringLiteral(":"));
    QCOMPARE(server->geometry(), QRect(140, 30, 231, 27));
    QCOMPARE(server->placeholderText(), QStringLiteral("Here your server URL"));
    QCOMPARE(port->text(), QStringLiteral("443"));
    QCOMPARE(port->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    QVERIFY(button->autoDefault());
    QVERIFY(params->isHidden());
    QCOMPARE(entry.params_line(), params);
    QCOMPARE(next_focusable(server), port);
    QCOMPARE(next_focusable(port), button);
}

void tst_ServeurConnectionWidget::frameGeometry_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("top");
    QTest::newRow("the page's 125: fields at 46, status at 81") << 125 << 46;
    QTest::newRow("odd height rounds down") << 101 << 34;
}

void tst_ServeurConnectionWidget::frameGeometry()
{
    QFETCH(int, height);
    QFETCH(int, top);
    ServeurConnectionWidget entry;
    entry.show_info_message(QStringLiteral("avant"));
    entry.setFrameGeometry(0, 0, 1000, height);

    QCOMPARE(entry.geometry(), QRect(0, 0, 1000, height));
    QCOMPARE(child<QFrame>(&entry, "connectFrame")->geometry(), QRect(0, 0, 1000, height));
    QCOMPARE(child<QLineEdit>(&entry, "inServeur")->geometry(), QRect(140, top, 231, 32));
    QCOMPARE(child<QLabel>(&entry, "label_2")->geometry(), QRect(365, top, 21, 32));
    // The port field as wide as five digits need (70 at least), the button
    // and the parameters line after it.
    auto* port = child<QLineEdit>(&entry, "inPort");
    const int port_width = port->width();
    QVERIFY(port_width >= 70);
    QCOMPARE(port->geometry(), QRect(380, top, port_width, 32));
    const int button_x = std::max(480, 380 + port_width + 30);
    QCOMPARE(child<QPushButton>(&entry, "pushButton")->geometry(), QRect(button_x, top, 101, 32));
    QCOMPARE(child<QLineEdit>(&entry, "paramsLine")->geometry(), QRect(button_x + 110, top, 151, 32));
    // The status line to the strip's end, down to its bottom.
    auto* status = child<QLabel>(&entry, "label_error");
    QCOMPARE(status->geometry(), QRect(140, top + 35, 1000 - 160, height - (top + 35)));
    QVERIFY(status->wordWrap());
    QCOMPARE(status->styleSheet(), kErrorStyle);
    QVERIFY(!status->isEnabled());
    auto* logo = child<QLabel>(&entry, "pluslabel");
    QCOMPARE(logo->geometry(), QRect(50, (height - 64) / 2, 64, 64));
    QCOMPARE(logo->styleSheet(), QStringLiteral("border: none; background: black"));

    auto* server = child<QLineEdit>(&entry, "inServeur");
    QCOMPARE(server->placeholderText(), QStringLiteral("Adresse du serveur"));
    QCOMPARE(server->palette().color(QPalette::Inactive, QPalette::PlaceholderText), QColor(119, 119, 119));
    QCOMPARE(port->alignment(), Qt::AlignCenter);
    QCOMPARE(port->maximumWidth(), port_width);

    // Resizing keeps the frame on the whole strip.
    entry.show();
    QVERIFY(QTest::qWaitForWindowExposed(&entry));
    entry.resize(800, height);
    QCOMPARE(child<QFrame>(&entry, "connectFrame")->geometry(), QRect(0, 0, 800, height));
    QCOMPARE(status->width(), 800 - 160);
}

void tst_ServeurConnectionWidget::textsShowWhole_data()
{
    QTest::addColumn<int>("width");  // of the strip, as the window gives it
    QTest::addColumn<QString>("text");
    const QString refusal = QStringLiteral("Connexion refusée : la réponse du serveur est trop longue, ce n'est pas un "
                                           "serveur de la plateforme");
    QTest::newRow("the long refusal in a 1600 px window") << 1600 << refusal;
    QTest::newRow("the long refusal in the narrowest window") << 1280 << refusal;
    QTest::newRow("the refusal and the scheme's word in the narrowest window")
        << 1280 << refusal + QStringLiteral("\nLa connexion se fait en https ; l'adresse tapée commence par http://.");
}

void tst_ServeurConnectionWidget::textsShowWhole()
{
    QFETCH(int, width);
    QFETCH(QString, text);
    ServeurConnectionWidget entry;
    entry.setFrameGeometry(0, 0, width, 125);
    entry.show();
    QVERIFY(QTest::qWaitForWindowExposed(&entry));
    entry.show_error_message(text);
    auto* status = child<QLabel>(&entry, "label_error");
    const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 1000),
                                                           int(Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop), text);
    QVERIFY2(needed.width() <= status->width() && needed.height() <= status->height(),
             qPrintable(QStringLiteral("%1x%2 needed in %3x%4")
                            .arg(needed.width()).arg(needed.height()).arg(status->width()).arg(status->height())));
    // Within the strip.
    QVERIFY(status->geometry().right() < entry.width() && status->geometry().bottom() < entry.height());

    // Five digits in the port field, whole, beside its padding and border
    // (10 and 1 px each side), the field's own margin (2 px each side) and
    // the cursor.
    auto* port = child<QLineEdit>(&entry, "inPort");
    port->setText(QStringLiteral("65535"));
    const int digits = port->fontMetrics().horizontalAdvance(port->text());
    QVERIFY2(digits <= port->width() - 2 * 11 - 2 * 2 - 1,
             qPrintable(QStringLiteral("%1 px of digits in a field of %2").arg(digits).arg(port->width())));
}

void tst_ServeurConnectionWidget::buttonColours_data()
{
    QTest::addColumn<QString>("configured");  // empty: no app.conf
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");

    QTest::newRow("yellow: dark text") << "#FFEB3B" << "#ffeb3b" << "#1A1A1A";
    QTest::newRow("dark grey: white text") << "#333333" << "#333333" << "#FFFFFF";
    QTest::newRow("not a colour: white button, dark text") << "pas une couleur" << "#ffffff" << "#1A1A1A";
    QTest::newRow("no configuration: white button") << "" << "#ffffff" << "#1A1A1A";
}

void tst_ServeurConnectionWidget::buttonColours()
{
    QFETCH(QString, configured);
    QFETCH(QString, background);
    QFETCH(QString, text);
    QList<QPair<QString, QString>> values;
    if (!configured.isEmpty())
        values.append({QStringLiteral("line-favorite"), configured});
    Http_singleton::instance()->set_external_path(external_folder(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').replace(':', '_'), values));

    ServeurConnectionWidget entry;
    entry.setFrameGeometry(0, 0, 1000, 125);
    const QColor colour(background);
    QCOMPARE(child<QPushButton>(&entry, "pushButton")->styleSheet(),
             QStringLiteral("QPushButton { background:") + background + QStringLiteral("; color:") + text
                 + QStringLiteral("; border:0px; border-radius:6px; font-size:14px; font-weight:500; padding:7px "
                                  "18px; }QPushButton:hover   { background:")
                 + colour.darker(112).name() + QStringLiteral("; }QPushButton:pressed { background:")
                 + colour.darker(125).name() + QStringLiteral("; }"));
}

void tst_ServeurConnectionWidget::logoIcon()
{
    const QString with_icon = external_folder(QStringLiteral("with_icon"), {}, true);
    Http_singleton::instance()->set_external_path(with_icon);
    {
        LogCapture log;
        ServeurConnectionWidget entry;
        entry.setFrameGeometry(0, 0, 1000, 125);
        QCOMPARE(child<QLabel>(&entry, "pluslabel")->styleSheet(),
                 QStringLiteral("border: none; background: url(") + with_icon
                     + QStringLiteral("external/icon.png) top center no-repeat; width:64px; height:64px;"));
        QVERIFY(!log.any_contains(QStringLiteral("icon file missing")));
    }
    Http_singleton::instance()->set_external_path(external_folder(QStringLiteral("without_icon"), {}));
    LogCapture log;
    ServeurConnectionWidget entry;
    entry.setFrameGeometry(0, 0, 1000, 125);
    QCOMPARE(child<QLabel>(&entry, "pluslabel")->styleSheet(), QStringLiteral("border: none; background: black"));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file missing")));
}

void tst_ServeurConnectionWidget::typedAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");     // PORT stands for the fixture's port
    QTest::addColumn<bool>("withReturn");  // else the button
    QTest::addColumn<QString>("checked");  // the address the check starts from
    QTest::addColumn<bool>("reachesServer");

    QTest::newRow("blanks dropped, https") << " 127.0.0.1 " << " PORT " << false << "https://127.0.0.1:PORT" << true;
    QTest::newRow("Return drops the slash") << "127.0.0.1/" << "PORT" << true << "https://127.0.0.1:PORT" << true;
    QTest::newRow("Enter key too") << "127.0.0.1" << "PO RT" << true << "https://127.0.0.1:PORT" << true;
    QTest::newRow("the button keeps the slash") << "127.0.0.1/" << "PORT" << false << "https://127.0.0.1/:PORT"
                                                << false;
}

void tst_ServeurConnectionWidget::typedAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(bool, withReturn);
    QFETCH(QString, checked);
    QFETCH(bool, reachesServer);

    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    const QString p = QString::number(server.port());

    LogCapture log;
    ServeurConnectionWidget entry;
    entry.setFrameGeometry(0, 0, 1000, 125);
    entry.show();
    QVERIFY(QTest::qWaitForWindowExposed(&entry));
    QSignalSpy begin(&entry, &ServeurConnectionWidget::beginConnect);
    QSignalSpy plain(&entry, qOverload<const QString&, const QString&, bool>(&ServeurConnectionWidget::trigger));

    auto* server_field = child<QLineEdit>(&entry, "inServeur");
    auto* port_field = child<QLineEdit>(&entry, "inPort");
    server_field->setText(address);
    port_field->setText(QString(port).replace(QStringLiteral("PORT"), p).replace(QStringLiteral("PO RT"),
                                                                                    p.left(2) + ' ' + p.mid(2)));
    if (withReturn)
        QTest::keyClick(port_field, QString::fromLatin1(QTest::currentDataTag()).startsWith("Enter") ? Qt::Key_Enter
                                                                                                      : Qt::Key_Return);
    else
        QTest::mouseClick(child<QPushButton>(&entry, "pushButton"), Qt::LeftButton);

    QCOMPARE(begin.count(), 1);
    auto* status = child<QLabel>(&entry, "label_error");
    QCOMPARE(status->text(), QStringLiteral("Connexion en cours ..."));
    QCOMPARE(status->styleSheet(), kInfoStyle);
    QVERIFY(status->isEnabled());
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Connect :: Check Connect ") + QString(checked).replace("PORT", p)));

    if (reachesServer) {
        QVERIFY(server.wait_for_requests(1));
        QCOMPARE(server.last_request().path, kCheckPath);
        QVERIFY(server.last_request().tls);
        QTRY_COMPARE(plain.count(), 1);
        QCOMPARE(plain.first().at(0).toString(), QStringLiteral("https://127.0.0.1:") + p);
        QVERIFY(status->text().isEmpty());
        QVERIFY(!status->isEnabled());
    }
}

void tst_ServeurConnectionWidget::otherSchemeIsNamed_data()
{
    QTest::addColumn<QString>("typed");   // SERVER stands for 127.0.0.1:port
    QTest::addColumn<bool>("plainServer");  // a server that speaks http only
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("error");     // empty: connected
    const QString unreachable = QStringLiteral("Serveur injoignable, connexion impossible.");
    const QString word = QStringLiteral("\nLa connexion se fait en https ; l'adresse tapée commence par http://.");
    QTest::newRow("http:// typed, an https server: connected in https, said")
        << "http://127.0.0.1" << false << "Connexion en cours ... en https, et non en http comme l'adresse tapée"
        << "";
    QTest::newRow("http:// typed, an http server: the failure says why")
        << "http://127.0.0.1" << true << "Connexion en cours ... en https, et non en http comme l'adresse tapée"
        << unreachable + word;
    QTest::newRow("https:// typed: nothing to say") << "https://127.0.0.1" << false << "Connexion en cours ..." << "";
    QTest::newRow("no scheme, an http server: the failure alone")
        << "127.0.0.1" << true << "Connexion en cours ..." << unreachable;
}

void tst_ServeurConnectionWidget::otherSchemeIsNamed()
{
    QFETCH(QString, typed);
    QFETCH(bool, plainServer);
    QFETCH(QString, info);
    QFETCH(QString, error);
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(plainServer ? FixtureServer::Options() : FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    server.route(QStringLiteral("POST"), kApiPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    ServeurConnectionWidget entry;
    entry.setFrameGeometry(0, 0, 1280, 125);
    QSignalSpy plain(&entry, qOverload<const QString&, const QString&, bool>(&ServeurConnectionWidget::trigger));
    QSignalSpy stop(&entry, &ServeurConnectionWidget::stopConnect);
    child<QLineEdit>(&entry, "inServeur")->setText(typed);
    child<QLineEdit>(&entry, "inPort")->setText(QString::number(server.port()));
    QTest::keyClick(child<QLineEdit>(&entry, "inPort"), Qt::Key_Return);
    auto* status = child<QLabel>(&entry, "label_error");
    QCOMPARE(status->text(), info);
    if (error.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(plain.count(), 1, 10000);
        QCOMPARE(plain.first().at(0).toString(), QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
        QVERIFY(status->text().isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), 1, 10000);
        QCOMPARE(status->text(), error);
        QCOMPARE(status->styleSheet(), kErrorStyle);
        QCOMPARE(plain.count(), 0);
    }
    // The next address, typed without a scheme, is not told about one.
    child<QLineEdit>(&entry, "inServeur")->setText(QStringLiteral("127.0.0.1"));
    QTest::keyClick(child<QLineEdit>(&entry, "inPort"), Qt::Key_Return);
    QCOMPARE(status->text(), QStringLiteral("Connexion en cours ..."));
}

void tst_ServeurConnectionWidget::escapeClosesTheWindow_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("address field") << "inServeur";
    QTest::newRow("port field") << "inPort";
}

void tst_ServeurConnectionWidget::escapeClosesTheWindow()
{
    QFETCH(QString, field);
    ClosingHost host;
    auto* entry = new ServeurConnectionWidget(&host);
    entry->setFrameGeometry(0, 0, 800, 125);
    host.resize(800, 125);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy begin(entry, &ServeurConnectionWidget::beginConnect);

    QTest::keyClick(entry->findChild<QLineEdit*>(field), Qt::Key_Escape);
    // The window's own close path runs (its questions, its geometry save).
    QCOMPARE(host.closes, 1);
    QVERIFY(!host.isVisible());
    QCOMPARE(begin.count(), 0);
}

void tst_ServeurConnectionWidget::triggerForms_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("params");
    QTest::addColumn<int>("form");  // 1 to 4, in the order of the signal list

    const QByteArray ok = R"({"state":"ok"})";
    const QByteArray vpn = R"({"connection_type":"portal","vpn_domain":"d.example","zeappprotection":"1"})";
    QTest::newRow("no VPN domain, no parameters: the first form only") << ok << "" << 1;
    QTest::newRow("VPN domain: the third form only") << vpn << "" << 3;
    QTest::newRow("parameters typed: their form instead of the plain one") << ok << "lang=fr" << 2;
    QTest::newRow("VPN domain and parameters: the fourth form only") << vpn << "lang=fr" << 4;
}

void tst_ServeurConnectionWidget::triggerForms()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, params);
    QFETCH(int, form);

    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(reply));
    QVERIFY(server.start());

    ServeurConnectionWidget entry;
    QSignalSpy f1(&entry, qOverload<const QString&, const QString&, bool>(&ServeurConnectionWidget::trigger));
    QSignalSpy f2(&entry,
                  qOverload<const QString&, const QString&, const QString&, bool>(&ServeurConnectionWidget::trigger));
    QSignalSpy f3(&entry, qOverload<const QString&, const QString&, bool, const QString&, bool>(
                              &ServeurConnectionWidget::trigger));
    QSignalSpy f4(&entry, qOverload<const QString&, const QString&, const QString&, bool, const QString&, bool>(
                              &ServeurConnectionWidget::trigger));
    child<QLineEdit>(&entry, "inServeur")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(&entry, "inPort")->setText(QString::number(server.port()));
    entry.params_line()->setText(params);
    entry.connection();

    QList<QSignalSpy*> spies{&f1, &f2, &f3, &f4};
    QTRY_COMPARE(spies.at(form - 1)->count(), 1);
    QTest::qWait(50);  // nothing else follows
    for (int i = 0; i < 4; ++i)
        QCOMPARE(spies.at(i)->count(), i == form - 1 ? 1 : 0);

    const QString url = QStringLiteral("https://127.0.0.1:") + QString::number(server.port());
    const QList<QVariant> args = spies.at(form - 1)->first();
    QCOMPARE(args.at(0).toString(), url);
    QCOMPARE(args.at(1).toString(), url);
    if (form == 2 || form == 4)
        QCOMPARE(args.at(2).toString(), params);
    if (form >= 3) {
        QCOMPARE(args.at(form == 3 ? 3 : 4).toString(), QStringLiteral("d.example"));
        QCOMPARE(args.last().toBool(), true);
    }
}

void tst_ServeurConnectionWidget::failedCheckShowsTheErrorAndStops()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    QVERIFY(server.start());  // 404 on both paths

    ServeurConnectionWidget entry;
    QSignalSpy stop(&entry, &ServeurConnectionWidget::stopConnect);
    child<QLineEdit>(&entry, "inServeur")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(&entry, "inPort")->setText(QString::number(server.port()));
    entry.connection();
    QVERIFY(stop.wait());
    QCOMPARE(server.request_count(), 2);
    QCOMPARE(server.requests().at(1).path, kApiPath);
    auto* status = child<QLabel>(&entry, "label_error");
    QCOMPARE(status->text(), QStringLiteral("Serveur injoignable, connexion impossible."));
    QCOMPARE(status->styleSheet(), kErrorStyle);
    QVERIFY(status->isEnabled());
}

QTEST_MAIN(tst_ServeurConnectionWidget)
#include "tst_ServeurConnectionWidget.moc"
