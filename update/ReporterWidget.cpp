/*
 * Builds the report form in code and turns the user's choice into a report that is sent, kept or
 * deleted. An empty dump path selects log-sending mode, which changes the texts, the look of the
 * quit button and what that button does. Sending checks the two fields, passes them to a
 * DumpSender owned by the application and closes without waiting; a failure comes back later as a
 * separate box. Discarding a crash report asks first, then removes it on the spot, while in
 * log-sending mode the same button just closes. Construction runs in a fixed order: widgets,
 * common texts, the mode's texts, style, connections.
 */
#include "update/ReporterWidget.h"

#include "app/Http_singleton.h"
#include "app/Prompt.h"
#include "update/DetailDialog.h"
#include "update/DumpSender.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The # selectors refer to the object names given in build_form; renaming a widget there silently
// drops its rule here.
const char* kStyle =
    "QDialog#ReporterWidget { background-color:#262626; font-family:'Public Sans'; }"
    "QLabel { background:transparent; color:#FFFFFF; }"
    "QLabel#subtitleLabel, QLabel#crashdateLabel, QLabel#descriptionHintLabel { color:#B0B0B0; }"
    "QLabel#requiredHintLabel { color:#787878; }"
    "QLineEdit, QTextEdit { background-color:#1F1F1F; color:#FFFFFF; border:1px solid #555555;"
    " border-radius:6px; padding:5px 10px; }"
    "QLineEdit:focus, QTextEdit:focus { border:1px solid #2196F3; }"
    "QPushButton { background-color:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px;"
    " font-size:13px; font-weight:500; padding:7px 14px; }"
    "QPushButton:hover { background-color:#333333; border:1px solid #2196F3; color:#FFFFFF; }"
    "QPushButton#restartButton { background-color:#1976D2; color:#FFFFFF; border:none; }"
    "QPushButton#restartButton:hover { background-color:#2196F3; }"
    "QPushButton#restartButton:pressed { background-color:#1565C0; }";

// In crash mode, not sending is destructive: red outline.
const char* kCrashQuitStyle =
    "QPushButton#quitButton { background:transparent; color:#E53935; border:1px solid #E53935; }"
    "QPushButton#quitButton:hover { background-color:#B71C1C; color:#FFFFFF; }"
    "QPushButton#quitButton:pressed { background-color:#8F1616; }";

// Message boxes get their own sheet. deleteButton is the name onDiscardClicked gives to its first
// button, so the two must stay alike.
const char* kBoxStyle =
    "QMessageBox { background-color:#262626; }"
    "QMessageBox QLabel { color:#FFFFFF; background:transparent; }"
    "QMessageBox QPushButton { background-color:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A;"
    " border-radius:6px; padding:6px 16px; min-width:80px; font-weight:500; }"
    "QMessageBox QPushButton:hover { background-color:#333333; border:1px solid #2196F3; }"
    "QMessageBox QPushButton#deleteButton { background:transparent; color:#E53935; border:1px solid #E53935;"
    " padding:6px 16px; min-width:80px; }"
    "QMessageBox QPushButton#deleteButton:hover { background-color:#B71C1C; color:#FFFFFF; }"
    "QMessageBox QPushButton#deleteButton:pressed { background-color:#8F1616; }";

// The same pattern as the dumpdate field in DumpSender::upload_dump, so the user sees the date as
// it is reported.
const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

ReporterWidget::ReporterWidget(const QString& dump_file_name, const QString& dump_path, QWidget* parent)
    : QDialog(parent)
    , m_dump_file_name(dump_file_name)
    , m_dump_path(dump_path)
{
    // Qt deletes the dialog after it closes, so it has to be created with new, and its creator
    // must not rely on the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose, true);
    build_form();
    apply_base_texts();
    apply_mode_texts();

    QString style = QString::fromLatin1(kStyle);
    // In log-sending mode the quit button deletes nothing and keeps the neutral look.
    if (!is_log_sending())
        style += QString::fromLatin1(kCrashQuitStyle);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(style);
    // Larger than the 422 by 510 set in build_form, so the dialog starts at 440 by 520 at least.
    setMinimumSize(440, 520);

    connect(m_send_button, &QPushButton::clicked, this, &ReporterWidget::onSendClicked);
    connect(m_quit_button, &QPushButton::clicked, this, &ReporterWidget::onDiscardClicked);
    connect(m_detail_button, &QPushButton::clicked, this, &ReporterWidget::showDetails);
    // textEdited fires for the user's own typing and not for setText(), unlike textChanged.
    connect(m_email, &QLineEdit::textEdited, this, &ReporterWidget::emailAdressChanged);
    // Connected after the texts are in place. A placeholder is not part of the document, so
    // setting one does not raise the flag that onSendClicked and showDetails rely on.
    connect(m_comment, &QTextEdit::textChanged, this, [this] {
        m_description_edited = true;
        emit commentChanged(m_comment->toPlainText());
    });
}

ReporterWidget::~ReporterWidget() = default;

// Creates the widgets and layouts but leaves the visible texts to apply_base_texts, which can then
// run again without rebuilding anything. The widgets are children of the dialog and are destroyed
// with it; the member pointers own nothing.
void ReporterWidget::build_form()
{
    // The background rule in kStyle matches the dialog by this name.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ReporterWidget"));
    resize(422, 510);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("mainWidgetTopLabel"));
    QFont title_font(QStringLiteral("Public Sans"));
    title_font.setPointSize(20);
    m_title->setFont(title_font);
    m_title->setScaledContents(false);
    layout->addWidget(m_title);

    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    m_subtitle->setWordWrap(true);
    layout->addWidget(m_subtitle);

    m_crash_date = new QLabel(this);
    m_crash_date->setObjectName(QStringLiteral("crashdateLabel"));
    layout->addWidget(m_crash_date);

    auto* email_row = new QHBoxLayout();
    email_row->setObjectName(QStringLiteral("horizontalLayout_2"));
    email_row->setSpacing(6);
    m_email_label = new QLabel(this);
    m_email_label->setObjectName(QStringLiteral("label_3"));
    email_row->addWidget(m_email_label);
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("emailLineEdit"));
    m_email->setAccessibleName(QStringLiteral("Adresse e-mail"));
    email_row->addWidget(m_email);
    m_email_label->setBuddy(m_email);
    layout->addLayout(email_row);

    m_description_label = new QLabel(this);
    m_description_label->setObjectName(QStringLiteral("descriptionLabel"));
    QFont description_font(QStringLiteral("Public Sans"));
    description_font.setWeight(QFont::Normal);
    m_description_label->setFont(description_font);
    layout->addWidget(m_description_label);

    m_description_hint = new QLabel(this);
    m_description_hint->setObjectName(QStringLiteral("descriptionHintLabel"));
    m_description_hint->setWordWrap(true);
    layout->addWidget(m_description_hint);

    m_comment = new QTextEdit(this);
    m_comment->setObjectName(QStringLiteral("commentTextEdit"));
    // Pasted formatting is dropped at once, as the report takes the description as plain text.
    m_comment->setAcceptRichText(false);
    m_comment->setAccessibleName(QStringLiteral("Description du problème"));
    // kStyle gives one colour for typed text; the greyer placeholder colour goes through the
    // palette. The casts are needed because a braced list of two different pointer types has no
    // common type to deduce.
    for (QWidget* field : {static_cast<QWidget*>(m_email), static_cast<QWidget*>(m_comment)}) {
        QPalette p = field->palette();
        p.setColor(QPalette::PlaceholderText, QColor(0x77, 0x77, 0x77));
        field->setPalette(p);
    }
    layout->addWidget(m_comment);

    m_required_hint = new QLabel(this);
    m_required_hint->setObjectName(QStringLiteral("requiredHintLabel"));
    layout->addWidget(m_required_hint);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(6);
    m_detail_button = new QPushButton(this);
    m_detail_button->setObjectName(QStringLiteral("detailButton"));
    buttons->addWidget(m_detail_button);
    // The expanding spacer takes up the free width, keeping the details button on the left and the
    // other two on the right.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_quit_button = new QPushButton(this);
    m_quit_button->setObjectName(QStringLiteral("quitButton"));
    buttons->addWidget(m_quit_button);
    m_send_button = new QPushButton(this);
    m_send_button->setObjectName(QStringLiteral("restartButton"));
    m_send_button->setEnabled(true);
    buttons->addWidget(m_send_button);
    layout->addLayout(buttons);

    // Keyboard order differs from the order on screen: after the description comes Send, then
    // quit, then details. Each call starts from the widget that ended the one before, which is
    // what makes the four pairs a single chain.
    setTabOrder(m_email, m_comment);
    setTabOrder(m_comment, m_send_button);
    setTabOrder(m_send_button, m_quit_button);
    setTabOrder(m_quit_button, m_detail_button);
}

// With an empty dump path the date is invalid and the text empty; apply_mode_texts hides the label
// in that case and showDetails leaves the line out.
QString ReporterWidget::dump_date_text() const
{
    return QFileInfo(m_dump_path).lastModified().toString(QString::fromLatin1(kDateFormat));
}

// Sets the crash wording for both modes. It touches labels, placeholders and buttons but not the
// contents of the fields, so running it again on a language change keeps what the user typed.
void ReporterWidget::apply_base_texts()
{
    setWindowTitle(QStringLiteral("Brivane Ostrel — Rapport d'incident"));
    m_title->setText(QStringLiteral("Envoyer un rapport d'incident"));
    m_subtitle->setText(QStringLiteral(
        "L'application a rencontré un problème. Décrivez ce qu'il s'est passé pour nous aider à corriger."));
    m_crash_date->setText(QStringLiteral("Date de l'incident : ") + dump_date_text());
    m_email_label->setText(QStringLiteral("Adresse e-mail *"));
    m_email->setPlaceholderText(QStringLiteral("prenom.nom@exemple.fr"));
    m_description_label->setText(QStringLiteral("Description *"));
    m_description_hint->setText(
        QStringLiteral("Par exemple : ouverture d'une caméra, export vidéo, lecture d'un enregistrement…"));
    m_comment->setPlaceholderText(QStringLiteral("Que faisiez-vous au moment du plantage ?"));
    m_required_hint->setText(QStringLiteral("* Champs obligatoires"));
    m_detail_button->setText(QStringLiteral("Détails"));
    m_quit_button->setText(QStringLiteral("Ne pas envoyer"));
    m_send_button->setText(QStringLiteral("Envoyer"));
}

// Overrides just the texts that differ when logs are sent, so it must run after apply_base_texts.
// A new crash-specific text added there needs its counterpart here.
void ReporterWidget::apply_mode_texts()
{
    if (!is_log_sending())
        return;
    setWindowTitle(QStringLiteral("Brivane Ostrel — Envoi des journaux"));
    m_title->setText(QStringLiteral("Envoyer les journaux au support"));
    m_subtitle->setText(QStringLiteral("Vous allez transmettre les journaux de l'application au support technique."));
    m_crash_date->hide();
    m_description_hint->setText(QStringLiteral("Ces informations aident le support à diagnostiquer votre problème."));
    m_comment->setPlaceholderText(QStringLiteral("Décrivez le problème rencontré."));
    m_quit_button->setText(QStringLiteral("Annuler"));
}

void ReporterWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        apply_base_texts();
        // The mode's own texts stay: a log-sending dialog must not turn into a crash report.
        apply_mode_texts();
    }
    QDialog::changeEvent(event);
}

void ReporterWidget::warn(const QString& title, const QString& text)
{
    PromptQuestion q;
    q.icon = QMessageBox::Warning;
    q.title = title;
    q.text = text;
    q.buttons = {QStringLiteral("OK")};
    q.default_button = 0;
    q.parent = this;
    q.style_sheet = QString::fromLatin1(kBoxStyle);
    Prompt::message(q);
}

void ReporterWidget::onSendClicked()
{
    // Stops at the first missing field and puts the focus in it. With both fields untouched, the
    // first click reports the description and, once that is filled in, the next one reports the
    // e-mail address.
    if (!m_description_edited) {
        warn(QStringLiteral("Description manquante"),
             QStringLiteral("Décrivez brièvement ce que vous faisiez au moment du plantage avant d'envoyer."));
        m_comment->setFocus();
        return;
    }
    if (m_email->text().isEmpty()) {
        warn(QStringLiteral("Adresse e-mail manquante"),
             QStringLiteral("Indiquez une adresse e-mail pour que le support puisse vous recontacter."));
        m_email->setFocus();
        return;
    }
    // The sender outlives this dialog: it deletes itself once its reply is handled.
    auto* sender = new DumpSender(QCoreApplication::instance());
    // A report that did not go is told once this dialog has closed; queued,
    // so that no box opens inside the network reply's handler.
    const bool log_only = is_log_sending();
    // Connected before upload_dump, which can emit failed() before it returns when the address is
    // refused. The lambda holds its own copy of log_only and calls a static function, because the
    // dialog may be deleted by the time it runs.
    connect(sender, &DumpSender::failed, QCoreApplication::instance(),
            [log_only](const QString& cause) { tell_not_sent(log_only, cause); }, Qt::QueuedConnection);
    // Both values go in before upload_dump, which builds the body during the call.
    sender->set_comment(m_comment->toPlainText());
    sender->set_email(m_email->text());
    sender->upload_dump(m_dump_path);
    // The transfer is still running at this point; closing does not stop it, as the sender is not
    // a child of this dialog.
    accept();
}

// Static and without a parent for its box, since the dialog that started the transfer may no
// longer exist. The cause completes the sentence: with "le service des rapports ne répond pas",
// the log text ends in "envoyés : le service des rapports ne répond pas."
void ReporterWidget::tell_not_sent(bool log_only, const QString& cause)
{
    PromptQuestion q;
    q.icon = QMessageBox::Warning;
    q.title = QStringLiteral("Envoi impossible");
    if (log_only) {
        q.text = QStringLiteral("Les journaux n'ont pas pu être envoyés : %1.").arg(cause);
        q.informative_text = QStringLiteral("Ils sont conservés : vous pourrez les envoyer à nouveau.");
    } else {
        q.text = QStringLiteral("Le rapport d'incident n'a pas pu être envoyé : %1.").arg(cause);
        q.informative_text = QStringLiteral("Il est conservé et vous sera proposé au prochain démarrage.");
    }
    q.buttons = {QStringLiteral("OK")};
    q.default_button = 0;
    q.escape_button = 0;
    q.style_sheet = QString::fromLatin1(kBoxStyle);
    Prompt::message(q);
}

void ReporterWidget::onDiscardClicked()
{
    // Nothing is removed here: the user merely gave up sending, and the log stays as it is.
    if (is_log_sending()) {
        reject();
        return;
    }
    PromptQuestion q;
    q.icon = QMessageBox::Warning;
    q.title = QStringLiteral("Supprimer le rapport ?");
    q.text = QStringLiteral(
        "Ce rapport de plantage sera définitivement supprimé et l'incident ne sera pas transmis au support.");
    q.informative_text = QStringLiteral("Voulez-vous vraiment continuer ?");
    // The three lists run in parallel: index 0 is Supprimer, index 1 Annuler. Default and escape
    // both name index 1, so a hasty Enter or Escape keeps the report.
    q.buttons = {QStringLiteral("Supprimer"), QStringLiteral("Annuler")};
    q.roles = {QMessageBox::DestructiveRole, QMessageBox::RejectRole};
    q.button_names = {QStringLiteral("deleteButton"), QStringLiteral("cancelButton")};
    q.default_button = 1;
    q.escape_button = 1;
    q.parent = this;
    q.style_sheet = QString::fromLatin1(kBoxStyle);
    // 0 is the index of Supprimer; with another answer the report stays and the form remains open
    // for sending.
    if (Prompt::message(q) != 0)
        return;
    // A local object is enough, because remove_dump finishes its work before it returns and waits
    // for no reply.
    DumpSender discard;
    discard.remove_dump(m_dump_path);
    reject();
}

void ReporterWidget::showDetails()
{
    // m_details is a QPointer and turns null if the dialog is destroyed; the next click then
    // builds a new one from the fields as they stand.
    if (!m_details) {
        m_details = new DetailDialog(this);
        m_details->setWindowTitle(QStringLiteral("Détails du rapport"));
        Http_singleton* hs = Http_singleton::instance();
        // This list is written by hand, apart from the fields built in DumpSender::upload_dump; a
        // field added there has to be added here for the user to see it.
        QString text = QStringLiteral("Les informations suivantes seront envoyées:\n\n");
        text += QStringLiteral("Système : %1\n").arg(DumpSender::system_text());
        text += QStringLiteral("Nom produit : %1\n").arg(hs->get_display_name());
        text += QStringLiteral("Version : %1\n").arg(hs->get_version());
        if (!m_dump_path.isEmpty())
            text += QStringLiteral("Date de l'incident : %1\n").arg(dump_date_text());
        if (!m_email->text().isEmpty())
            text += QStringLiteral("Adresse e-mail : %1\n").arg(m_email->text());
        if (m_description_edited)
            text += QStringLiteral("Commentaires : %1\n").arg(m_comment->toPlainText());
        m_details->setText(text);
    }
    // show() does nothing for a window that is already visible, even a minimised one; showNormal()
    // brings it back to its normal size.
    if (m_details->isVisible())
        m_details->showNormal();
    else
        m_details->show();
}
