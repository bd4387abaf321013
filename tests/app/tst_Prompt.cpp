#include "app/Prompt.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QTest>

namespace {
const QStringList kButtons = {QStringLiteral("Oui"), QStringLiteral("Non"), QStringLiteral("Oui et sauvegarder")};
}

class tst_Prompt : public QObject
{
    Q_OBJECT
private slots:
    void answersMessagesFromTheScript_data();
    void answersMessagesFromTheScript();
    void recordsTheWholeQuestion();
    void emptyScriptAnswersTheDefault();
    void answersFileAndInputQuestions();
    void mismatchedStepIsReported();
    void decideRunsWhenAsked();
    void restoresThePreviousHandler();
};

void tst_Prompt::answersMessagesFromTheScript_data()
{
    QTest::addColumn<QString>("step");  // "text:<button>", "index:<n>" or "cancel"
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("mismatches");

    QTest::newRow("first button by text") << "text:Oui" << 0 << "Oui" << 0;
    QTest::newRow("button text sharing a prefix") << "text:Oui et sauvegarder" << 2 << "Oui et sauvegarder" << 0;
    QTest::newRow("by index") << "index:1" << 1 << "Non" << 0;
    QTest::newRow("cancel closes the box") << "cancel" << -1 << "" << 0;
    QTest::newRow("unknown text") << "text:Peut-être" << -1 << "" << 1;
    QTest::newRow("index out of range") << "index:3" << -1 << "" << 1;
    QTest::newRow("text differing in case") << "text:oui" << -1 << "" << 1;
}

void tst_Prompt::answersMessagesFromTheScript()
{
    QFETCH(QString, step);
    QFETCH(int, expected);
    QFETCH(QString, chosen);
    QFETCH(int, mismatches);

    ScriptedPrompt prompt;
    if (step.startsWith("text:"))
        prompt.answer(step.mid(5));
    else if (step.startsWith("index:"))
        prompt.answer_index(step.mid(6).toInt());
    else
        prompt.cancel();
    if (mismatches)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScriptedPrompt: "));

    QCOMPARE(Prompt::ask(nullptr, QMessageBox::Warning, "Erreurs SSL", "Voulez vous tout de même vous connecter ?",
                         kButtons, 1),
             expected);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().answer, expected);
    QCOMPARE(prompt.last().text, chosen);
    QVERIFY(prompt.last().scripted);
    QCOMPARE(prompt.unscripted_count(), 0);
    QCOMPARE(prompt.pending(), 0);
    QCOMPARE(prompt.mismatches().size(), mismatches);
}

void tst_Prompt::recordsTheWholeQuestion()
{
    ScriptedPrompt prompt;
    prompt.answer("Non");
    PromptQuestion q;
    q.icon = QMessageBox::Question;
    q.title = "Mise à jour disponible";
    q.text = "Version 3.6.0";
    q.informative_text = "Télécharger et installer maintenant ?";
    q.detailed_text = "SHA-256 : abc";
    q.buttons = {"Oui", "Non"};
    q.default_button = 0;
    q.escape_button = 1;
    QCOMPARE(Prompt::message(q), 1);

    const PromptRecord r = prompt.last();
    QCOMPARE(r.kind, PromptRecord::Message);
    QCOMPARE(r.message.icon, QMessageBox::Question);
    QCOMPARE(r.message.title, q.title);
    QCOMPARE(r.message.text, q.text);
    QCOMPARE(r.message.informative_text, q.informative_text);
    QCOMPARE(r.message.detailed_text, q.detailed_text);
    QCOMPARE(r.message.buttons, q.buttons);
    QCOMPARE(r.message.default_button, 0);
    QCOMPARE(r.message.escape_button, 1);
    QCOMPARE(prompt.texts(), QStringList{"Version 3.6.0"});
}

void tst_Prompt::emptyScriptAnswersTheDefault()
{
    ScriptedPrompt prompt;
    QCOMPARE(Prompt::ask(nullptr, QMessageBox::Information, "t", "premier", kButtons), -1);
    prompt.set_default_answer(1);
    QCOMPARE(Prompt::ask(nullptr, QMessageBox::Information, "t", "second", kButtons), 1);
    QCOMPARE(Prompt::open_file(nullptr, "Ouvrir"), QString());
    QString text = "initial";
    QVERIFY(!Prompt::get_text(nullptr, "t", "Nom", &text));
    QCOMPARE(text, QStringLiteral("initial"));

    QCOMPARE(prompt.count(), 4);
    QCOMPARE(prompt.unscripted_count(), 4);
    QCOMPARE(prompt.questions().at(1).text, QStringLiteral("Non"));
    QCOMPARE(prompt.texts(), (QStringList{"premier", "second"}));
    prompt.clear();
    QCOMPARE(prompt.count(), 0);
}

void tst_Prompt::answersFileAndInputQuestions()
{
    ScriptedPrompt prompt;
    prompt.answer_file("/tmp/a.zefav")
        .answer_files({"/tmp/1.mp4", "/tmp/2.mp4"})
        .cancel()
        .answer_text("secret")
        .answer_text("Caméra 2")
        .cancel();

    QCOMPARE(Prompt::open_file(nullptr, "Importer", "/tmp", "*.zefav"), QStringLiteral("/tmp/a.zefav"));
    QCOMPARE(Prompt::open_files(nullptr, "Vidéos"), (QStringList{"/tmp/1.mp4", "/tmp/2.mp4"}));
    QCOMPARE(Prompt::save_file(nullptr, "Exporter"), QString());
    QString pass;
    QVERIFY(Prompt::get_text(nullptr, "Connexion", "Mot de passe", &pass, QLineEdit::Password));
    QCOMPARE(pass, QStringLiteral("secret"));
    QString item;
    QVERIFY(Prompt::get_item(nullptr, "Choix", "Caméra", {"Caméra 1", "Caméra 2"}, 0, false, &item));
    QCOMPARE(item, QStringLiteral("Caméra 2"));
    QVERIFY(!Prompt::get_item(nullptr, "Choix", "Caméra", {"Caméra 1"}, 0, false, &item));

    const QList<PromptRecord> all = prompt.questions();
    QCOMPARE(all.size(), 6);
    QCOMPARE(all.at(0).kind, PromptRecord::File);
    QCOMPARE(all.at(0).file.kind, PromptFileQuestion::OpenFile);
    QCOMPARE(all.at(0).file.filter, QStringLiteral("*.zefav"));
    QCOMPARE(all.at(2).file.kind, PromptFileQuestion::SaveFile);
    QCOMPARE(all.at(3).kind, PromptRecord::Input);
    QCOMPARE(all.at(3).input.echo, QLineEdit::Password);
    QCOMPARE(all.at(4).input.items, (QStringList{"Caméra 1", "Caméra 2"}));
    QVERIFY(!all.at(5).accepted);
    QCOMPARE(prompt.unscripted_count(), 0);
    QVERIFY(prompt.mismatches().isEmpty());
}

void tst_Prompt::mismatchedStepIsReported()
{
    ScriptedPrompt prompt;
    prompt.answer("Oui").answer_file("/tmp/x");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScriptedPrompt: .*file question"));
    QCOMPARE(Prompt::open_file(nullptr, "Ouvrir"), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScriptedPrompt: .*a message came"));
    QCOMPARE(Prompt::ask(nullptr, QMessageBox::Question, "t", "Continuer ?", kButtons), -1);
    QCOMPARE(prompt.mismatches().size(), 2);
}

void tst_Prompt::decideRunsWhenAsked()
{
    ScriptedPrompt prompt;
    prompt.answer_with([](const PromptQuestion& q) {
        // A nested question while the first is open comes after it in the records.
        Prompt::ask(nullptr, QMessageBox::Information, "t", "imbriquée", kButtons);
        return int(q.buttons.indexOf("Non"));
    });
    QCOMPARE(Prompt::ask(nullptr, QMessageBox::Question, "t", "externe", kButtons), 1);
    QCOMPARE(prompt.texts(), (QStringList{"externe", "imbriquée"}));
    QCOMPARE(prompt.questions().at(0).text, QStringLiteral("Non"));
    QCOMPARE(prompt.unscripted_count(), 1);
}

void tst_Prompt::restoresThePreviousHandler()
{
    PromptHandler* gui = Prompt::handler();
    {
        ScriptedPrompt outer;
        QCOMPARE(Prompt::handler(), &outer);
        {
            ScriptedPrompt inner;
            QCOMPARE(Prompt::handler(), &inner);
            Prompt::ask(nullptr, QMessageBox::Information, "t", "à l'intérieur", kButtons);
            QCOMPARE(inner.count(), 1);
        }
        QCOMPARE(Prompt::handler(), &outer);
        QCOMPARE(outer.count(), 0);
    }
    QCOMPARE(Prompt::handler(), gui);
}

QTEST_MAIN(tst_Prompt)
#include "tst_Prompt.moc"
