#include "support/ScriptedPrompt.h"

#include <QPrinter>
#include <QtDebug>

ScriptedPrompt::ScriptedPrompt()
{
    // Prompt::handler() falls back to the GUI one; keep what was explicitly set.
    PromptHandler* current = Prompt::handler();
    Prompt::set_handler(nullptr);
    m_previous = current == Prompt::handler() ? nullptr : current;
    Prompt::set_handler(this);
}

ScriptedPrompt::~ScriptedPrompt()
{
    if (Prompt::handler() == this)
        Prompt::set_handler(m_previous);
}

ScriptedPrompt& ScriptedPrompt::answer(const QString& button_text)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::ButtonText;
    s.text = button_text;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_checked(const QString& button_text, bool checked)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::ButtonText;
    s.text = button_text;
    s.check = checked ? 1 : 0;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_index(int index)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::ButtonIndex;
    s.index = index;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_file(const QString& path) { return answer_files({path}); }

ScriptedPrompt& ScriptedPrompt::answer_files(const QStringList& paths)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::Paths;
    s.paths = paths;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_text(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::Text;
    s.text = text;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_credentials(const QString& user, const QString& password)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::Credentials;
    s.text = user;
    s.password = password;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_print(const QString& pdf_path)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::PrintPdf;
    s.text = pdf_path;
    m_script.append(s);
    return *this;
}

ScriptedPrompt& ScriptedPrompt::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_script.append(Step());
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_with(std::function<int(const PromptQuestion&)> decide)
{
    QMutexLocker lock(&m_mutex);
    Step s;
    s.kind = Step::Decide;
    s.decide = std::move(decide);
    m_script.append(s);
    return *this;
}

void ScriptedPrompt::set_default_answer(int index)
{
    QMutexLocker lock(&m_mutex);
    m_default_answer = index;
}

QList<PromptRecord> ScriptedPrompt::questions() const
{
    QMutexLocker lock(&m_mutex);
    return m_records;
}

int ScriptedPrompt::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_records.size());
}

PromptRecord ScriptedPrompt::last() const
{
    QMutexLocker lock(&m_mutex);
    return m_records.isEmpty() ? PromptRecord() : m_records.last();
}

QStringList ScriptedPrompt::texts() const
{
    QMutexLocker lock(&m_mutex);
    QStringList t;
    for (const PromptRecord& r : m_records)
        if (r.kind == PromptRecord::Message)
            t << r.message.text;
    return t;
}

int ScriptedPrompt::unscripted_count() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const PromptRecord& r : m_records)
        n += r.scripted ? 0 : 1;
    return n;
}

int ScriptedPrompt::pending() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_script.size());
}

QStringList ScriptedPrompt::mismatches() const
{
    QMutexLocker lock(&m_mutex);
    return m_mismatches;
}

void ScriptedPrompt::clear()
{
    QMutexLocker lock(&m_mutex);
    m_script.clear();
    m_records.clear();
    m_mismatches.clear();
}

void ScriptedPrompt::keep(const PromptRecord& record, const QString& mismatch)
{
    QMutexLocker lock(&m_mutex);
    if (!mismatch.isEmpty()) {
        qWarning("ScriptedPrompt: %s", qPrintable(mismatch));
        m_mismatches << mismatch;
    }
    m_records.append(record);
}

bool ScriptedPrompt::take(Step* step)
{
    QMutexLocker lock(&m_mutex);
    if (m_script.isEmpty())
        return false;
    *step = m_script.takeFirst();
    return true;
}

int ScriptedPrompt::message(const PromptQuestion& q)
{
    PromptRecord rec;
    rec.kind = PromptRecord::Message;
    rec.message = q;
    Step step;
    const bool scripted = take(&step);
    qsizetype slot = 0;
    {
        // Recorded before deciding, so that a question asked from a decide
        // function comes after this one.
        QMutexLocker lock(&m_mutex);
        rec.scripted = scripted;
        rec.answer = m_default_answer;
        m_records.append(rec);
        slot = m_records.size() - 1;
    }
    QString mismatch;
    if (scripted) {
        switch (step.kind) {
        case Step::ButtonText:
            rec.answer = int(q.buttons.indexOf(step.text));
            if (rec.answer < 0)
                mismatch = QStringLiteral("no button \"%1\" in \"%2\" (buttons: %3)")
                               .arg(step.text, q.text, q.buttons.join(QStringLiteral(", ")));
            break;
        case Step::ButtonIndex:
            rec.answer = step.index;
            if (step.index >= q.buttons.size() || step.index < -1) {
                mismatch = QStringLiteral("no button %1 in \"%2\"").arg(step.index).arg(q.text);
                rec.answer = -1;
            }
            break;
        case Step::Cancel:
            rec.answer = -1;
            break;
        case Step::Decide:
            rec.answer = step.decide ? step.decide(q) : -1;
            break;
        case Step::Paths:
        case Step::Text:
        case Step::Credentials:
        case Step::PrintPdf:
            rec.answer = -1;
            mismatch = QStringLiteral("a file, input or credentials answer was scripted, a message came: \"%1\"")
                           .arg(q.text);
            break;
        }
    }
    if (rec.answer >= 0 && rec.answer < q.buttons.size())
        rec.text = q.buttons.at(rec.answer);
    rec.checked = scripted && step.check >= 0 ? step.check == 1 : q.check_box_checked;
    if (scripted && step.check >= 0 && q.check_box_text.isEmpty())
        mismatch = QStringLiteral("a check box state was scripted, the box has none: \"%1\"").arg(q.text);
    if (q.check_box_result)
        *q.check_box_result = rec.checked;
    QMutexLocker lock(&m_mutex);
    if (!mismatch.isEmpty()) {
        qWarning("ScriptedPrompt: %s", qPrintable(mismatch));
        m_mismatches << mismatch;
    }
    if (slot < m_records.size()) {
        m_records[slot].answer = rec.answer;
        m_records[slot].text = rec.text;
        m_records[slot].checked = rec.checked;
    }
    return rec.answer;
}

QStringList ScriptedPrompt::file(const PromptFileQuestion& q)
{
    PromptRecord rec;
    rec.kind = PromptRecord::File;
    rec.file = q;
    Step step;
    QString mismatch;
    if (take(&step)) {
        rec.scripted = true;
        if (step.kind == Step::Paths)
            rec.paths = step.paths;
        else if (step.kind != Step::Cancel)
            mismatch = QStringLiteral("a message or input answer was scripted, a file question came: \"%1\"")
                           .arg(q.caption);
    }
    keep(rec, mismatch);
    return rec.paths;
}

bool ScriptedPrompt::input(const PromptInputQuestion& q, QString* answer)
{
    PromptRecord rec;
    rec.kind = PromptRecord::Input;
    rec.input = q;
    Step step;
    QString mismatch;
    if (take(&step)) {
        rec.scripted = true;
        if (step.kind == Step::Text) {
            rec.accepted = true;
            rec.text = step.text;
        } else if (step.kind != Step::Cancel) {
            mismatch = QStringLiteral("a message or file answer was scripted, an input question came: \"%1\"")
                           .arg(q.label);
        }
    }
    if (rec.accepted && answer)
        *answer = rec.text;
    keep(rec, mismatch);
    return rec.accepted;
}

bool ScriptedPrompt::credentials(const PromptCredentialsQuestion& q, QString* user, QString* password)
{
    PromptRecord rec;
    rec.kind = PromptRecord::Credentials;
    rec.credentials = q;
    Step step;
    QString mismatch;
    if (take(&step)) {
        rec.scripted = true;
        if (step.kind == Step::Credentials) {
            rec.accepted = true;
            rec.text = step.text;
            rec.password = step.password;
        } else if (step.kind != Step::Cancel) {
            mismatch = QStringLiteral("another answer was scripted, a credentials form came: \"%1\"").arg(q.info);
        }
    }
    if (rec.accepted) {
        if (user)
            *user = rec.text;
        if (password)
            *password = rec.password;
    }
    keep(rec, mismatch);
    return rec.accepted;
}

bool ScriptedPrompt::print(const PromptPrintQuestion& q)
{
    PromptRecord rec;
    rec.kind = PromptRecord::Print;
    rec.print = q;
    rec.print.printer = nullptr;
    Step step;
    QString mismatch;
    if (take(&step)) {
        rec.scripted = true;
        if (step.kind == Step::PrintPdf && q.printer) {
            // What the user does in the dialog: a PDF file as the printer.
            q.printer->setOutputFormat(QPrinter::PdfFormat);
            q.printer->setOutputFileName(step.text);
            rec.accepted = true;
            rec.text = step.text;
        } else if (step.kind != Step::Cancel) {
            mismatch = QStringLiteral("another answer was scripted, a print dialog came: \"%1\"").arg(q.title);
        }
    }
    keep(rec, mismatch);
    return rec.accepted;
}
