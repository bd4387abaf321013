#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "app/StoreThread.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// The settings store: favourites sets, server scopes and their migration,
// and the window, banner, proxy, renderer and workspace keys.
class tst_Settings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreReadsDefaultsAndWritesNothing();
    void setNames_data();
    void setNames();
    void objectKeepsTheSetOfItsConstruction();
    void reservedSetsRenamedInTheStore_data();
    void reservedSetsRenamedInTheStore();
    void findServerScopedKey_data();
    void findServerScopedKey();
    void migrateServerScoped_data();
    void migrateServerScoped();
    void windowGeometryPersists();
    void bannerDefaults();
    void bannerValuesPersistUnderNestedScopeGroups();
    void bannerCameraIdTextReadsAsInteger_data();
    void bannerCameraIdTextReadsAsInteger();
    void proxyRendererWorkspacePersist();
    void renderHint_data();
    void renderHint();
    void renderHintWriteCreatesDataFolder();
    void changesAreCountedByWhatTheyTouch_data();
    void changesAreCountedByWhatTheyTouch();
    void smallStoreIsWrittenWhenItsOperationEnds();
    void writesReachTheFileFromTheStoreThread();

private:
    static QSettings* raw();
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(msg); }
};

QStringList tst_Settings::s_log;

namespace {
const QString kScope = QStringLiteral("https://10.0.0.5:443-admin");

// Every key below a group with its value as text.
QMap<QString, QString> keys_below(QSettings& s, const QString& group)
{
    QMap<QString, QString> out;
    s.beginGroup(group);
    for (const QString& k : s.allKeys())
        out.insert(k, s.value(k).toString());
    s.endGroup();
    return out;
}
} // namespace

QSettings* tst_Settings::raw()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"),
                         QStringLiteral("ZeApp"));
}

void tst_Settings::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
}

void tst_Settings::init()
{
    std::unique_ptr<QSettings> s(raw());
    s->clear();
    s->sync();
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_Settings::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_Settings::emptyStoreReadsDefaultsAndWritesNothing()
{
    {
        Settings s;
        QCOMPARE(s.get_current_groupname(), QString());
        QCOMPARE(s.get_groupnames(), QStringList{QStringLiteral("Défaut")});
        QCOMPARE(s.get_set_name(), QString());
        QCOMPARE(s.favoris_group(), QStringLiteral("favoris"));
        QCOMPARE(s.favoris_groups_group(), QStringLiteral("favoris_group"));
    }
    std::unique_ptr<QSettings> check(raw());
    QVERIFY(check->allKeys().isEmpty());
}

void tst_Settings::setNames_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("read");
    const QString def = QStringLiteral("Défaut");
    QTest::newRow("only Nord") << QStringList{"Nord"} << QStringList{def, "Nord"};
    QTest::newRow("Nord then default") << QStringList{"Nord", def} << QStringList{"Nord", def};
    QTest::newRow("default first") << QStringList{def, "Sud"} << QStringList{def, "Sud"};
    QTest::newRow("case differs") << QStringList{"défaut"} << QStringList{def, "défaut"};
}

void tst_Settings::setNames()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, read);
    {
        Settings s;
        s.set_groupnames(stored);
    }
    Settings s;
    QCOMPARE(s.get_groupnames(), read);
    std::unique_ptr<QSettings> check(raw());
    QCOMPARE(check->value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(), stored);
}

void tst_Settings::objectKeepsTheSetOfItsConstruction()
{
    Settings before;
    {
        Settings switcher;
        switcher.set_current_groupname(QStringLiteral("Nord"));
    }
    Settings after;
    QCOMPARE(after.get_set_name(), QStringLiteral("Nord"));
    QCOMPARE(after.favoris_group(), QStringLiteral("favorisNord"));
    QCOMPARE(after.favoris_groups_group(), QStringLiteral("favoris_groupNord"));
    QCOMPARE(before.favoris_group(), QStringLiteral("favoris"));

    after.store().setValue(after.favoris_group() + QStringLiteral("/K1/0"), 7);
    before.store().setValue(before.favoris_group() + QStringLiteral("/K2/0"), 8);
    after.sync();
    before.sync();
    std::unique_ptr<QSettings> check(raw());
    QCOMPARE(check->value(QStringLiteral("favorisNord/K1/0")).toInt(), 7);
    QCOMPARE(check->value(QStringLiteral("favoris/K2/0")).toInt(), 8);
}

void tst_Settings::findServerScopedKey_data()
{
    QTest::addColumn<QStringList>("bannerScopes");
    QTest::addColumn<QStringList>("workspaceScopes");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("loggedCount");  // -1: no log line

    QTest::newRow("one scope") << QStringList{kScope} << QStringList{} << "10.0.0.5" << "admin" << kScope << -1;
    QTest::newRow("host ignores case") << QStringList{"http://server:80-bob"} << QStringList{} << "SERVER" << "bob"
                                       << "http://server:80-bob" << -1;
    QTest::newRow("login is exact") << QStringList{kScope} << QStringList{} << "10.0.0.5" << "Admin" << QString() << 0;
    QTest::newRow("protocol differs") << QStringList{kScope, "http://10.0.0.5:443-admin"} << QStringList{}
                                      << "10.0.0.5" << "admin" << QString() << 2;
    QTest::newRow("port differs") << QStringList{kScope, "https://10.0.0.5:8443-admin"} << QStringList{}
                                  << "10.0.0.5" << "admin" << QString() << 2;
    QTest::newRow("other host ignored") << QStringList{kScope, "https://10.0.0.50:443-admin"} << QStringList{}
                                        << "10.0.0.5" << "admin" << kScope << -1;
    QTest::newRow("workspace only") << QStringList{} << QStringList{kScope} << "10.0.0.5" << "admin" << QString() << 0;
    QTest::newRow("empty host") << QStringList{kScope} << QStringList{} << "" << "admin" << QString() << -1;
    QTest::newRow("empty login") << QStringList{kScope} << QStringList{} << "10.0.0.5" << "" << QString() << -1;
}

void tst_Settings::findServerScopedKey()
{
    QFETCH(QStringList, bannerScopes);
    QFETCH(QStringList, workspaceScopes);
    QFETCH(QString, host);
    QFETCH(QString, login);
    QFETCH(QString, expected);
    QFETCH(int, loggedCount);
    {
        Settings s;
        for (const QString& scope : bannerScopes)
            s.set_bandeau_options(scope, 3, 0, 1, 1, 1, 0);
        for (const QString& scope : workspaceScopes)
            s.set_workspace_autoload(scope, 1);
    }
    Settings s;
    s_log.clear();
    QCOMPARE(s.find_server_scoped_key(host, login), expected);
    if (loggedCount < 0) {
        QVERIFY(s_log.filter(QStringLiteral("find server scoped key")).isEmpty());
    } else {
        QCOMPARE(s_log.filter(QStringLiteral("find server scoped key")).size(), 1);
        QVERIFY(s_log.filter(QStringLiteral("[INFO] Settings :: find server scoped key :: ")
                             + QString::number(loggedCount) + QStringLiteral(" candidat(s), aucune reprise"))
                    .size() == 1);
    }
}

void tst_Settings::migrateServerScoped_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("fromBanner");
    QTest::addColumn<bool>("fromWorkspace");
    QTest::addColumn<bool>("toBanner");
    QTest::addColumn<bool>("toWorkspace");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("bannerCopied");
    QTest::addColumn<bool>("workspaceCopied");

    const QString to = QStringLiteral("https://srv.example:443-admin");
    QTest::newRow("equal scopes") << kScope << kScope << true << true << false << false << false << false << false;
    QTest::newRow("empty source") << QString() << to << true << true << false << false << false << false << false;
    QTest::newRow("empty destination") << kScope << QString() << true << true << false << false << false << false
                                       << false;
    QTest::newRow("both copied") << kScope << to << true << true << false << false << true << true << true;
    QTest::newRow("banner only, workspace refused") << kScope << to << true << true << false << true << true << true
                                                    << false;
    QTest::newRow("destination banner configured") << kScope << to << true << false << true << false << false
                                                   << false << false;
    QTest::newRow("nothing stored") << kScope << to << false << false << false << false << false << false << false;
}

void tst_Settings::migrateServerScoped()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, fromBanner);
    QFETCH(bool, fromWorkspace);
    QFETCH(bool, toBanner);
    QFETCH(bool, toWorkspace);
    QFETCH(bool, result);
    QFETCH(bool, bannerCopied);
    QFETCH(bool, workspaceCopied);
    {
        Settings s;
        if (fromBanner) {
            s.set_bandeau_options(kScope, 4, 1, 2, 0, 0, 1);
            s.set_bandeau_camera(kScope, 2, QStringLiteral("Entrée"), QStringLiteral("42"), 3);
            s.set_bandeau_geometry(kScope, 10, 20, 300, 200);
        }
        if (fromWorkspace)
            s.set_workspace_autoload(kScope, 1);
        if (toBanner && !to.isEmpty())
            s.set_bandeau_timestamp(to, 1);
        if (toWorkspace && !to.isEmpty())
            s.set_workspace_autoload(to, 0);
    }
    Settings s;
    s_log.clear();
    QCOMPARE(s.migrate_server_scoped(from, to), result);

    Settings check;
    const QString dest = to.isEmpty() ? QStringLiteral("none://x:1-y") : to;
    if (bannerCopied) {
        QCOMPARE(check.get_bandeau_ActiveCams(dest), 4);
        QCOMPARE(check.get_bandeau_orientation(dest), 1);
        QCOMPARE(check.get_bandeau_top(dest), 0);
        QCOMPARE(check.get_bandeau_camera(dest, 2), 42);
        QCOMPARE(check.get_bandeau_camera_index(dest, 2), 3);
        QCOMPARE(check.get_bandeau_geometry(dest), QRect(10, 20, 300, 200));
        QVERIFY(!s_log.filter(QStringLiteral("[INFO] Settings :: migrate server scoped :: bandeau :: 13 clés reprises")).isEmpty());
    } else if (!toBanner && dest != kScope) {
        QCOMPARE(check.get_bandeau_ActiveCams(dest), 0);
    }
    if (workspaceCopied) {
        QCOMPARE(check.get_workspace_autoload(dest), 1);
        QVERIFY(!s_log.filter(QStringLiteral("[INFO] Settings :: migrate server scoped :: workspace :: 1 clés reprises")).isEmpty());
    } else if (toWorkspace) {
        QCOMPARE(check.get_workspace_autoload(dest), 0);
        QVERIFY(!s_log.filter(QStringLiteral(
                                  "[INFO] Settings :: migrate server scoped :: workspace :: destination déjà configurée, reprise ignorée"))
                     .isEmpty());
    }
    // The source keeps its keys: the migration copies.
    if (fromBanner)
        QCOMPARE(check.get_bandeau_ActiveCams(kScope), 4);
    if (fromWorkspace)
        QCOMPARE(check.get_workspace_autoload(kScope), 1);
}

void tst_Settings::reservedSetsRenamedInTheStore_data()
{
    // A store of an earlier version, which took any set name. Each reserved
    // set holds the favourite 3-r-x and the group Quai; Nord and the default
    // set each hold the group Paris (under id 0) and a favourite.
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("listAfter");
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<QString>("reserved");  // the set renamed, empty: none
    QTest::addColumn<QString>("renamed");
    QTest::newRow("_groupNord beside Nord's groups")
        << QStringList{"Défaut", "Nord", "_groupNord"} << "_groupNord"
        << QStringList{"Défaut", "Nord", "groupNord (importé)"} << "groupNord (importé)" << "_groupNord"
        << "groupNord (importé)";
    QTest::newRow("_group beside the default set's groups")
        << QStringList{"Défaut", "_group"} << "" << QStringList{"Défaut", "group (importé)"} << "" << "_group"
        << "group (importé)";
    QTest::newRow("the new name already taken")
        << QStringList{"Défaut", "_GROUPNord", "GROUPNord (importé)"} << "Nord"
        << QStringList{"Défaut", "GROUPNord (importé 2)", "GROUPNord (importé)"} << "Nord" << "_GROUPNord"
        << "GROUPNord (importé 2)";
    QTest::newRow("Default") << QStringList{"Défaut", "Default"} << "Default"
                             << QStringList{"Défaut", "Default (importé)"} << "Default (importé)" << "Default"
                             << "Default (importé)";
    QTest::newRow("no reserved name") << QStringList{"Défaut", "Nord"} << "Nord" << QStringList{"Défaut", "Nord"}
                                      << "Nord" << "" << "";
}

void tst_Settings::reservedSetsRenamedInTheStore()
{
    QFETCH(QStringList, list);
    QFETCH(QString, current);
    QFETCH(QStringList, listAfter);
    QFETCH(QString, currentAfter);
    QFETCH(QString, reserved);
    QFETCH(QString, renamed);
    std::unique_ptr<QSettings> s(raw());
    s->setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), list);
    s->setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), current);
    for (const QString& set : {QString(), QStringLiteral("Nord")}) {
        s->setValue(QStringLiteral("favoris") + set + QStringLiteral("/0-own-x/0"), 0);
        s->setValue(QStringLiteral("favoris") + set + QStringLiteral("/0-own-x/serv_group"), QStringLiteral("Paris"));
        s->setValue(QStringLiteral("favoris_group") + set + QStringLiteral("/0/group_name"), QStringLiteral("Paris"));
    }
    if (!reserved.isEmpty()) {
        s->setValue(QStringLiteral("favoris") + reserved + QStringLiteral("/3-r-x/0"), 3);
        s->setValue(QStringLiteral("favoris") + reserved + QStringLiteral("/3-r-x/serv_group"), QStringLiteral("Quai"));
        s->setValue(QStringLiteral("favoris_group") + reserved + QStringLiteral("/0/group_name"), QStringLiteral("Quai"));
    }
    s->sync();
    const QMap<QString, QString> before = keys_below(*s, QString());
    s.reset();

    const QHash<QString, QString> renames = Settings::rename_reserved_sets();
    QCOMPARE(renames.size(), reserved.isEmpty() ? 0 : 1);
    s.reset(raw());
    QCOMPARE(s->value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(), listAfter);
    QCOMPARE(s->value(QStringLiteral("global_favorites/global_favorites_current_groupname")).toString(), currentAfter);
    if (reserved.isEmpty()) {
        QCOMPARE(keys_below(*s, QString()), before);
        return;
    }
    QCOMPARE(renames.value(reserved), renamed);
    // The set and its group under the new name, and nothing of it left.
    QCOMPARE(keys_below(*s, QStringLiteral("favoris") + renamed),
             (QMap<QString, QString>{{"3-r-x/0", "3"}, {"3-r-x/serv_group", "Quai"}}));
    QCOMPARE(keys_below(*s, QStringLiteral("favoris_group") + renamed),
             (QMap<QString, QString>{{"0/group_name", "Quai"}}));
    QVERIFY(keys_below(*s, QStringLiteral("favoris_group") + reserved).isEmpty());
    // The other sets keep their favourites and only their own groups.
    for (const QString& set : {QString(), QStringLiteral("Nord")}) {
        QCOMPARE(keys_below(*s, QStringLiteral("favoris") + set),
                 (QMap<QString, QString>{{"0-own-x/0", "0"}, {"0-own-x/serv_group", "Paris"}}));
    }
    Settings nord(QStringLiteral("Nord"));
    QCOMPARE(nord.get_favoris_group_names(), QStringList{"Paris"});
    s->setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), QString());
    s->sync();
    QCOMPARE(Settings().get_favoris_group_names(), QStringList{"Paris"});
    QVERIFY(s_log.contains(QStringLiteral("\"[WARN] Settings :: rename reserved sets :: nom de jeu réservé, renommé :: ")
                           + reserved + QStringLiteral(" -> ") + renamed + QStringLiteral("\"")));
}

void tst_Settings::windowGeometryPersists()
{
    {
        Settings s;
        QCOMPARE(s.get_window_geometry(), QRect(0, 0, -1, -1));
        QCOMPARE(s.get_window_geometry().width(), -1);
        QCOMPARE(s.get_window_geometry().height(), -1);
        QCOMPARE(s.get_window_maximized(), true);
        s.set_window_geometry(15, 25, 1280, 720, false);
    }
    Settings s;
    QCOMPARE(s.get_window_geometry(), QRect(15, 25, 1280, 720));
    QCOMPARE(s.get_window_maximized(), false);
    std::unique_ptr<QSettings> check(raw());
    QCOMPARE(check->value(QStringLiteral("geometry/width")).toInt(), 1280);
    QCOMPARE(check->value(QStringLiteral("geometry/maximized")).toBool(), false);
}

void tst_Settings::bannerDefaults()
{
    Settings s;
    QCOMPARE(s.get_bandeau_camera(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_camera_index(kScope, 0), 0);
    QCOMPARE(s.get_bandeau_cell_row(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_col(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_row_span(kScope, 0), 1);
    QCOMPARE(s.get_bandeau_cell_col_span(kScope, 0), 1);
    QCOMPARE(s.get_bandeau_camera_quality(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_timestamp(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_aspect(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_motion(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_cell_overlay(kScope, 0), -1);
    QCOMPARE(s.get_bandeau_top(kScope), 1);
    QCOMPARE(s.get_bandeau_overlay(kScope), 1);
    QCOMPARE(s.get_bandeau_qualite(kScope), 0);
    QCOMPARE(s.get_bandeau_geometry(kScope).width(), -1);
    QCOMPARE(s.get_bandeau_geometry(kScope).height(), -1);
}

void tst_Settings::bannerValuesPersistUnderNestedScopeGroups()
{
    {
        Settings s;
        s.set_bandeau_options(kScope, 6, 1, 2, 0, 0, 1);
        s.set_bandeau_timestamp(kScope, 1);
        s.set_bandeau_aspect(kScope, 2);
        s.set_bandeau_autolaunch(kScope, 1);
        s.set_bandeau_grid(kScope, 3, 4);
        s.set_bandeau_cell(kScope, 1, 2, 3, 1, 2, 4, 1, 0, 1, 0);
        s.set_bandeau_geometry(kScope, -1, -1, -1, -1);
    }
    std::unique_ptr<QSettings> check(raw());
    check->beginGroup(QStringLiteral("bandeau"));
    QCOMPARE(check->childGroups(), QStringList{QStringLiteral("https:")});
    check->beginGroup(QStringLiteral("https:"));
    QCOMPARE(check->childGroups(), QStringList{QStringLiteral("10.0.0.5:443-admin")});
    QCOMPARE(check->value(QStringLiteral("10.0.0.5:443-admin/visu_bandeau/bandeau_top")).toInt(), 0);
    check.reset();

    Settings s;
    QCOMPARE(s.get_bandeau_ActiveCams(kScope), 6);
    QVERIFY(!s_log.filter(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + kScope).isEmpty());
    QCOMPARE(s.get_bandeau_orientation(kScope), 1);
    QCOMPARE(s.get_bandeau_qualite(kScope), 2);
    QCOMPARE(s.get_bandeau_top(kScope), 0);
    QCOMPARE(s.get_bandeau_overlay(kScope), 0);
    QCOMPARE(s.get_bandeau_motion(kScope), 1);
    QCOMPARE(s.get_bandeau_timestamp(kScope), 1);
    QCOMPARE(s.get_bandeau_aspect(kScope), 2);
    QCOMPARE(s.get_bandeau_autolaunch(kScope), 1);
    QCOMPARE(s.get_bandeau_grid_rows(kScope), 3);
    QCOMPARE(s.get_bandeau_grid_cols(kScope), 4);
    QCOMPARE(s.get_bandeau_cell_row(kScope, 1), 2);
    QCOMPARE(s.get_bandeau_cell_col(kScope, 1), 3);
    QCOMPARE(s.get_bandeau_cell_row_span(kScope, 1), 1);
    QCOMPARE(s.get_bandeau_cell_col_span(kScope, 1), 2);
    QCOMPARE(s.get_bandeau_camera_quality(kScope, 1), 4);
    QCOMPARE(s.get_bandeau_cell_timestamp(kScope, 1), 1);
    QCOMPARE(s.get_bandeau_cell_aspect(kScope, 1), 0);
    QCOMPARE(s.get_bandeau_cell_motion(kScope, 1), 1);
    QCOMPARE(s.get_bandeau_cell_overlay(kScope, 1), 0);
    QCOMPARE(s.get_bandeau_geometry(kScope), QRect(-1, -1, -1, -1));
    // Another scope of the same server sees none of it.
    QCOMPARE(s.get_bandeau_ActiveCams(QStringLiteral("https://10.0.0.5:443-guest")), 0);
}

void tst_Settings::bannerCameraIdTextReadsAsInteger_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("read");
    QTest::newRow("number text") << QStringLiteral("12") << 12;
    QTest::newRow("not a number") << QStringLiteral("cam") << 0;
}

void tst_Settings::bannerCameraIdTextReadsAsInteger()
{
    QFETCH(QString, stored);
    QFETCH(int, read);
    {
        Settings s;
        s.set_bandeau_camera(kScope, 0, QStringLiteral("Parking"), stored, 5);
    }
    Settings s;
    QCOMPARE(s.get_bandeau_camera(kScope, 0), read);
    QCOMPARE(s.get_bandeau_camera_index(kScope, 0), 5);
    QCOMPARE(s.store().value(QStringLiteral("bandeau/") + kScope + QStringLiteral("/visu_bandeau/camera0/bandeau_camera_name")).toString(),
             QStringLiteral("Parking"));
}

void tst_Settings::proxyRendererWorkspacePersist()
{
    {
        Settings s;
        QCOMPARE(s.get_use_system_proxy(), false);
        QCOMPARE(s.get_hardware_decoder(), QString());
        QCOMPARE(s.get_workspace_autoload(kScope), 0);
        s.set_use_system_proxy(true);
        s.set_hardware_decoder(QStringLiteral("Software"));
        s.set_workspace_autoload(kScope, 1);
    }
    Settings s;
    QCOMPARE(s.get_use_system_proxy(), true);
    QCOMPARE(s.get_hardware_decoder(), QStringLiteral("Software"));
    QCOMPARE(s.get_workspace_autoload(kScope), 1);
    std::unique_ptr<QSettings> check(raw());
    QCOMPARE(check->value(QStringLiteral("network_proxy/use_system_proxy")).toBool(), true);
    QCOMPARE(check->value(QStringLiteral("hardware_decode/hardware_decoder")).toString(), QStringLiteral("Software"));
    QCOMPARE(check->value(QStringLiteral("workspace/https:/10.0.0.5:443-admin/workspace_autoload")).toInt(), 1);
}

void tst_Settings::renderHint_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read");
    QTest::newRow("blanks and line end") << QByteArray("  OpenGL \n") << QStringLiteral("OpenGL");
    QTest::newRow("menu text") << QByteArray("Automatique (syst\xc3\xa8me)") << QStringLiteral("Automatique (système)");
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_Settings::renderHint()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    QCOMPARE(Settings::render_hint_path(), QDir::homePath() + QStringLiteral("/.Ostrel/render_backend.conf"));
    QFile::remove(Settings::render_hint_path());
    QCOMPARE(Settings::read_render_hint(), QString());
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.Ostrel")));
    {
        QFile f(Settings::render_hint_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QCOMPARE(Settings::read_render_hint(), read);

    Settings::write_render_hint(QStringLiteral("Software"));
    QFile f(Settings::render_hint_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Software"));  // no line end, no byte-order mark
}

void tst_Settings::renderHintWriteCreatesDataFolder()
{
    QDir(QDir::homePath() + QStringLiteral("/.Ostrel")).removeRecursively();
    Settings::write_render_hint(QStringLiteral("OpenGL"));
    QCOMPARE(Settings::read_render_hint(), QStringLiteral("OpenGL"));
}

void tst_Settings::changesAreCountedByWhatTheyTouch_data()
{
    // A page that read the favourites reads the group records alone again
    // after a change that cannot touch a favourite.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("favourites");
    QTest::newRow("a group created") << "add group" << false;
    QTest::newRow("a group coloured") << "colour" << false;
    QTest::newRow("a group folded") << "collapse" << false;
    QTest::newRow("a group removed") << "remove group" << false;
    QTest::newRow("the window's place") << "geometry" << false;
    QTest::newRow("a favourite's label") << "label" << true;
    QTest::newRow("a favourite moved into a group") << "move" << true;
    QTest::newRow("a favourite moved to another set") << "to set" << true;
    QTest::newRow("positions repaired") << "patch" << true;
    QTest::newRow("written through the handle") << "raw" << true;
}

void tst_Settings::changesAreCountedByWhatTheyTouch()
{
    QFETCH(QString, change);
    QFETCH(bool, favourites);
    {
        Settings s;
        s.set_favoris(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("https://a/"),
                      QString());
        s.add_favoris_group(QStringLiteral("Nord"));
    }
    const QString key = Settings().get_favoris_list().value(0);
    QVERIFY(!key.isEmpty());
    const quint64 whole = Settings::store_generation();
    const quint64 before = StoreThread::favourites_generation();
    Settings s;
    if (change == QLatin1String("add group"))
        s.add_favoris_group(QStringLiteral("Sud"));
    else if (change == QLatin1String("colour"))
        s.set_group_color(s.get_favoris_group_key(QStringLiteral("Nord")), QStringLiteral("#00112233"));
    else if (change == QLatin1String("collapse"))
        s.set_group_collapsed(s.get_favoris_group_key(QStringLiteral("Nord")), true);
    else if (change == QLatin1String("remove group"))
        s.remove_favoris_group(QStringLiteral("Nord"));
    else if (change == QLatin1String("geometry"))
        s.set_window_geometry(1, 2, 3, 4, false);
    else if (change == QLatin1String("label"))
        s.set_favoris_label(key, QStringLiteral("B"));
    else if (change == QLatin1String("move"))
        s.add_favoris_to_group(key, QStringLiteral("Nord"), 0);
    else if (change == QLatin1String("to set"))
        s.move_favoris_to_set(key, QStringLiteral("Autre"));
    else if (change == QLatin1String("patch"))
        s.patch_group_positions(QString());
    else {
        s.store().setValue(s.favoris_group() + QLatin1Char('/') + key + QStringLiteral("/2"), QStringLiteral("x"));
        s.sync();
    }
    QVERIFY(Settings::store_generation() > whole);
    QCOMPARE(StoreThread::favourites_generation() > before, favourites);
}

void tst_Settings::smallStoreIsWrittenWhenItsOperationEnds()
{
    // A store of a few favourites is in its file as soon as the operation
    // that changed it ends, as before: a program started then reads it.
    const QString path = QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).fileName();
    auto on_disk = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    Settings().set_hardware_decoder(QStringLiteral("Software"));
    QVERIFY(on_disk().contains("hardware_decoder=Software"));
    {
        Settings s;
        s.set_use_system_proxy(true);
        s.set_hardware_decoder(QStringLiteral("OpenGL"));
    }
    QVERIFY(on_disk().contains("hardware_decoder=OpenGL"));
    QVERIFY(on_disk().contains("use_system_proxy=true"));
}

void tst_Settings::writesReachTheFileFromTheStoreThread()
{
    // On the GUI thread a change of a large store is in the file soon
    // after, written by the store thread once the GUI thread is done with
    // its event (every store is large here).
    StoreThread::set_inline_write_limit_for_tests(0);
    const QString path = QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).fileName();
    auto on_disk = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QSignalSpy flushed(StoreThread::instance(), &StoreThread::flushed);
    Settings().set_hardware_decoder(QStringLiteral("Software"));
    QVERIFY(!on_disk().contains("hardware_decoder=Software"));  // not during the event
    QVERIFY(flushed.wait(10000));
    QVERIFY(on_disk().contains("hardware_decoder=Software"));
    // And read back by a new handle of the process, and after the end.
    QCOMPARE(Settings().get_hardware_decoder(), QStringLiteral("Software"));
    Settings().set_hardware_decoder(QStringLiteral("OpenGL"));
    Settings::write_store_now();
    StoreThread::set_inline_write_limit_for_tests(-1);
    QVERIFY(on_disk().contains("hardware_decoder=OpenGL"));
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_Settings.moc"
