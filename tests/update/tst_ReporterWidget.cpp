/*
 * Drives the report dialog with simulated key presses and mouse clicks, then checks what it shows,
 * which files remain and what the endpoint received. One endpoint serves the whole run, so init()
 * gives every data row a default answer, no earlier reports, a new dump and a written log. Tests
 * get the dialog from open() and reach its children by object name through part(). Message boxes
 * are answered by a ScriptedPrompt that has to be loaded before the click that raises them.
 * cleanup() closes what is left and waits for running senders before the fixture is reset.
 */
#include "CrashFixture.h"

#include "support/FakeCrashEndpoint.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "update/DetailDialog.h"
#include "update/DumpSender.h"
#include "update/ReporterWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTextEdit>

using namespace crash_fixture;

// The report dialog in its two modes: texts, the two checks before
// sending and their order, discarding, cancelling, the details window, and
// what reaches the endpoint and the log.
class tst_ReporterWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modeTexts_data();
    void modeTexts();
    void sendChecks_data();
    void sendChecks();
    void reportNotSentIsTold_data();
    void reportNotSentIsTold();
    void notSending_data();
    void notSending();
    void detailsKeepTheirFirstText_data();
    void detailsKeepTheirFirstText();

private:
    ReporterWidget* open(bool crash);
    static void type_description(ReporterWidget* w, const QString& text);

    // Created once in initTestCase(); its answer mode and recorded reports carry over from row to
    // row unless init() sets them again.
    std::unique_ptr<FakeCrashEndpoint> endpoint;
    // Path of the dump placed by init() for the current row. Tests use it, with meta_of(), to see
    // whether the report's files were kept or removed.
    QString dump;
};

namespace {
// Local time, since no time zone is given. modeTexts() and detailsKeepTheirFirstText() expect it
// as the literal 2025-03-14 09:26:53, so a change here has to be made there too.
const QDateTime kCrashTime(QDate(2025, 3, 14), QTime(9, 26, 53));
const QString kMail = QStringLiteral("jeanne.martin@exemple.fr");
const QString kText = QStringLiteral("Le mur d'images s'est fige pendant l'export");  // typed: ASCII keys

// Searches the whole tree below w and needs both the name and the type to match, otherwise it
// yields null. Callers use the result directly, so the names passed must follow the dialog's
// object names.
template <typename T>
T* part(QWidget* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

// Looks below qApp rather than below the dialog, so it can still be asked once the dialog has been
// deleted. Only senders that have the application as an ancestor are counted.
bool no_sender_left()
{
    return qApp->findChildren<DumpSender*>().isEmpty();
}
} // namespace

void tst_ReporterWidget::initTestCase()
{
    // Done before any connection is opened: reports go only to https addresses, so the endpoint's
    // certificate has to be accepted for a report to arrive.
    FakeCrashEndpoint::trust_test_ca();
    endpoint = std::make_unique<FakeCrashEndpoint>();
    QVERIFY(endpoint->start());
}

void tst_ReporterWidget::init()
{
    reset();
    use_endpoint(endpoint->url());
    // reportNotSentIsTold() switches the shared endpoint to CurrentNotOk; without this line the
    // rows after it would inherit that answer.
    endpoint->set_answer(FakeCrashEndpoint::Answer::CurrentListed);
    endpoint->clear_reports();
    dump = place_dump(QStringLiteral("a/x.dmp"), kCrashTime);
    // A failed check in init() makes Qt Test skip the row, so no test runs with an empty dump path
    // or without its log.
    QVERIFY(!dump.isEmpty());
    QVERIFY(write_log());
}

void tst_ReporterWidget::cleanup()
{
    // Also runs after a failed row, which may have returned with its dialog still open. Closing it
    // here keeps the next open() from finding it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<ReporterWidget*>(w))
            w->close();
    }
    // A sender can outlive its dialog. Waiting before reset() keeps a late sender from working on
    // files or settings that already belong to the next row.
    QTRY_VERIFY(no_sender_left());
    reset();
}

// Shows the dialog, then finds it among the application's top-level windows. If several exist the
// last one listed wins; if there is none the result is null, which each caller checks first.
ReporterWidget* tst_ReporterWidget::open(bool crash)
{
    // A file name with its path selects the crash report, two empty strings select log sending.
    show_reporter_widget(crash ? QStringLiteral("x.dmp") : QString(), crash ? dump : QString());
    ReporterWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<ReporterWidget*>(w))
            found = r;
    }
    // This only asks for activation, which the window system grants later. Tests that depend on
    // focus therefore wait with qWaitForWindowActive() afterwards.
    if (found)
        found->activateWindow();
    return found;
}

// Sends one key event per character instead of setting the text, so the dialog sees edits as from
// a user. An empty text sends nothing and leaves the field untouched, which sendChecks() tells
// apart from typed and erased.
void tst_ReporterWidget::type_description(ReporterWidget* w, const QString& text)
{
    QTest::keyClicks(part<QTextEdit>(w, "commentTextEdit"), text);
}

void tst_ReporterWidget::modeTexts_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("quit");
    // Plain literals streamed into a QString column are read as UTF-8, so the accented texts match
    // only while this source is saved as UTF-8.
    QTest::newRow("crash report") << true << "Brivane Ostrel — Rapport d'incident" << "Envoyer un rapport d'incident"
                                  << "L'application a rencontré un problème. Décrivez ce qu'il s'est passé pour nous "
                                     "aider à corriger."
                                  << "Par exemple : ouverture d'une caméra, export vidéo, lecture d'un enregistrement…"
                                  << "Que faisiez-vous au moment du plantage ?" << "Ne pas envoyer";
    QTest::newRow("log sending") << false << "Brivane Ostrel — Envoi des journaux" << "Envoyer les journaux au support"
                                 << "Vous allez transmettre les journaux de l'application au support technique."
                                 << "Ces informations aident le support à diagnostiquer votre problème."
                                 << "Décrivez le problème rencontré." << "Annuler";
}

void tst_ReporterWidget::modeTexts()
{
    QFETCH(bool, crash);
    QFETCH(QString, title);
    QFETCH(QString, top);
    QFETCH(QString, subtitle);
    QFETCH(QString, hint);
    QFETCH(QString, placeholder);
    QFETCH(QString, quit);

    ReporterWidget* w = open(crash);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(!w->isModal());
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(w->objectName(), QStringLiteral("ReporterWidget"));
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(part<QLabel>(w, "mainWidgetTopLabel")->text(), top);
    QCOMPARE(part<QLabel>(w, "subtitleLabel")->text(), subtitle);
    QCOMPARE(part<QLabel>(w, "descriptionHintLabel")->text(), hint);
    QCOMPARE(part<QTextEdit>(w, "commentTextEdit")->placeholderText(), placeholder);
    QCOMPARE(part<QPushButton>(w, "quitButton")->text(), quit);
    // The label exists in both modes but is shown only for a crash, the one mode with an incident
    // date.
    QLabel* date = part<QLabel>(w, "crashdateLabel");
    QCOMPARE(date->isVisible(), crash);
    if (crash)
        QCOMPARE(date->text(), QStringLiteral("Date de l'incident : 2025-03-14 09:26:53"));

    // Shared by both modes.
    QCOMPARE(part<QLabel>(w, "label_3")->text(), QStringLiteral("Adresse e-mail *"));
    QCOMPARE(part<QLabel>(w, "label_3")->buddy(), part<QLineEdit>(w, "emailLineEdit"));
    QCOMPARE(part<QLabel>(w, "descriptionLabel")->text(), QStringLiteral("Description *"));
    QCOMPARE(part<QLabel>(w, "requiredHintLabel")->text(), QStringLiteral("* Champs obligatoires"));
    QCOMPARE(part<QPushButton>(w, "detailButton")->text(), QStringLiteral("Détails"));
    QCOMPARE(part<QPushButton>(w, "restartButton")->text(), QStringLiteral("Envoyer"));
    QCOMPARE(part<QLineEdit>(w, "emailLineEdit")->accessibleName(), QStringLiteral("Adresse e-mail"));
    QCOMPARE(part<QTextEdit>(w, "commentTextEdit")->accessibleName(), QStringLiteral("Description du problème"));
    QVERIFY(w->width() >= 440 && w->height() >= 520);

    // A language change keeps the mode's texts.
    QEvent change(QEvent::LanguageChange);
    // sendEvent() returns after the handler has run, so the next two checks already see whatever
    // texts it set.
    QCoreApplication::sendEvent(w, &change);
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(part<QPushButton>(w, "quitButton")->text(), quit);

    // Focus order: e-mail, description, send, not send, details.
    QStringList chain;
    QWidget* f = part<QLineEdit>(w, "emailLineEdit");
    // Collects five Tab stops. The inner loop passes over widgets that Tab does not reach, such as
    // labels: after emailLineEdit is recorded, the walk moves on until it meets commentTextEdit.
    // The focus chain is circular, so it has no end to run off.
    for (int i = 0; i < 5; ++i, f = f->nextInFocusChain()) {
        while (!(f->focusPolicy() & Qt::TabFocus))
            f = f->nextInFocusChain();
        chain << f->objectName();
    }
    QCOMPARE(chain, QStringList({"emailLineEdit", "commentTextEdit", "restartButton", "quitButton", "detailButton"}));

    // The fields report each edit.
    QSignalSpy email_spy(w, &ReporterWidget::emailAdressChanged);
    QSignalSpy comment_spy(w, &ReporterWidget::commentChanged);
    QTest::keyClicks(part<QLineEdit>(w, "emailLineEdit"), QStringLiteral("ab"));
    type_description(w, QStringLiteral("cd"));
    // One signal per key, each with the whole text so far: "a", then "ab" for the e-mail field.
    QCOMPARE(email_spy.size(), 2);
    QCOMPARE(email_spy.last().first().toString(), QStringLiteral("ab"));
    QCOMPARE(comment_spy.size(), 2);
    QCOMPARE(comment_spy.last().first().toString(), QStringLiteral("cd"));
}

void tst_ReporterWidget::sendChecks_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("description");  // typed
    QTest::addColumn<bool>("erase");           // and erased again
    QTest::addColumn<QString>("warning");      // title of the box shown; empty: sent
    QTest::addColumn<QString>("focus");        // the field given the focus after the box

    // Both fields are empty here, yet only the description is asked for. This row is the one that
    // fixes the order of the two checks.
    QTest::newRow("nothing typed") << true << "" << "" << false << "Description manquante" << "commentTextEdit";
    QTest::newRow("e-mail alone: the description first")
        << true << kMail << "" << false << "Description manquante" << "commentTextEdit";
    QTest::newRow("e-mail alone, log sending")
        << false << kMail << "" << false << "Description manquante" << "commentTextEdit";
    QTest::newRow("description alone") << true << "" << kText << false << "Adresse e-mail manquante"
                                       << "emailLineEdit";
    QTest::newRow("both: crash report sent") << true << kMail << kText << false << "" << "";
    QTest::newRow("both: log sent") << false << kMail << kText << false << "" << "";
    // An empty description passes if the field has been edited before. The report then goes out
    // with no comment field at all, rather than an empty one.
    QTest::newRow("description typed and erased: sent without comment")
        << true << kMail << kText << true << "" << "";
}

void tst_ReporterWidget::sendChecks()
{
    QFETCH(bool, crash);
    QFETCH(QString, email);
    QFETCH(QString, description);
    QFETCH(bool, erase);
    QFETCH(QString, warning);
    QFETCH(QString, focus);

    // The box opens and is answered inside mouseClick(), so the answer must be queued beforehand.
    // Rows that send leave it unused and expect a count of 0.
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    LogCapture log;
    // The dialog deletes itself after closing; the QPointer then turns null, which is how the test
    // sees that it has gone.
    QPointer<ReporterWidget> w = open(crash);
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClicks(part<QLineEdit>(w, "emailLineEdit"), email);
    type_description(w, description);
    if (erase)
        part<QTextEdit>(w, "commentTextEdit")->clear();
    // Focus starts on the e-mail field, so the rows that expect commentTextEdit prove that the
    // warning moved it.
    part<QLineEdit>(w, "emailLineEdit")->setFocus();
    QTest::mouseClick(part<QPushButton>(w, "restartButton"), Qt::LeftButton);

    if (!warning.isEmpty()) {
        QCOMPARE(prompt.count(), 1);
        const PromptQuestion q = prompt.last().message;
        QCOMPARE(q.title, warning);
        QCOMPARE(q.icon, QMessageBox::Warning);
        QCOMPARE(q.buttons, QStringList{QStringLiteral("OK")});
        // The description warning has the same wording in both modes, log sending included.
        QCOMPARE(q.text, warning == QLatin1String("Description manquante")
                             ? QStringLiteral("Décrivez brièvement ce que vous faisiez au moment du plantage avant "
                                              "d'envoyer.")
                             : QStringLiteral("Indiquez une adresse e-mail pour que le support puisse vous "
                                              "recontacter."));
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
        QVERIFY(no_sender_left());
        QCOMPARE(endpoint->server().request_count(), 0);
        return;
    }

    // Sent: the dialog closes at once and goes; the report reaches the endpoint.
    QCOMPARE(prompt.count(), 0);
    QTRY_VERIFY(w.isNull());
    QVERIFY(endpoint->wait_for_reports(1));
    // The file checks below depend on this wait: the endpoint can have the report before the
    // sender has handled the answer and tidied up.
    QTRY_VERIFY(no_sender_left());
    QCOMPARE(prompt.count(), 0);  // received: nothing to tell
    const CrashReport r = endpoint->last_report();
    QVERIFY(r.faults.isEmpty());
    QCOMPARE(r.fields.value("email"), email);
    QCOMPARE(r.fields.contains("comment"), !erase);
    if (!erase)
        QCOMPARE(r.fields.value("comment"), description);
    QCOMPARE(r.file_names(), crash ? QStringList({"upload_file_minidump", "upload_file_log"})
                                   : QStringList({"upload_file_log"}));
    // With no dump to hash, log sending puts the log's hash in both fields.
    if (!crash)
        QCOMPARE(r.fields.value("sha_dump"), r.fields.value("sha_log"));
    // A received crash report takes its dump and meta file with it. Log sending leaves them alone,
    // since it did not send them, but the log reads as empty afterwards in both modes.
    QCOMPARE(QFile::exists(dump), !crash);
    QCOMPARE(QFile::exists(meta_of(dump)), !crash);
    QCOMPARE(read(log_file_path()), QByteArray());
    // Neither the address nor the typed description may appear in the application's log output.
    // The description is not looked for in the erased row.
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(email), qPrintable(line));
        QVERIFY2(erase || !line.contains(description), qPrintable(line));
    }
}

void tst_ReporterWidget::reportNotSentIsTold_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("peer");  // "http": a plain address; "gone": nobody listens; "not ok": refused
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    const QString report = QStringLiteral("Le rapport d'incident n'a pas pu être envoyé : ");
    const QString kept = QStringLiteral("Il est conservé et vous sera proposé au prochain démarrage.");
    QTest::newRow("crash report to a plain http address")
        << true << "http" << report + "l'adresse du service des rapports n'est pas une adresse https." << kept;
    QTest::newRow("crash report, nobody listening")
        << true << "gone" << report + "le service des rapports est injoignable." << kept;
    QTest::newRow("crash report the endpoint does not confirm")
        << true << "not ok" << report + "le service des rapports n'en a pas confirmé la réception." << kept;
    QTest::newRow("logs, nobody listening")
        << false << "gone" << "Les journaux n'ont pas pu être envoyés : le service des rapports est injoignable."
        << "Ils sont conservés : vous pourrez les envoyer à nouveau.";
}

void tst_ReporterWidget::reportNotSentIsTold()
{
    QFETCH(bool, crash);
    QFETCH(QString, peer);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    // Built for each row but started only for "http", so the request count at the end of the test
    // can be checked in all of them.
    FixtureServer plain;
    if (peer == QLatin1String("http")) {
        // This reply would confirm a report, so a count of 0 at the end shows that the plain
        // address was turned down before any request was made.
        plain.route(QStringLiteral("POST"), QStringLiteral("/traitement"),
                    FixtureReply::json(R"({"datas":{"status":"OK","debug":{"uploads":[]}}})"));
        QVERIFY(plain.start());
        use_endpoint(plain.url(QStringLiteral("/traitement")));
    } else if (peer == QLatin1String("gone")) {
        // Started only to obtain a real address. It is destroyed at the end of this block, so
        // nobody listens there by the time the button is clicked.
        FakeCrashEndpoint gone;
        QVERIFY(gone.start());
        use_endpoint(gone.url());
    } else {
        endpoint->set_answer(FakeCrashEndpoint::Answer::CurrentNotOk);
    }

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    QPointer<ReporterWidget> w = open(crash);
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClicks(part<QLineEdit>(w, "emailLineEdit"), kMail);
    type_description(w, kText);
    QTest::mouseClick(part<QPushButton>(w, "restartButton"), Qt::LeftButton);

    // The dialog closes as it does for a report that goes; the failure is
    // told once known, and every file stays for another try.
    QTRY_VERIFY(w.isNull());
    QTRY_COMPARE(prompt.count(), 1);
    const PromptQuestion q = prompt.last().message;
    QCOMPARE(q.icon, QMessageBox::Warning);
    QCOMPARE(q.title, QStringLiteral("Envoi impossible"));
    QCOMPARE(q.text, text);
    QCOMPARE(q.informative_text, informative);
    QCOMPARE(q.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(prompt.unscripted_count(), 0);
    QTRY_VERIFY(no_sender_left());
    // Compared byte for byte, since a kept dump must still be whole for the next try.
    QCOMPARE(read(dump), dump_bytes(QStringLiteral("a/x.dmp")));
    QVERIFY(QFile::exists(meta_of(dump)));
    QCOMPARE(read(log_file_path()), known_log());
    QCOMPARE(plain.request_count(), 0);
}

void tst_ReporterWidget::notSending_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<int>("answer");  // button index in the question, -1: box closed, -2: no question
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("removed");
    QTest::newRow("crash, then Annuler") << true << 1 << false << false;
    QTest::newRow("crash, question closed") << true << -1 << false << false;
    QTest::newRow("crash, then Supprimer") << true << 0 << true << true;
    QTest::newRow("log sending, Annuler") << false << -2 << true << false;
}

void tst_ReporterWidget::notSending()
{
    QFETCH(bool, crash);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, removed);

    ScriptedPrompt prompt;
    // Values from -1 up script an answer; -2 leaves the prompt unscripted and the count is then
    // expected to be 0.
    if (answer >= -1)
        prompt.answer_index(answer);
    QPointer<ReporterWidget> w = open(crash);
    QVERIFY(w);
    QTest::mouseClick(part<QPushButton>(w, "quitButton"), Qt::LeftButton);

    QCOMPARE(prompt.count(), answer >= -1 ? 1 : 0);
    if (answer >= -1) {
        const PromptQuestion q = prompt.last().message;
        QCOMPARE(q.title, QStringLiteral("Supprimer le rapport ?"));
        QCOMPARE(q.text, QStringLiteral("Ce rapport de plantage sera définitivement supprimé et l'incident ne sera "
                                        "pas transmis au support."));
        QCOMPARE(q.informative_text, QStringLiteral("Voulez-vous vraiment continuer ?"));
        QCOMPARE(q.buttons, QStringList({"Supprimer", "Annuler"}));
        QCOMPARE(q.roles, QList<QMessageBox::ButtonRole>({QMessageBox::DestructiveRole, QMessageBox::RejectRole}));
        // Index 1 is Annuler, so pressing Enter without reading deletes nothing.
        QCOMPARE(q.default_button, 1);
    }
    if (closes)
        QTRY_VERIFY(w.isNull());
    else
        QVERIFY(w && w->isVisible());
    QCOMPARE(QFile::exists(dump), !removed);
    QCOMPARE(QFile::exists(meta_of(dump)), !removed);
    // Supprimer empties the log as well as removing the dump and its meta file. The log file
    // itself must remain, which the next check covers.
    QCOMPARE(read(log_file_path()), removed ? QByteArray() : known_log());
    QVERIFY(QFileInfo(log_file_path()).isFile());
    QCOMPARE(endpoint->server().request_count(), 0);
}

void tst_ReporterWidget::detailsKeepTheirFirstText_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<bool>("typed");
    QTest::newRow("crash, fields typed") << true << true;
    QTest::newRow("crash, nothing typed") << true << false;
    QTest::newRow("log sending, fields typed") << false << true;
}

void tst_ReporterWidget::detailsKeepTheirFirstText()
{
    QFETCH(bool, crash);
    QFETCH(bool, typed);
    ReporterWidget* w = open(crash);
    QVERIFY(w);
    if (typed) {
        QTest::keyClicks(part<QLineEdit>(w, "emailLineEdit"), kMail);
        type_description(w, kText);
    }
    QTest::mouseClick(part<QPushButton>(w, "detailButton"), Qt::LeftButton);
    // The window is a child of the dialog. The QPointer lets the last checks notice if closing it
    // had deleted it.
    QPointer<DetailDialog> details = w->findChild<DetailDialog*>();
    QVERIFY(details);
    QVERIFY(details->isVisible());
    QCOMPARE(details->windowTitle(), QStringLiteral("Détails du rapport"));

    // The system line is built from the running machine, its three parts joined by "_".
    // OSTREL_VERSION has to be a string literal, because it is joined to its neighbours at compile
    // time.
    QString expected = QStringLiteral("Les informations suivantes seront envoyées:\n\n")
        + QStringLiteral("Système : ") + QSysInfo::productType() + "_" + QSysInfo::kernelVersion() + "_"
        + QSysInfo::currentCpuArchitecture() + "\n" + QStringLiteral("Nom produit : BRIVANE OSTREL\n")
        + QStringLiteral("Version : " OSTREL_VERSION "\n");
    if (crash)
        expected += QStringLiteral("Date de l'incident : 2025-03-14 09:26:53\n");
    // Fields left empty add no line at all, not a label without a value.
    if (typed)
        expected += QStringLiteral("Adresse e-mail : ") + kMail + "\n" + QStringLiteral("Commentaires : ") + kText
            + "\n";
    QCOMPARE(details->text(), expected);

    // Edited, closed, opened again: the same window with its first text.
    QTest::keyClicks(part<QLineEdit>(w, "emailLineEdit"), QStringLiteral(".autre"));
    details->close();
    QTest::mouseClick(part<QPushButton>(w, "detailButton"), Qt::LeftButton);
    QCOMPARE(w->findChildren<DetailDialog*>().size(), 1);
    QVERIFY(details && details->isVisible());
    QCOMPARE(details->text(), expected);
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_ReporterWidget)
#include "tst_ReporterWidget.moc"
