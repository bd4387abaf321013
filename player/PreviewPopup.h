#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// The floating window that shows an alarm's thumbnail and time above the
// pointer while it rests on the alarm's mark of the timeline. Never takes
// the keyboard focus.
class PreviewPopup : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewPopup(QWidget* parent = nullptr);

    // x, y: the pointer in screen coordinates. An empty text keeps the last one.
    Q_INVOKABLE void showAtGlobal(int x, int y, const QString& imagePath, const QString& text = QString());
    Q_INVOKABLE void hidePopup();

    QLabel* picture_label() const { return m_picture; }
    QLabel* text_label() const { return m_text; }

private:
    QLabel* m_picture = nullptr;
    QLabel* m_text = nullptr;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QPropertyAnimation* m_fade = nullptr;
};
