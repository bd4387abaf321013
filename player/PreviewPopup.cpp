#include "player/PreviewPopup.h"

#include "app/Log.h"

#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 280;
constexpr int kHeight = 210;
} // namespace

// A top-level window whatever the parent: the parent only owns it.
PreviewPopup::PreviewPopup(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::BypassWindowManagerHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMaximumSize(kWidth, kHeight);
    resize(kWidth, kHeight);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("popupFrame"));
    frame->setGeometry(0, 0, kWidth, kHeight);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_picture = new QLabel(frame);
    m_picture->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_picture->setScaledContents(true);
    m_text = new QLabel(frame);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
    layout->addWidget(m_picture);
    layout->addWidget(m_text);
    setStyleSheet(QStringLiteral("#popupFrame { background: #2C2C2C; border: 1px solid #D9D9D9; border-radius: 6px; }"));

    m_effect = new QGraphicsOpacityEffect(m_picture);
    m_picture->setGraphicsEffect(m_effect);
    m_fade = new QPropertyAnimation(m_effect, "opacity", this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
}

void PreviewPopup::showAtGlobal(int x, int y, const QString& imagePath, const QString& text)
{
    const QPixmap picture(imagePath);
    if (picture.isNull()) {
        m_picture->clear();
        log_message(QStringLiteral("[PreviewPopup] Image non chargée: ") + imagePath);
    } else {
        m_picture->setPixmap(picture);
        m_effect->setOpacity(0.0);
        m_fade->stop();
        m_fade->start();
    }
    if (!text.isEmpty()) {
        const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
        m_text->setText(when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text);
    }
    resize(kWidth, kHeight);
    move(x - width() / 2, y - height() - 20);
    show();
}

void PreviewPopup::hidePopup()
{
    hide();
}
