#pragma once

#include <QPointer>
#include <QWidget>

class ClearButton;
class QCompleter;
class QLineEdit;
class QStyleOptionFrame;

// A line edit made of parts: this widget paints the frame and background,
// a frameless transparent QLineEdit holds the text, an optional widget sits
// at the left and a clear button at the right. Keys, input methods and
// focus are handed on to the inner line edit.
class ExLineEdit : public QWidget
{
    Q_OBJECT
public:
    explicit ExLineEdit(QWidget* parent = nullptr);

    // Shown at the left edge; the caller makes it a child of this widget.
    void placeLeftWidget(QWidget* widget);
    QLineEdit* innerLineEdit() const { return line_edit; }
    ClearButton* clearButton() const { return clear_button; }

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery property) const override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

    void init_style_option(QStyleOptionFrame* option) const;

    QWidget* left_widget = nullptr;
    QLineEdit* line_edit = nullptr;
    ClearButton* clear_button = nullptr;

private:
    void update_geometries();
    QPointer<QCompleter> connected_completer;
};
