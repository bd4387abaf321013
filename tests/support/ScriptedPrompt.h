#pragma once

#include "app/Prompt.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>

// One question put to the ScriptedPrompt and what it answered.
struct PromptRecord {
    enum Kind { Message, File, Input, Credentials, Print };
    Kind kind = Message;
    PromptQuestion message;     // Message
    PromptFileQuestion file;    // File
    PromptInputQuestion input;  // Input
    PromptCredentialsQuestion credentials;  // Credentials
    PromptPrintQuestion print;  // Print (the printer is the caller's: do not keep it)
    bool scripted = false;      // false: no script step was left, the default answered
    int answer = -1;            // Message: chosen button index
    QStringList paths;          // File: chosen paths
    bool accepted = false;      // Input, Credentials, Print: false when cancelled
    QString text;               // Input: answer text; Message: chosen button text; Credentials: user name;
                                // Print: the PDF file printed to
    QString password;           // Credentials
    bool checked = false;       // Message: the check box's state when the box closed
};

// Answers every question of the prompt seam from a script, in order, and
// records them. Installs itself on construction, puts the previous handler
// back on destruction. Use from the GUI thread.
class ScriptedPrompt : public PromptHandler
{
public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    // Script steps, taken one per question.
    ScriptedPrompt& answer(const QString& button_text);  // message: the button with this text
    // Message with a check box: ticks or clears it, then takes the button.
    ScriptedPrompt& answer_checked(const QString& button_text, bool checked);
    ScriptedPrompt& answer_index(int index);              // message: this button index (-1: closed)
    ScriptedPrompt& answer_file(const QString& path);     // file question
    ScriptedPrompt& answer_files(const QStringList& paths);
    ScriptedPrompt& answer_text(const QString& text);     // input question: accepted with this text
    ScriptedPrompt& answer_credentials(const QString& user, const QString& password);  // credentials form
    ScriptedPrompt& answer_print(const QString& pdf_path);  // print dialog: accepted, printing to this PDF file
    ScriptedPrompt& cancel();                             // any question: closed / cancelled
    // Message: decided when asked (e.g. to look at the question or act first).
    ScriptedPrompt& answer_with(std::function<int(const PromptQuestion&)> decide);

    // Answer to a message when the script is used up (default -1, closed).
    // File and input questions are then cancelled.
    void set_default_answer(int index);

    QList<PromptRecord> questions() const;
    int count() const;
    PromptRecord last() const;       // empty record when none
    QStringList texts() const;       // text of every message question, in order
    int unscripted_count() const;    // questions answered by default
    int pending() const;             // script steps not yet used
    // Script steps that did not fit the question (wrong kind, unknown button text).
    QStringList mismatches() const;
    void clear();                    // forgets records, script and mismatches

    int message(const PromptQuestion& q) override;
    QStringList file(const PromptFileQuestion& q) override;
    bool input(const PromptInputQuestion& q, QString* answer) override;
    bool credentials(const PromptCredentialsQuestion& q, QString* user, QString* password) override;
    bool print(const PromptPrintQuestion& q) override;

private:
    struct Step {
        enum Kind { ButtonText, ButtonIndex, Paths, Text, Cancel, Decide, Credentials, PrintPdf };
        Kind kind = Cancel;
        QString text;
        QString password;
        int index = -1;
        int check = -1;  // message check box: -1 left as shown, 0 cleared, 1 ticked
        QStringList paths;
        std::function<int(const PromptQuestion&)> decide;
    };
    bool take(Step* step);
    // Records an answered question, with the script step that did not fit it.
    void keep(const PromptRecord& record, const QString& mismatch);

    mutable QMutex m_mutex;
    PromptHandler* m_previous = nullptr;
    QList<Step> m_script;
    QList<PromptRecord> m_records;
    QStringList m_mismatches;
    int m_default_answer = -1;
};
