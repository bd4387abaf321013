#pragma once

#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QPrinter;
class QWidget;

// One modal question with its buttons, as the user sees it.
struct PromptQuestion {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative_text;
    QString detailed_text;
    QStringList buttons;                   // button texts, in display order
    QList<QMessageBox::ButtonRole> roles;  // optional, one per button
    int default_button = -1;               // index into buttons, -1: none
    int escape_button = -1;                // index chosen by Escape, -1: none
    QWidget* parent = nullptr;             // null: the current main window
    QString style_sheet;                   // set on the box when not empty
    QStringList button_names;              // optional object names, one per button (for the style sheet)

    // The few kinds the program asks.
    // One button that closes the box ("OK", "Fermer"), also chosen by Return and Escape.
    static PromptQuestion notice(QMessageBox::Icon icon, const QString& title, const QString& text,
                                 const QString& button = QStringLiteral("OK"),
                                 const QString& informative = QString());
    // Buttons with their roles, in display order; the default and the Escape
    // button are indexes into them (-1: none).
    static PromptQuestion choice(QMessageBox::Icon icon, const QString& title, const QString& text,
                                 const QStringList& buttons, const QList<QMessageBox::ButtonRole>& roles,
                                 int default_button = -1, int escape_button = -1);
    // A check box under the texts when not empty: its state on showing, and
    // where its state is written when the box closes (when not null).
    QString check_box_text;
    bool check_box_checked = false;
    bool* check_box_result = nullptr;
    Qt::WindowFlags window_flags = {};     // replace the box's flags when set
};

struct PromptFileQuestion {
    enum Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };
    Kind kind = OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

struct PromptInputQuestion {
    enum Kind { Text, Item, Integer };
    Kind kind = Text;
    QWidget* parent = nullptr;
    QString title;
    QString label;
    QString text;                          // initial text (Text)
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QStringList items;                     // choices (Item)
    int current = 0;                       // initial choice (Item) or value (Integer)
    bool editable = false;                 // Item: free text allowed
    int minimum = 0, maximum = 0, step = 1; // Integer
    QString style_sheet;                   // set on the dialog when not empty
    QString ok_text, cancel_text;          // button texts, the standard ones when empty
    bool list_view = false;                // Item: choices in a list instead of a combo box

    // A line of text to type.
    static PromptInputQuestion text_line(const QString& title, const QString& label, const QString& text = QString());
    // One of the items, the current one chosen first.
    static PromptInputQuestion item_choice(const QString& title, const QString& label, const QStringList& items,
                                           int current = 0);
};

// A user name and password, asked in the authentication form.
struct PromptCredentialsQuestion {
    QWidget* parent = nullptr;             // null: the current main window
    QString info;                          // what is asked for, rich text
};

// A print dialog for a printer; when accepted the printer holds the choices.
struct PromptPrintQuestion {
    QWidget* parent = nullptr;             // null: the current main window
    QString title;
    QPrinter* printer = nullptr;
};

// Answers the questions; the GUI one shows real dialogs, tests install a
// scripted one (tests/support/ScriptedPrompt).
class PromptHandler
{
public:
    virtual ~PromptHandler() = default;
    // Index of the chosen button, -1 when the box was closed without a choice.
    virtual int message(const PromptQuestion& q) = 0;
    // Chosen paths; empty when cancelled.
    virtual QStringList file(const PromptFileQuestion& q) = 0;
    // False when cancelled; the answer is the text, the item text or the number as text.
    virtual bool input(const PromptInputQuestion& q, QString* answer) = 0;
    // False when cancelled; user and password are set only when accepted.
    virtual bool credentials(const PromptCredentialsQuestion& q, QString* user, QString* password) = 0;
    // False when cancelled; a handler without print dialogs cancels.
    virtual bool print(const PromptPrintQuestion& q);
};

// Every modal question of the program goes through here.
class Prompt
{
public:
    static int message(const PromptQuestion& q);
    // Shorthand: the index of the chosen button among the given texts.
    static int ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                   const QStringList& buttons, int default_button = -1,
                   const QString& informative_text = QString());

    static QString open_file(QWidget* parent, const QString& caption, const QString& dir = QString(),
                             const QString& filter = QString());
    static QStringList open_files(QWidget* parent, const QString& caption, const QString& dir = QString(),
                                  const QString& filter = QString());
    static QString save_file(QWidget* parent, const QString& caption, const QString& dir = QString(),
                             const QString& filter = QString());
    static QString existing_directory(QWidget* parent, const QString& caption, const QString& dir = QString());

    static bool get_text(QWidget* parent, const QString& title, const QString& label, QString* text,
                         QLineEdit::EchoMode echo = QLineEdit::Normal);
    static bool get_item(QWidget* parent, const QString& title, const QString& label,
                         const QStringList& items, int current, bool editable, QString* item);
    static bool input(const PromptInputQuestion& q, QString* answer);
    static bool credentials(const PromptCredentialsQuestion& q, QString* user, QString* password);
    static bool print(QWidget* parent, QPrinter* printer, const QString& title);

    // Null restores the GUI handler. The handler is not owned.
    static void set_handler(PromptHandler* handler);
    static PromptHandler* handler();
    // Parent for questions that give none (the application installs its window lookup).
    static void set_default_parent_provider(std::function<QWidget*()> provider);
    static QWidget* default_parent();
};
