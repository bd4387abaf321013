#include "app/Prompt.h"

#include "browser/PasswordDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace {

class GuiPromptHandler : public PromptHandler
{
public:
    int message(const PromptQuestion& q) override
    {
        QMessageBox box(q.parent ? q.parent : Prompt::default_parent());
        box.setIcon(q.icon);
        if (!q.style_sheet.isEmpty())
            box.setStyleSheet(q.style_sheet);
        box.setWindowTitle(q.title);
        box.setText(q.text);
        if (!q.informative_text.isEmpty())
            box.setInformativeText(q.informative_text);
        if (!q.detailed_text.isEmpty())
            box.setDetailedText(q.detailed_text);
        QList<QAbstractButton*> made;
        for (int i = 0; i < q.buttons.size(); ++i) {
            const auto role = i < q.roles.size() ? q.roles.at(i) : QMessageBox::AcceptRole;
            made.append(box.addButton(q.buttons.at(i), role));
            if (i < q.button_names.size() && !q.button_names.at(i).isEmpty())
                made.last()->setObjectName(q.button_names.at(i));
        }
        if (q.default_button >= 0 && q.default_button < made.size())
            box.setDefaultButton(qobject_cast<QPushButton*>(made.at(q.default_button)));
        if (q.escape_button >= 0 && q.escape_button < made.size())
            box.setEscapeButton(made.at(q.escape_button));
        QCheckBox* check = nullptr;
        if (!q.check_box_text.isEmpty()) {
            check = new QCheckBox(q.check_box_text);  // the box takes it
            check->setChecked(q.check_box_checked);
            box.setCheckBox(check);
        }
        if (q.window_flags != Qt::WindowFlags())
            box.setWindowFlags(q.window_flags);
        box.exec();
        if (q.check_box_result)
            *q.check_box_result = check ? check->isChecked() : q.check_box_checked;
        return int(made.indexOf(box.clickedButton()));
    }

    QStringList file(const PromptFileQuestion& q) override
    {
        QWidget* parent = q.parent ? q.parent : Prompt::default_parent();
        switch (q.kind) {
        case PromptFileQuestion::OpenFile: {
            const QString f = QFileDialog::getOpenFileName(parent, q.caption, q.directory, q.filter);
            return f.isEmpty() ? QStringList() : QStringList{f};
        }
        case PromptFileQuestion::OpenFiles:
            return QFileDialog::getOpenFileNames(parent, q.caption, q.directory, q.filter);
        case PromptFileQuestion::SaveFile: {
            const QString f = QFileDialog::getSaveFileName(parent, q.caption, q.directory, q.filter);
            return f.isEmpty() ? QStringList() : QStringList{f};
        }
        case PromptFileQuestion::ExistingDirectory: {
            const QString d = QFileDialog::getExistingDirectory(parent, q.caption, q.directory);
            return d.isEmpty() ? QStringList() : QStringList{d};
        }
        }
        return {};
    }

    bool input(const PromptInputQuestion& q, QString* answer) override
    {
        QWidget* parent = q.parent ? q.parent : Prompt::default_parent();
        if (!q.style_sheet.isEmpty() || !q.ok_text.isEmpty() || !q.cancel_text.isEmpty() || q.list_view)
            return styled_input(parent, q, answer);
        bool ok = false;
        QString result;
        switch (q.kind) {
        case PromptInputQuestion::Text:
            result = QInputDialog::getText(parent, q.title, q.label, q.echo, q.text, &ok);
            break;
        case PromptInputQuestion::Item:
            result = QInputDialog::getItem(parent, q.title, q.label, q.items, q.current, q.editable, &ok);
            break;
        case PromptInputQuestion::Integer:
            result = QString::number(QInputDialog::getInt(parent, q.title, q.label, q.current, q.minimum,
                                                          q.maximum, q.step, &ok));
            break;
        }
        if (ok && answer)
            *answer = result;
        return ok;
    }

    bool credentials(const PromptCredentialsQuestion& q, QString* user, QString* password) override
    {
        PasswordDialog dialog(q.parent ? q.parent : Prompt::default_parent());
        dialog.set_info(q.info);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        if (user)
            *user = dialog.user_name();
        if (password)
            *password = dialog.password();
        return true;
    }

    bool print(const PromptPrintQuestion& q) override
    {
        if (!q.printer)
            return false;
        QPrintDialog dialog(q.printer, q.parent ? q.parent : Prompt::default_parent());
        dialog.setWindowTitle(q.title);
        return dialog.exec() == QDialog::Accepted;
    }

private:
    // The static QInputDialog helpers take no style sheet nor button texts: the same dialog, built by hand.
    static bool styled_input(QWidget* parent, const PromptInputQuestion& q, QString* answer)
    {
        QInputDialog dialog(parent);
        if (!q.style_sheet.isEmpty())
            dialog.setStyleSheet(q.style_sheet);
        if (!q.ok_text.isEmpty())
            dialog.setOkButtonText(q.ok_text);
        if (!q.cancel_text.isEmpty())
            dialog.setCancelButtonText(q.cancel_text);
        if (q.list_view)
            dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
        dialog.setWindowTitle(q.title);
        dialog.setLabelText(q.label);
        switch (q.kind) {
        case PromptInputQuestion::Text:
            dialog.setInputMode(QInputDialog::TextInput);
            dialog.setTextEchoMode(q.echo);
            dialog.setTextValue(q.text);
            break;
        case PromptInputQuestion::Item:
            dialog.setComboBoxItems(q.items);
            dialog.setTextValue(q.items.value(q.current));
            dialog.setComboBoxEditable(q.editable);
            break;
        case PromptInputQuestion::Integer:
            dialog.setInputMode(QInputDialog::IntInput);
            dialog.setIntRange(q.minimum, q.maximum);
            dialog.setIntValue(q.current);
            dialog.setIntStep(q.step);
            break;
        }
        if (dialog.exec() != QDialog::Accepted)
            return false;
        if (answer)
            *answer = q.kind == PromptInputQuestion::Integer ? QString::number(dialog.intValue()) : dialog.textValue();
        return true;
    }
};

GuiPromptHandler& gui_handler()
{
    static GuiPromptHandler h;
    return h;
}

PromptHandler* g_handler = nullptr;
std::function<QWidget*()>& parent_provider()
{
    static std::function<QWidget*()> p;
    return p;
}

} // namespace

bool PromptHandler::print(const PromptPrintQuestion&) { return false; }

void Prompt::set_handler(PromptHandler* handler) { g_handler = handler; }
PromptHandler* Prompt::handler() { return g_handler ? g_handler : &gui_handler(); }

void Prompt::set_default_parent_provider(std::function<QWidget*()> provider)
{
    parent_provider() = std::move(provider);
}

QWidget* Prompt::default_parent()
{
    return parent_provider() ? parent_provider()() : nullptr;
}

PromptQuestion PromptQuestion::notice(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      const QString& button, const QString& informative)
{
    PromptQuestion q = choice(icon, title, text, QStringList{button}, {QMessageBox::AcceptRole}, 0, 0);
    q.informative_text = informative;
    return q;
}

PromptQuestion PromptQuestion::choice(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      const QStringList& buttons, const QList<QMessageBox::ButtonRole>& roles,
                                      int default_button, int escape_button)
{
    PromptQuestion q;
    q.icon = icon;
    q.title = title;
    q.text = text;
    q.buttons = buttons;
    q.roles = roles;
    q.default_button = default_button;
    q.escape_button = escape_button;
    return q;
}

PromptInputQuestion PromptInputQuestion::text_line(const QString& title, const QString& label, const QString& text)
{
    PromptInputQuestion q;
    q.kind = Text;
    q.title = title;
    q.label = label;
    q.text = text;
    return q;
}

PromptInputQuestion PromptInputQuestion::item_choice(const QString& title, const QString& label,
                                                     const QStringList& items, int current)
{
    PromptInputQuestion q = text_line(title, label);
    q.kind = Item;
    q.items = items;
    q.current = current;
    return q;
}

int Prompt::message(const PromptQuestion& q) { return handler()->message(q); }

int Prompt::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                const QStringList& buttons, int default_button, const QString& informative_text)
{
    PromptQuestion q = PromptQuestion::choice(icon, title, text, buttons, {}, default_button);
    q.parent = parent;
    q.informative_text = informative_text;
    return message(q);
}

static QStringList ask_file(PromptFileQuestion::Kind kind, QWidget* parent, const QString& caption,
                            const QString& dir, const QString& filter)
{
    PromptFileQuestion q;
    q.kind = kind;
    q.parent = parent;
    q.caption = caption;
    q.directory = dir;
    q.filter = filter;
    return Prompt::handler()->file(q);
}

QString Prompt::open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    const QStringList r = ask_file(PromptFileQuestion::OpenFile, parent, caption, dir, filter);
    return r.isEmpty() ? QString() : r.first();
}

QStringList Prompt::open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return ask_file(PromptFileQuestion::OpenFiles, parent, caption, dir, filter);
}

QString Prompt::save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    const QStringList r = ask_file(PromptFileQuestion::SaveFile, parent, caption, dir, filter);
    return r.isEmpty() ? QString() : r.first();
}

QString Prompt::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    const QStringList r = ask_file(PromptFileQuestion::ExistingDirectory, parent, caption, dir, QString());
    return r.isEmpty() ? QString() : r.first();
}

bool Prompt::input(const PromptInputQuestion& q, QString* answer) { return handler()->input(q, answer); }

bool Prompt::credentials(const PromptCredentialsQuestion& q, QString* user, QString* password)
{
    return handler()->credentials(q, user, password);
}

bool Prompt::print(QWidget* parent, QPrinter* printer, const QString& title)
{
    PromptPrintQuestion q;
    q.parent = parent;
    q.title = title;
    q.printer = printer;
    return handler()->print(q);
}

bool Prompt::get_text(QWidget* parent, const QString& title, const QString& label, QString* text,
                      QLineEdit::EchoMode echo)
{
    PromptInputQuestion q = PromptInputQuestion::text_line(title, label, text ? *text : QString());
    q.parent = parent;
    q.echo = echo;
    return input(q, text);
}

bool Prompt::get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                      int current, bool editable, QString* item)
{
    PromptInputQuestion q = PromptInputQuestion::item_choice(title, label, items, current);
    q.parent = parent;
    q.editable = editable;
    return input(q, item);
}
