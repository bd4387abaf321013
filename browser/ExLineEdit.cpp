#include "browser/ExLineEdit.h"

#include "browser/ClearButton.h"

#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

ExLineEdit::ExLineEdit(QWidget* parent) : QWidget(parent)
{
    line_edit = new QLineEdit(this);
    setFocusPolicy(line_edit->focusPolicy());
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(line_edit->sizePolicy());
    setBackgroundRole(line_edit->backgroundRole());
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_MacShowFocusRect, true);
    setPalette(line_edit->palette());

    line_edit->setFrame(false);
    line_edit->setFocusProxy(this);
    line_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // This widget's panel shows through the text.
    QPalette clear_palette = line_edit->palette();
    clear_palette.setBrush(QPalette::Base, QBrush(Qt::transparent));
    line_edit->setPalette(clear_palette);

    clear_button = new ClearButton(this);
    connect(clear_button, &QAbstractButton::clicked, line_edit, &QLineEdit::clear);
    connect(line_edit, &QLineEdit::textChanged, clear_button, &ClearButton::textChanged);
}

void ExLineEdit::placeLeftWidget(QWidget* widget)
{
    left_widget = widget;
    update_geometries();
}

void ExLineEdit::init_style_option(QStyleOptionFrame* option) const
{
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    if (line_edit->isReadOnly())
        option->state |= QStyle::State_ReadOnly;
    option->features = QStyleOptionFrame::None;
}

QSize ExLineEdit::sizeHint() const
{
    line_edit->setFrame(true);
    const QSize size = line_edit->sizeHint();
    line_edit->setFrame(false);
    return size;
}

void ExLineEdit::update_geometries()
{
    QStyleOptionFrame panel;
    init_style_option(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int h = height();
    int left_x = contents.x();
    int left_width = 0;
    if (left_widget) {
        left_widget->move(contents.x() + 2, contents.y() + (contents.height() - left_widget->height()) / 2);
        left_x = left_widget->x();
        left_width = left_widget->width();
    }
    line_edit->setGeometry(left_x + left_width, 0, contents.width() - h - left_width, h);
    clear_button->setGeometry(width() - h, 0, h, h);
}

void ExLineEdit::resizeEvent(QResizeEvent* event)
{
    update_geometries();
    QWidget::resizeEvent(event);
}

void ExLineEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    init_style_option(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
}

bool ExLineEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride)
        return line_edit->event(event);
    return QWidget::event(event);
}

void ExLineEdit::keyPressEvent(QKeyEvent* event)
{
    line_edit->event(event);
}

void ExLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    line_edit->event(event);
}

QVariant ExLineEdit::inputMethodQuery(Qt::InputMethodQuery property) const
{
    return line_edit->inputMethodQuery(property);
}

void ExLineEdit::focusInEvent(QFocusEvent* event)
{
    line_edit->event(event);
    QWidget::focusInEvent(event);
}

void ExLineEdit::focusOutEvent(QFocusEvent* event)
{
    line_edit->event(event);
    // The line edit hears its completer through this widget, which holds
    // the focus: once per completer, however often the focus goes.
    QCompleter* completer = line_edit->completer();
    if (completer && completer != connected_completer) {
        connected_completer = completer;
        QLineEdit* edit = line_edit;
        connect(completer, qOverload<const QString&>(&QCompleter::activated), edit, &QLineEdit::setText);
        connect(completer, qOverload<const QString&>(&QCompleter::highlighted), edit,
                [edit, completer](const QString& text) {
                    if (completer->completionMode() != QCompleter::InlineCompletion) {
                        edit->setText(text);
                        return;
                    }
                    // Inline: the typed part stays, the rest is proposed selected.
                    const int typed = edit->cursorPosition();
                    edit->setText(edit->text().left(typed) + text.mid(typed));
                    edit->setCursorPosition(int(edit->text().size()));
                    edit->cursorBackward(true, int(edit->text().size()) - typed);
                });
    }
    QWidget::focusOutEvent(event);
}
