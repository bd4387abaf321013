/*
 * Runs the management of favourites sets against the real settings store, with scripted answers in
 * place of the dialogs. A test writes the starting state through a short-lived Settings, calls one
 * method of the manager, then reads the result through a new Settings or straight from QSettings.
 * The refresh signal is counted alongside: it is expected once when something changed and not at
 * all when a request was refused, cancelled or had no effect. Throughout, the default set is
 * current when the stored name is empty.
 */
#include "FavorisFixture.h"
#include "app/ZeTheme.h"
#include "net/GlobalFavoritesManagement.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"

#include <QSignalSpy>
#include <QTest>

using namespace favoris_fixture;

// Creating, removing and selecting favourites sets, and moving a favourite
// to another set, through the settings store.
class tst_GlobalFavoritesManagement : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void create_data();
    void create();
    void remove_data();
    void remove();
    void removedSetKeepsItsFavourites();
    void select_data();
    void select();
    void moveFavouriteToAnotherSet();
};

void tst_GlobalFavoritesManagement::init()
{
    // Set names, current set and favourites all live in the store, so a leftover from one data row
    // would change the outcome of the next.
    clear_store();
}

void tst_GlobalFavoritesManagement::create_data()
{
    QTest::addColumn<QStringList>("stored");   // set names before
    QTest::addColumn<QString>("typed");        // empty with cancelled: the dialog was cancelled
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QStringList>("names");    // set names after, as read
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<QString>("refusal");      // the message shown, empty when none

    // The stored list lacks Défaut, yet it is read back in first place. The plain literals in
    // these rows become QString through UTF-8, which the accented names rely on.
    QTest::newRow("new name appended and made current")
        << QStringList{"Nord"} << "Sud" << false << QStringList{"Défaut", "Nord", "Sud"} << "Sud" << 1 << "";
    // The set is neither added twice nor made current: the current name stays empty and no refresh
    // follows.
    QTest::newRow("existing name changes nothing") << QStringList{"Défaut", "Nord"} << "Nord" << false
                                                   << QStringList{"Défaut", "Nord"} << "" << 0 << "";
    QTest::newRow("other case is another set") << QStringList{"Défaut", "Nord"} << "nord" << false
                                               << QStringList{"Défaut", "Nord", "nord"} << "nord" << 1 << "";
    QTest::newRow("name kept as typed, blanks included") << QStringList{"Défaut"} << " Est " << false
                                                         << QStringList{"Défaut", " Est "} << " Est " << 1 << "";
    // An empty answer is not the same as a cancelled dialog: the empty name joins the list, and
    // being the current name it designates the default set.
    QTest::newRow("empty name appended, default set current")
        << QStringList{"Défaut"} << "" << false << QStringList{"Défaut", ""} << "" << 1 << "";
    QTest::newRow("cancelled") << QStringList{"Défaut", "Nord"} << "" << true << QStringList{"Défaut", "Nord"}
                               << "" << 0 << "";
    // The store would make levels of them: refused, with a message.
    const QString slash = QStringLiteral("Le nom d'un jeu de favoris ne peut contenir ni « / » ni « \\ ».");
    // A set's favourites are stored under favoris followed by its name. Site/Nord would thus give
    // a group Nord inside favorisSite, as QSettings separates levels with a slash.
    QTest::newRow("slash refused") << QStringList{"Défaut"} << "Site/Nord" << false << QStringList{"Défaut"} << ""
                                   << 0 << slash;
    QTest::newRow("backslash refused") << QStringList{"Défaut"} << "Site\\Nord" << false << QStringList{"Défaut"}
                                       << "" << 0 << slash;
    // Names whose keys are the store's own: refused, with a message.
    const QString reserved = QStringLiteral("Le nom « %1 » est réservé : un jeu de favoris ne peut s'appeler ni "
                                            "« Default » ni « Défaut », ni commencer par « _group ».");
    // The prefix is compared without regard to case and at the start only, so _GROUPsud is refused
    // and Site_group accepted. Default and Défaut are compared with their case, which is why
    // default passes.
    QTest::newRow("_group and a set's name refused") << QStringList{"Défaut", "Nord"} << "_groupNord" << false
                                                     << QStringList{"Défaut", "Nord"} << "" << 0
                                                     << reserved.arg("_groupNord");
    QTest::newRow("_group alone refused") << QStringList{"Défaut"} << "_group" << false << QStringList{"Défaut"}
                                          << "" << 0 << reserved.arg("_group");
    QTest::newRow("_GROUP in capitals refused") << QStringList{"Défaut"} << "_GROUPsud" << false
                                                << QStringList{"Défaut"} << "" << 0 << reserved.arg("_GROUPsud");
    QTest::newRow("Default refused") << QStringList{"Défaut"} << "Default" << false << QStringList{"Défaut"} << ""
                                     << 0 << reserved.arg("Default");
    QTest::newRow("Défaut refused") << QStringList{"Défaut", "Nord"} << "Défaut" << false
                                    << QStringList{"Défaut", "Nord"} << "" << 0 << reserved.arg("Défaut");
    // Names compare as shown: combining accents make no other name.
    const QString decomposed_default = QStringLiteral("De\u0301faut");
    // The message shows the composed spelling, not the one typed: the name is composed first, then
    // checked and reported.
    QTest::newRow("Défaut typed with a combining accent refused")
        << QStringList{"Défaut", "Nord"} << decomposed_default << false << QStringList{"Défaut", "Nord"} << "" << 0
        << reserved.arg(QStringLiteral("D\u00E9faut"));
    QTest::newRow("a listed name typed with a combining accent changes nothing")
        << QStringList{"Défaut", "\u00C9lan"} << QStringLiteral("E\u0301lan") << false
        << QStringList{"Défaut", "\u00C9lan"} << "" << 0 << "";
    // Typed as nine characters, with e and its accent apart, the name is stored as eight. Kept as
    // typed, it would look the same as a composed Méridien but count as another set.
    QTest::newRow("a new name typed with a combining accent kept composed")
        << QStringList{"Défaut"} << QStringLiteral("Me\u0301ridien") << false
        << QStringList{"Défaut", "M\u00E9ridien"} << "M\u00E9ridien" << 1 << "";
    QTest::newRow("_group further in accepted") << QStringList{"Défaut"} << "Site_group" << false
                                                << QStringList{"Défaut", "Site_group"} << "Site_group" << 1 << "";
    QTest::newRow("default in lower case accepted") << QStringList{"Défaut"} << "default" << false
                                                    << QStringList{"Défaut", "default"} << "default" << 1 << "";
}

void tst_GlobalFavoritesManagement::create()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, typed);
    QFETCH(bool, cancelled);
    QFETCH(QStringList, names);
    QFETCH(QString, current);
    QFETCH(int, refreshes);
    QFETCH(QString, refusal);
    {
        // The inner block closes this object before the manager starts, so the state is passed on
        // through the store alone.
        Settings s{QString()};
        s.set_groupnames(stored);
    }
    ScriptedPrompt prompt;
    if (cancelled)
        prompt.cancel();
    else
        prompt.answer_text(typed);
    LogCapture log;
    GlobalFavoritesManagement manager;
    QSignalSpy refresh(&manager, &GlobalFavoritesManagement::refresh);
    manager.create_new_group();

    // One question for the name, and one more message when the name is refused.
    QCOMPARE(prompt.count(), refusal.isEmpty() ? 1 : 2);
    if (!refusal.isEmpty()) {
        const PromptQuestion said = prompt.last().message;
        QCOMPARE(said.icon, QMessageBox::Warning);
        QCOMPARE(said.title, QStringLiteral("Nouveau jeu de favoris"));
        QCOMPARE(said.text, refusal);
    }
    // The first question is always the input dialog, even when a refusal follows it; the message
    // is the last one.
    const PromptInputQuestion asked = prompt.questions().first().input;
    QCOMPARE(asked.title, QStringLiteral("Nouveau jeu de favoris"));
    QCOMPARE(asked.label, QStringLiteral("Nom du jeu de favoris"));
    QVERIFY(asked.text.isEmpty());
    QCOMPARE(asked.style_sheet, ZeTheme::dialog_stylesheet());
    // Logged for refused and cancelled requests as well, so the line records the attempt and not
    // its success.
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Global favorites management :: create new group")));

    Settings after{QString()};
    QCOMPARE(after.get_groupnames(), names);
    QCOMPARE(after.get_current_groupname(), current);
    QCOMPARE(refresh.count(), refreshes);
}

void tst_GlobalFavoritesManagement::remove_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("answer");      // empty: no question expected
    QTest::addColumn<QStringList>("names");   // stored list after
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<int>("refreshes");

    // Nord appears twice on purpose, to show that removal does not stop at the first match.
    const QStringList before{"Défaut", "Nord", "Sud", "Nord"};
    QTest::newRow("yes removes every occurrence, default set current")
        << "Nord" << "Oui" << QStringList{"Défaut", "Sud"} << "" << 1;
    QTest::newRow("no keeps the set") << "Nord" << "Non" << before << "Nord" << 0;
    // The empty name, Default and Défaut all stand for the default set, which cannot be removed:
    // the method returns before asking.
    QTest::newRow("default set: no question") << "" << "" << before << "" << 0;
    QTest::newRow("Default: no question") << "Default" << "" << before << "Default" << 0;
    QTest::newRow("Défaut: no question") << "Défaut" << "" << before << "Défaut" << 0;
    // The question is still asked and answered with Oui, but with no entry to remove, the current
    // name is left alone too and no refresh is sent.
    QTest::newRow("current not in the list: nothing written") << "Ouest" << "Oui" << before << "Ouest" << 0;
}

void tst_GlobalFavoritesManagement::remove()
{
    QFETCH(QString, current);
    QFETCH(QString, answer);
    QFETCH(QStringList, names);
    QFETCH(QString, currentAfter);
    QFETCH(int, refreshes);
    {
        Settings s{QString()};
        // Must stay equal to the list named before in remove_data(), which the rows without
        // removal expect to find unchanged.
        s.set_groupnames(QStringList{"Défaut", "Nord", "Sud", "Nord"});
        s.set_current_groupname(current);
    }
    ScriptedPrompt prompt;
    if (!answer.isEmpty())
        prompt.answer(answer);
    GlobalFavoritesManagement manager;
    QSignalSpy refresh(&manager, &GlobalFavoritesManagement::refresh);
    manager.remove_current_group();

    QCOMPARE(prompt.count(), answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty()) {
        const PromptQuestion q = prompt.last().message;
        QCOMPARE(q.title, QStringLiteral("Supprimer le jeu de favoris"));
        QCOMPARE(q.text, QStringLiteral("Supprimer le jeu « %1 » ?").arg(current));
        QCOMPARE(q.informative_text,
                 QStringLiteral("Les favoris qu'il contient ne seront plus accessibles depuis cette page."));
        QCOMPARE(q.buttons, (QStringList{"Oui", "Non"}));
        // Index 1 is Non, so confirming the dialog without choosing keeps the set.
        QCOMPARE(q.default_button, 1);
        QCOMPARE(q.style_sheet, ZeTheme::dialog_stylesheet());
        QVERIFY(prompt.mismatches().isEmpty());
    }
    Settings after{QString()};
    // Reads the stored value itself, since get_groupnames() may present the list differently, as
    // it does when Défaut is missing.
    QCOMPARE(after.store().value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(),
             names);
    QCOMPARE(after.get_current_groupname(), currentAfter);
    QCOMPARE(refresh.count(), refreshes);
}

void tst_GlobalFavoritesManagement::removedSetKeepsItsFavourites()
{
    {
        Settings s{QString()};
        s.set_groupnames(QStringList{"Défaut", "Nord"});
        // Has to come before add(), which stores the favourite in the current set, and it also
        // selects the set to be removed.
        s.set_current_groupname(QStringLiteral("Nord"));
    }
    const QString key = add(QStringLiteral("Dépôt"), QStringLiteral("https://10.0.0.9/"));
    QVERIFY(!key.isEmpty());
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    GlobalFavoritesManagement manager;
    manager.remove_current_group();

    // Once Nord is removed the default set is current, so Settings would no longer look there; the
    // group is opened directly instead.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"), QStringLiteral("ZeApp"));
    raw.beginGroup(QStringLiteral("favorisNord"));
    // Only the name leaves the list. The favourite keeps its key and its place, as the dialog's
    // wording about access suggests.
    QCOMPARE(raw.childGroups(), QStringList{key});
}

void tst_GlobalFavoritesManagement::select_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::newRow("named set") << "Nord" << "Nord";
    // Both display names are turned into the empty name before storing, so the default set has a
    // single stored form.
    QTest::newRow("Défaut is the default set") << "Défaut" << "";
    QTest::newRow("Default is the default set") << "Default" << "";
    QTest::newRow("empty is the default set") << "" << "";
}

void tst_GlobalFavoritesManagement::select()
{
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    {
        Settings s{QString()};
        // Starting from another set makes the empty result meaningful: it can only come from a
        // write.
        s.set_current_groupname(QStringLiteral("Sud"));
    }
    LogCapture log;
    GlobalFavoritesManagement manager;
    QSignalSpy refresh(&manager, &GlobalFavoritesManagement::refresh);
    manager.set_selected_group(chosen);
    QCOMPARE(Settings{QString()}.get_current_groupname(), stored);
    QCOMPARE(refresh.count(), 1);
    // The log gives the name as chosen, even where the stored one is empty.
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Global favorites management :: set selected group : ") + chosen));
}

void tst_GlobalFavoritesManagement::moveFavouriteToAnotherSet()
{
    // The current set is the default one here, and the favourite is given a group so that its fate
    // can be checked after the move.
    const QString key = add(QStringLiteral("Dépôt"), QStringLiteral("https://10.0.0.9/"), QStringLiteral("G"));
    LogCapture log;
    GlobalFavoritesManagement manager;
    QSignalSpy refresh(&manager, &GlobalFavoritesManagement::refresh);
    manager.set_favorite_to_group(key, QStringLiteral("Nord"));
    QCOMPARE(refresh.count(), 1);
    // The two blanks after from surround the empty name of the default set.
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Global favorites management :: move favorite from  to Nord")));

    // A move, not a copy: the set the favourite came from must be empty afterwards.
    QVERIFY(Settings{QString()}.get_favoris_list().isEmpty());
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"), QStringLiteral("ZeApp"));
    raw.beginGroup(QStringLiteral("favorisNord"));
    const QStringList moved = raw.childGroups();
    QCOMPARE(moved.size(), 1);
    // The part before the first dash may change with the move; the rest must be kept. For a key
    // a-b-c, section() gives b-c.
    QVERIFY(moved.first().endsWith(key.section(QLatin1Char('-'), 1)));
    // The group G belongs to the former set, so the moved favourite arrives without one.
    QVERIFY(!raw.contains(moved.first() + QStringLiteral("/serv_group")));
}

QTEST_MAIN(tst_GlobalFavoritesManagement)
#include "tst_GlobalFavoritesManagement.moc"
