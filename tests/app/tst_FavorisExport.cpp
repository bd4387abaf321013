#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/Settings.h"
#include "app/StoreThread.h"
#include "app/StringScrambler.h"
#include "net/GlobalFavoritesManagement.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

// Favourites export files (".zefav"): the three exports, the proposed file
// name, and what an import may and may not write into the store.
class tst_FavorisExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setKeyOfDisplayName_data();
    void setKeyOfDisplayName();
    void proposedFile_data();
    void proposedFile();
    void exportOneSet_data();
    void exportOneSet();
    void exportAllSets();
    void exportOneGroup_data();
    void exportOneGroup();
    void exportCancelledWritesNothing();
    void exportIntoAFileThatHoldsGroups();
    void importNamedSetAddsAndSelectsIt();
    void importMergesFieldByField();
    void importAllSetsAddsTheirSets();
    void importOneGroupLandsInTheDefaultSet();
    void importIgnoresEveryOtherKey();
    void importCancelledChangesNothing();
    void importRenamesReservedSetNames_data();
    void importRenamesReservedSetNames();
    void importRefusesFilesThatWouldHideTheSets_data();
    void importRefusesFilesThatWouldHideTheSets();
    void importKeepsTheCurrentSetListed();
    void importNeverHidesTheUsersSets();
    void importedListsAreBounded_data();
    void importedListsAreBounded();
    void importComposesSetNames_data();
    void importComposesSetNames();
    void storedSetNamesAreComposed();
    void storeReadDuringAnImportIsWhole();
    void manyGroupRecordsComeInWhole();
    void mixedStoreSurvivesExportAndImport_data();
    void mixedStoreSurvivesExportAndImport();
    void favouritesSurviveExportWipeAndImport_data();
    void favouritesSurviveExportWipeAndImport();

private:
    static std::unique_ptr<QSettings> raw();
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(LogCapture::unquote(msg)); }
    QString m_dir;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

QStringList tst_FavorisExport::s_log;

namespace {
constexpr quint64 kDefaultFavorisKey = 0x2c6e94b1d0735fa9ULL;
QString scr(const QString& text) { return StringScrambler(kDefaultFavorisKey).encrypt_to_string(text); }
QString unscr(const QString& text) { return StringScrambler(kDefaultFavorisKey).decrypt_to_string(text); }

const QString kPassword = QStringLiteral("n0rd-secret");

void fav(QSettings& s, const QString& set, const QString& key, int id, const QString& label, const QString& group,
         int position)
{
    const QString base = set + QLatin1Char('/') + key + QLatin1Char('/');
    s.setValue(base + "0", id);
    s.setValue(base + "1", scr(QStringLiteral("login")));
    s.setValue(base + "2", scr(label));
    s.setValue(base + "3", scr(key.section('-', 1, 1)));
    s.setValue(base + "4", scr(QStringLiteral("https://") + key.section('-', 1, 1) + QStringLiteral("/")));
    if (!group.isEmpty())
        s.setValue(base + "serv_group", group);
    s.setValue(base + "serv_group_position", position);
}

// Every key below a group (all of the store for an empty group), with its value as text.
std::map<QString, QString> below(QSettings& s, const QString& group)
{
    std::map<QString, QString> out;
    s.beginGroup(group);
    for (const QString& k : s.allKeys()) {
        const QVariant v = s.value(k);
        out[k] = v.metaType().id() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char('|')) : v.toString();
    }
    s.endGroup();
    return out;
}

QStringList sorted_groups(QSettings& s)
{
    QStringList g = s.childGroups();
    g.sort();
    return g;
}

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

std::unique_ptr<QSettings> tst_FavorisExport::raw()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"),
                                       QStringLiteral("ZeApp"));
}

void tst_FavorisExport::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
}

void tst_FavorisExport::init()
{
    auto s = raw();
    s->clear();
    // Three sets; the default one has the groups Paris and Paris 2.
    s->setValue("global_favorites/global_favorites_groupnames", QStringList{"Défaut", "Nord", "Mon Défaut"});
    s->setValue("global_favorites/global_favorites_current_groupname", QStringLiteral("Nord"));
    fav(*s, "favoris", "0-a-x", 0, "A", "Paris", 0);
    fav(*s, "favoris", "1-b-x", 1, "B", "Paris 2", 0);
    fav(*s, "favoris", "2-c-x", 2, "C", "", 0);
    s->setValue("favoris/0-a-x/serv_ssl_expiration_date", QStringLiteral("20300101000000 aa"));
    s->setValue("favoris_group/0/group_name", QStringLiteral("Paris"));
    s->setValue("favoris_group/0/group_color", QStringLiteral("#00ff0000"));
    s->setValue("favoris_group/0/group_collapsed", true);
    s->setValue("favoris_group/1/group_name", QStringLiteral("Paris 2"));
    fav(*s, "favorisNord", "0-n-y", 0, "N", "Paris", 0);
    s->setValue("favorisNord/0-n-y/5", scr(kPassword));
    s->setValue("favoris_groupNord/0/group_name", QStringLiteral("Paris"));
    fav(*s, "favorisMon Défaut", "0-m-z", 0, "M", "", 0);
    s->setValue("geometry/width", 1280);
    s->setValue("bandeau/https:/10.0.0.5:443-admin/visu_bandeau/bandeau_top", 0);
    s->sync();
    secret_reload();
    m_tmp = std::make_unique<QTemporaryDir>();
    m_dir = m_tmp->path() + QLatin1Char('/');
    QDir(QDir::homePath() + QStringLiteral("/Downloads")).removeRecursively();
    QDir(QDir::homePath() + QStringLiteral("/Téléchargements")).removeRecursively();
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_FavorisExport::cleanup()
{
    qInstallMessageHandler(nullptr);
    m_tmp.reset();
}

void tst_FavorisExport::setKeyOfDisplayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("default set") << "Défaut" << "";
    QTest::newRow("all sets") << "Tous les groupes" << "all";
    QTest::newRow("a set named all is all sets") << "all" << "all";
    QTest::newRow("Mon Défaut is its own set") << "Mon Défaut" << "Mon Défaut";
    QTest::newRow("case matters") << "défaut" << "défaut";
}

void tst_FavorisExport::setKeyOfDisplayName()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    QCOMPARE(Settings::favoris_group_key(name), key);
}

void tst_FavorisExport::proposedFile_data()
{
    QTest::addColumn<QStringList>("folders");  // made in the home folder
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("expected");     // relative to the home folder
    const QString t = QStringLiteral("20240305140709042");
    QTest::newRow("default set, no download folder") << QStringList{} << "" << "" << "/favoris_export_" + t + ".zefav";
    QTest::newRow("all sets in Downloads") << QStringList{"Downloads", "Téléchargements"} << "all" << ""
                                           << "/Downloads/favoris_export_all_" + t + ".zefav";
    QTest::newRow("group of a set in Téléchargements") << QStringList{"Téléchargements"} << "Nord" << "Paris"
                                                       << "/Téléchargements/favoris_export_Nord_" + t + "_Paris.zefav";
    QTest::newRow("names stay in the folder") << QStringList{} << "a/b" << "../c" << "/favoris_export_a_b_" + t
                                                                                        + "_.._c.zefav";
}

void tst_FavorisExport::proposedFile()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, key);
    QFETCH(QString, group);
    QFETCH(QString, expected);
    for (const QString& f : folders)
        QVERIFY(QDir::home().mkpath(f));
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    QCOMPARE(Settings::export_file_proposal(key, group, when), QDir::homePath() + expected);

    // The save dialog starts there, with the time of the export.
    ScriptedPrompt prompt;
    prompt.cancel();
    Settings::export_settings(key, QStringLiteral("favoris"), group);
    QCOMPARE(prompt.count(), 1);
    const PromptFileQuestion q = prompt.last().file;
    QCOMPARE(q.kind, PromptFileQuestion::SaveFile);
    QCOMPARE(q.caption, QStringLiteral("Exporter les favoris"));
    QCOMPARE(q.filter, QStringLiteral("Favoris Ostrel (*.zefav)"));
    QString pattern = QRegularExpression::escape(QDir::homePath() + expected);
    pattern.replace(QRegularExpression::escape(QStringLiteral("20240305140709042")), QStringLiteral("\\d{17}"));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(q.directory).hasMatch(),
             qPrintable(q.directory));
}

void tst_FavorisExport::exportOneSet_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QStringList>("groups");
    QTest::newRow("default set") << "Défaut" << QStringList{"favoris", "favoris_group", "global_favorites"};
    QTest::newRow("named set") << "Nord" << QStringList{"favorisNord", "favoris_groupNord", "global_favorites"};
    QTest::newRow("Mon Défaut is not the default set") << "Mon Défaut"
                                                       << QStringList{"favorisMon Défaut", "global_favorites"};
}

void tst_FavorisExport::exportOneSet()
{
    QFETCH(QString, displayName);
    QFETCH(QStringList, groups);
    const QString key = Settings::favoris_group_key(displayName);
    const QString path = m_dir + QStringLiteral("one.zefav");
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::export_settings(key, QStringLiteral("favoris"), QString());
    QVERIFY(QFile::exists(path));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: export_settings :: global fav :: ") + key));

    QSettings file(path, QSettings::IniFormat);
    auto store = raw();
    QCOMPARE(sorted_groups(file), groups);
    QCOMPARE(below(file, QStringLiteral("global_favorites")),
             (std::map<QString, QString>{{QStringLiteral("global_favorites_groupname"), key}}));
    QCOMPARE(below(file, QStringLiteral("favoris") + key), below(*store, QStringLiteral("favoris") + key));
    QCOMPARE(below(file, QStringLiteral("favoris_group") + key), below(*store, QStringLiteral("favoris_group") + key));
    // Values keep their stored, scrambled form; none is written to the log.
    if (key == QLatin1String("Nord")) {
        QCOMPARE(unscr(file.value(QStringLiteral("favorisNord/0-n-y/5")).toString()), kPassword);
        const QString stored = store->value(QStringLiteral("favorisNord/0-n-y/5")).toString();
        for (const QString& line : s_log)
            QVERIFY(!line.contains(stored) && !line.contains(kPassword));
    }
}

void tst_FavorisExport::exportAllSets()
{
    const QString path = m_dir + QStringLiteral("all.zefav");
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::export_settings(Settings::favoris_group_key(QStringLiteral("Tous les groupes")), QStringLiteral("favoris"));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: export_settings :: export all groups")));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: export_settings :: settings group name :: ")));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: export_settings :: settings group name :: Nord")));

    QSettings file(path, QSettings::IniFormat);
    auto store = raw();
    QCOMPARE(sorted_groups(file), (QStringList{"favoris", "favorisMon Défaut", "favorisNord", "favoris_group",
                                               "favoris_groupNord", "global_favorites"}));
    QCOMPARE(below(file, QStringLiteral("global_favorites")), below(*store, QStringLiteral("global_favorites")));
    QVERIFY(!file.contains(QStringLiteral("global_favorites/global_favorites_groupname")));
    for (const char* g : {"favoris", "favorisMon Défaut", "favorisNord", "favoris_group", "favoris_groupNord"})
        QCOMPARE(below(file, QString::fromUtf8(g)), below(*store, QString::fromUtf8(g)));
}

void tst_FavorisExport::exportOneGroup_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("favourite");  // the one favourite expected, from set key
    QTest::addColumn<QString>("record");     // its group record id
    QTest::newRow("Paris, not Paris 2") << "" << "Paris" << "0-a-x" << "0";
    QTest::newRow("Paris 2") << "" << "Paris 2" << "1-b-x" << "1";
    QTest::newRow("group of a named set") << "Nord" << "Paris" << "0-n-y" << "0";
    QTest::newRow("no such group") << "" << "Lyon" << "" << "";
}

void tst_FavorisExport::exportOneGroup()
{
    QFETCH(QString, key);
    QFETCH(QString, group);
    QFETCH(QString, favourite);
    QFETCH(QString, record);
    const QString path = m_dir + QStringLiteral("group.zefav");
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::export_settings(key, QStringLiteral("favoris"), group);

    QSettings file(path, QSettings::IniFormat);
    auto store = raw();
    if (favourite.isEmpty()) {
        QVERIFY(file.allKeys().isEmpty());
        return;
    }
    // No set key and no global group: the file reads as the default set's.
    QCOMPARE(sorted_groups(file), (QStringList{"favoris", "favoris_group"}));
    file.beginGroup(QStringLiteral("favoris"));
    QCOMPARE(file.childGroups(), QStringList{favourite});
    file.endGroup();
    QCOMPARE(below(file, QStringLiteral("favoris/") + favourite),
             below(*store, QStringLiteral("favoris") + key + QLatin1Char('/') + favourite));
    file.beginGroup(QStringLiteral("favoris_group"));
    QCOMPARE(file.childGroups(), QStringList{record});
    file.endGroup();
    QCOMPARE(below(file, QStringLiteral("favoris_group/") + record),
             below(*store, QStringLiteral("favoris_group") + key + QLatin1Char('/') + record));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: copy_settings with 2 group :: keys : 2")));
}

void tst_FavorisExport::exportCancelledWritesNothing()
{
    ScriptedPrompt prompt;
    prompt.cancel();
    Settings::export_settings(QString(), QStringLiteral("favoris"));
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(QDir(m_dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    QCOMPARE(QDir::home().entryList({"*.zefav"}, QDir::Files), QStringList{});
}

void tst_FavorisExport::exportIntoAFileThatHoldsGroups()
{
    // An earlier export left Lyon under id 0 and Paris under id 4.
    const QString path = m_dir + QStringLiteral("existing.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("favoris_group/0/group_name"), QStringLiteral("Lyon"));
        file.setValue(QStringLiteral("favoris_group/4/group_name"), QStringLiteral("Paris"));
        file.setValue(QStringLiteral("favoris/9-l-x/serv_group"), QStringLiteral("Lyon"));
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::export_settings(QString(), QStringLiteral("favoris"));

    QSettings file(path, QSettings::IniFormat);
    std::map<QString, QString> names;
    file.beginGroup(QStringLiteral("favoris_group"));
    for (const QString& id : file.childGroups())
        names[file.value(id + QStringLiteral("/group_name")).toString()] = id;
    file.endGroup();
    // Lyon kept, Paris not written again, Paris 2 under a fresh id.
    QCOMPARE(names.size(), size_t(3));
    QCOMPARE(names[QStringLiteral("Lyon")], QStringLiteral("0"));
    QCOMPARE(names[QStringLiteral("Paris")], QStringLiteral("4"));
    QCOMPARE(names[QStringLiteral("Paris 2")], QStringLiteral("5"));
    QCOMPARE(file.value(QStringLiteral("favoris_group/5/group_name")).toString(), QStringLiteral("Paris 2"));
    QCOMPARE(file.value(QStringLiteral("favoris/9-l-x/serv_group")).toString(), QStringLiteral("Lyon"));
    QCOMPARE(file.value(QStringLiteral("favoris/1-b-x/serv_group")).toString(), QStringLiteral("Paris 2"));
}

void tst_FavorisExport::importNamedSetAddsAndSelectsIt()
{
    // Export the set Site B from one store, import it into another.
    {
        auto s = raw();
        s->setValue("global_favorites/global_favorites_groupnames", QStringList{"Défaut", "Site B"});
        fav(*s, "favorisSite B", "0-sb-u", 0, "Site B server", "Quai", 0);
        s->setValue("favorisSite B/0-sb-u/5", scr(kPassword));
        s->setValue("favoris_groupSite B/0/group_name", QStringLiteral("Quai"));
    }
    const QString path = m_dir + QStringLiteral("siteb.zefav");
    {
        ScriptedPrompt prompt;
        prompt.answer_file(path);
        Settings::export_settings(QStringLiteral("Site B"), QStringLiteral("favoris"));
    }
    {
        auto s = raw();
        s->clear();
        s->setValue("global_favorites/global_favorites_groupnames", QStringList{"Défaut", "Nord"});
        s->setValue("global_favorites/global_favorites_current_groupname", QStringLiteral("Nord"));
    }
    const QByteArray file_before = bytes_of(path);
    QVERIFY(!file_before.isEmpty());

    ScriptedPrompt prompt;
    prompt.answer_file(path).answer_file(path);
    Settings::import_settings(QStringLiteral("Nord"), QStringLiteral("favoris"));
    QCOMPARE(prompt.last().file.kind, PromptFileQuestion::OpenFile);
    QCOMPARE(prompt.last().file.caption, QStringLiteral("Importer des favoris"));
    QCOMPARE(prompt.last().file.directory, QDir::homePath());
    QCOMPARE(prompt.last().file.filter, QStringLiteral("Favoris Ostrel (*.zefav);;Tous les fichiers (*)"));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: import_settings + filename  ") + path));

    {
        Settings s;
        QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Site B"}));
        QCOMPARE(s.get_current_groupname(), QStringLiteral("Site B"));
        QCOMPARE(s.get_favoris_list(), QStringList{"0-sb-u"});
        QCOMPARE(s.get_favoris(QStringLiteral("0-sb-u")).label, QStringLiteral("Site B server"));
        QCOMPARE(s.get_favoris(QStringLiteral("0-sb-u")).password, kPassword);
        QCOMPARE(s.get_favoris_group_names(), QStringList{"Quai"});
        QVERIFY(!s.store().contains(QStringLiteral("global_favorites/global_favorites_groupname")));
    }
    QCOMPARE(bytes_of(path), file_before);

    // Again, with another set current: nothing added, the current set stays.
    Settings().set_current_groupname(QStringLiteral("Nord"));
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings s;
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Site B"}));
    QCOMPARE(s.get_current_groupname(), QStringLiteral("Nord"));
    QCOMPARE(bytes_of(path), file_before);
}

void tst_FavorisExport::importMergesFieldByField()
{
    const QString path = m_dir + QStringLiteral("merge.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), QString());
        file.setValue(QStringLiteral("favoris/0-a-x/2"), scr(QStringLiteral("A renamed")));
        file.setValue(QStringLiteral("favoris/7-new-x/0"), 7);
        file.setValue(QStringLiteral("favoris/7-new-x/2"), scr(QStringLiteral("New one")));
        file.setValue(QStringLiteral("favoris_group/1/group_color"), QStringLiteral("#0000ff00"));
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings().set_current_groupname(QString());
    Settings s;
    QCOMPARE(s.get_favoris_list(), (QStringList{"0-a-x", "1-b-x", "2-c-x", "7-new-x"}));
    const FavorisEntry a = s.get_favoris(QStringLiteral("0-a-x"));
    QCOMPARE(a.label, QStringLiteral("A renamed"));
    QCOMPARE(a.address, QStringLiteral("a"));
    QCOMPARE(a.id, 0);
    QCOMPARE(a.ssl_expiration_date, QStringLiteral("20300101000000 aa"));
    QCOMPARE(s.get_favoris_group(QStringLiteral("0-a-x")), QStringLiteral("Paris"));
    QCOMPARE(s.get_favoris(QStringLiteral("7-new-x")).id, 7);
    QCOMPARE(s.get_group_color(QStringLiteral("1")), QStringLiteral("#0000ff00"));
    QCOMPARE(s.get_favoris_group_names(), (QStringList{"Paris", "Paris 2"}));
    // An export of the default set names no set: the list is not touched.
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut"}));
}

void tst_FavorisExport::importAllSetsAddsTheirSets()
{
    const QString path = m_dir + QStringLiteral("all.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), QStringList{"Défaut", "Est", "Ouest"});
        file.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), QStringLiteral("Est"));
        file.setValue(QStringLiteral("favorisEst/0-e-x/2"), scr(QStringLiteral("E")));
        file.setValue(QStringLiteral("favoris_groupOuest/0/group_name"), QStringLiteral("Quai"));
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings s;
    // The user's sets first, then those the file adds; the file's current set.
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut", "Est", "Ouest"}));
    QCOMPARE(s.get_current_groupname(), QStringLiteral("Est"));
    QCOMPARE(s.get_favoris(QStringLiteral("0-e-x")).label, QStringLiteral("E"));
    // The sets the file does not name keep their favourites.
    auto store = raw();
    QVERIFY(store->contains(QStringLiteral("favorisNord/0-n-y/2")));
    QCOMPARE(store->value(QStringLiteral("favoris_groupOuest/0/group_name")).toString(), QStringLiteral("Quai"));
}

void tst_FavorisExport::importOneGroupLandsInTheDefaultSet()
{
    const QString path = m_dir + QStringLiteral("group.zefav");
    {
        ScriptedPrompt prompt;
        prompt.answer_file(path);
        Settings::export_settings(QStringLiteral("Nord"), QStringLiteral("favoris"), QStringLiteral("Paris"));
    }
    {
        auto s = raw();
        s->clear();
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QStringLiteral("Nord"), QStringLiteral("favoris"));
    Settings s;
    QCOMPARE(s.get_set_name(), QString());
    QCOMPARE(s.get_favoris_list(), QStringList{"0-n-y"});
    QCOMPARE(s.get_favoris(QStringLiteral("0-n-y")).password, kPassword);
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Paris")), QStringLiteral("0"));
    QCOMPARE(s.get_groupnames(), QStringList{"Défaut"});
}

void tst_FavorisExport::importIgnoresEveryOtherKey()
{
    // Made elsewhere and copied here, so the import reads it from the disk.
    const QString made = m_dir + QStringLiteral("made.ini");
    const QString path = m_dir + QStringLiteral("hostile.zefav");
    {
        QSettings file(made, QSettings::IniFormat);
        file.setValue(QStringLiteral("favoris/0-a-x/2"), scr(QStringLiteral("Imported label")));
        file.setValue(QStringLiteral("favoris/0-a-x/serv_ssl_expiration_date"), QStringLiteral("20991231235959 ee"));
        file.setValue(QStringLiteral("favoris/5-evil-x/3"), scr(QStringLiteral("evil")));
        file.setValue(QStringLiteral("favoris/5-evil-x/serv_ssl_expiration_date"), QStringLiteral("20991231235959 ee"));
        file.setValue(QStringLiteral("favoris/5-evil-x/sub/2"), QStringLiteral("deeper"));
        file.setValue(QStringLiteral("favoris/5-evil-x/serv_group_position"), QRect(1, 2, 3, 4));
        file.setValue(QStringLiteral("favoris/5-evil-x/extra_value"), QStringLiteral("x"));
        file.setValue(QStringLiteral("favoris_group/3/group_name"), QStringLiteral("Imported group"));
        file.setValue(QStringLiteral("favoris_group/3/other"), QStringLiteral("x"));
        file.setValue(QStringLiteral("favoris_group/9/2"), scr(QStringLiteral("not a group value")));
        file.setValue(QStringLiteral("deployment/apicheck_key"), QStringLiteral("00000000000000000000000000000000"));
        file.setValue(QStringLiteral("deployment/favoris_key"), QStringLiteral("0x1"));
        file.setValue(QStringLiteral("deployment/file_key_text"), QStringLiteral("ab"));
        file.setValue(QStringLiteral("apicheck_key"), QStringLiteral("11111111111111111111111111111111"));
        file.setValue(QStringLiteral("geometry/width"), 10);
        file.setValue(QStringLiteral("geometry/maximized"), false);
        file.setValue(QStringLiteral("network_proxy/use_system_proxy"), true);
        file.setValue(QStringLiteral("hardware_decode/hardware_decoder"), QStringLiteral("Software"));
        file.setValue(QStringLiteral("bandeau/https:/10.0.0.5:443-admin/visu_bandeau/bandeau_top"), 7);
        file.setValue(QStringLiteral("workspace/https:/10.0.0.5:443-admin/workspace_autoload"), 1);
        file.setValue(QStringLiteral("global_favorites/other"), QStringLiteral("x"));
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), QString());
    }
    QVERIFY(QFile::copy(made, path));
    const QByteArray file_before = bytes_of(path);

    auto store = raw();
    std::map<QString, QString> before = below(*store, QString());
    const QString apicheck = secret_value(Secret::ApicheckKey);
    const QString file_key = secret_value(Secret::FileKeyText);
    store.reset();

    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    QCOMPARE(bytes_of(path), file_before);

    // Only the label and the group name were taken.
    store = raw();
    std::map<QString, QString> after = below(*store, QString());
    const QString label_key = QStringLiteral("favoris/0-a-x/2");
    QCOMPARE(unscr(after[label_key]), QStringLiteral("Imported label"));
    QCOMPARE(after[QStringLiteral("favoris_group/3/group_name")], QStringLiteral("Imported group"));
    // A favourite of another key is a favourite: it is added beside the others.
    QCOMPARE(unscr(after[QStringLiteral("favoris/5-evil-x/3")]), QStringLiteral("evil"));
    after.erase(label_key);
    after.erase(QStringLiteral("favoris_group/3/group_name"));
    after.erase(QStringLiteral("favoris/5-evil-x/3"));
    before.erase(label_key);
    QCOMPARE(after, before);
    QCOMPARE(store->value(QStringLiteral("favoris/0-a-x/serv_ssl_expiration_date")).toString(),
             QStringLiteral("20300101000000 aa"));
    QVERIFY(!store->contains(QStringLiteral("favoris/5-evil-x/serv_ssl_expiration_date")));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: import_settings :: 19 clé(s) ignorée(s)")));

    secret_reload();
    QCOMPARE(secret_value(Secret::ApicheckKey), apicheck);
    QCOMPARE(secret_value(Secret::FileKeyText), file_key);
    Settings s;
    QCOMPARE(s.get_window_geometry().width(), 1280);
    QCOMPARE(s.get_window_maximized(), true);
    QCOMPARE(s.get_use_system_proxy(), false);
    QCOMPARE(s.get_hardware_decoder(), QString());
    QCOMPARE(s.get_bandeau_top(QStringLiteral("https://10.0.0.5:443-admin")), 0);
    QCOMPARE(s.get_workspace_autoload(QStringLiteral("https://10.0.0.5:443-admin")), 0);
}

void tst_FavorisExport::importCancelledChangesNothing()
{
    auto store = raw();
    const std::map<QString, QString> before = below(*store, QString());
    store.reset();
    ScriptedPrompt prompt;
    prompt.cancel();
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings Import & Export :: import_settings + filename  ")));
    store = raw();
    QCOMPARE(below(*store, QString()), before);
}

void tst_FavorisExport::importRenamesReservedSetNames_data()
{
    // Files of an earlier version, which took any set name. Each reserved
    // set of the file has one favourite (labelled with the set's name) in
    // its group "Quai".
    QTest::addColumn<QString>("oneSet");        // a one-set file's set, else a file of all sets
    QTest::addColumn<QStringList>("list");      // the sets of a file of all sets
    QTest::addColumn<QStringList>("reserved");  // sets of the file with a reserved name
    QTest::addColumn<QStringList>("taken");     // names already in the store's list
    QTest::addColumn<QStringList>("renamed");   // what each reserved set is imported as
    QTest::addColumn<QStringList>("names");     // the store's list after
    QTest::addColumn<QString>("current");       // the current set after

    const QStringList before{"Défaut", "Nord", "Mon Défaut"};
    QTest::newRow("one set named like Nord's groups")
        << "_groupNord" << QStringList() << QStringList{"_groupNord"} << QStringList() << QStringList{"groupNord (importé)"}
        << before + QStringList{"groupNord (importé)"} << "groupNord (importé)";
    QTest::newRow("one set named like the default set's groups")
        << "_group" << QStringList() << QStringList{"_group"} << QStringList() << QStringList{"group (importé)"}
        << before + QStringList{"group (importé)"} << "group (importé)";
    QTest::newRow("one set named Default")
        << "Default" << QStringList() << QStringList{"Default"} << QStringList() << QStringList{"Default (importé)"}
        << before + QStringList{"Default (importé)"} << "Default (importé)";
    QTest::newRow("new name already taken")
        << "Default" << QStringList() << QStringList{"Default"} << QStringList{"Default (importé)"}
        << QStringList{"Default (importé 2)"} << before + QStringList{"Default (importé)", "Default (importé 2)"}
        << "Default (importé 2)";
    QTest::newRow("all sets, reserved ones among them")
        << "" << QStringList{"Défaut", "_GROUPNord", "Nord", "Default"} << QStringList{"_GROUPNord", "Default"}
        << QStringList() << QStringList{"GROUPNord (importé)", "Default (importé)"}
        << before + QStringList{"GROUPNord (importé)", "Default (importé)"} << "GROUPNord (importé)";
}

void tst_FavorisExport::importRenamesReservedSetNames()
{
    QFETCH(QString, oneSet);
    QFETCH(QStringList, list);
    QFETCH(QStringList, reserved);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, renamed);
    QFETCH(QStringList, names);
    QFETCH(QString, current);
    if (!taken.isEmpty()) {
        Settings s;
        s.set_groupnames(s.get_groupnames() + taken);
    }
    const QString path = m_dir + QStringLiteral("reserved.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        if (!oneSet.isEmpty()) {
            file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), oneSet);
        } else {
            file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), list);
            file.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), reserved.first());
            // Nord's own group, under the same keys as "_GROUPNord"'s favourites on a registry.
            file.setValue(QStringLiteral("favoris_groupNord/0/group_name"), QStringLiteral("Paris"));
        }
        for (int i = 0; i < reserved.size(); ++i) {
            fav(file, QStringLiteral("favoris") + reserved.at(i), QStringLiteral("%1-r%1-x").arg(i), i, reserved.at(i),
                QStringLiteral("Quai"), 0);
            file.setValue(QStringLiteral("favoris_group") + reserved.at(i) + QStringLiteral("/0/group_name"),
                          QStringLiteral("Quai"));
        }
    }
    const QByteArray file_before = bytes_of(path);

    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));

    Settings s;
    QCOMPARE(s.get_groupnames(), names);
    QCOMPARE(s.get_current_groupname(), current);
    for (int i = 0; i < reserved.size(); ++i) {
        // The favourites came with their set, under its new name.
        Settings set(renamed.at(i));
        const QString key = QStringLiteral("%1-r%1-x").arg(i);
        QCOMPARE(set.get_favoris_list(), QStringList{key});
        QCOMPARE(set.get_favoris(key).label, reserved.at(i));
        QCOMPARE(set.get_favoris_group_names(), QStringList{"Quai"});
        QVERIFY(s_log.contains(QStringLiteral("[WARN] Settings Import & Export :: import_settings :: nom de jeu "
                                              "réservé, renommé :: ")
                               + reserved.at(i) + QStringLiteral(" -> ") + renamed.at(i)));
    }
    // No other set got them: under the reserved names' keys (Nord's or the
    // default set's groups) group records only, and no groups at all.
    auto store = raw();
    QCOMPARE(below(*store, QStringLiteral("favoris_groupNord")),
             (std::map<QString, QString>{{"0/group_name", "Paris"}}));
    for (const QString& name : reserved) {
        for (const auto& [k, v] : below(*store, QStringLiteral("favoris") + name))
            QVERIFY2(k.section('/', -1).startsWith(QLatin1String("group_")), qPrintable(name + QLatin1Char(' ') + k));
        QVERIFY2(below(*store, QStringLiteral("favoris_group") + name).empty(), qPrintable(name));
    }
    QCOMPARE(Settings().get_groupnames(), names);
    QCOMPARE(bytes_of(path), file_before);
}

void tst_FavorisExport::favouritesSurviveExportWipeAndImport_data()
{
    QTest::addColumn<QString>("exported");  // the set key given to the export
    QTest::addColumn<QString>("current");   // the current set after the import
    QTest::addColumn<QStringList>("favourites");
    QTest::addColumn<QStringList>("groups");
    QTest::newRow("set name with a slash") << QStringLiteral("Site/Nord") << QStringLiteral("Site/Nord")
                                           << QStringList{"0-sn-u", "1-so-u"} << QStringList{"Quai"};
    QTest::newRow("group id taken by another group") << QString() << QString() << QStringList{"0-a-x", "0-l-y"}
                                                     << QStringList{"Lyon", "Paris"};
    QTest::newRow("current set that the list does not hold") << QStringLiteral("all") << QString()
                                                             << QStringList{"0-a-x"} << QStringList{"Paris"};
}

void tst_FavorisExport::favouritesSurviveExportWipeAndImport()
{
    QFETCH(QString, exported);
    QFETCH(QString, current);
    QFETCH(QStringList, favourites);
    QFETCH(QStringList, groups);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    {
        auto s = raw();
        s->clear();
        if (row.startsWith(QLatin1String("set name"))) {
            // Made by an earlier version, which took any name.
            s->setValue("global_favorites/global_favorites_groupnames", QStringList{"Défaut", "Site/Nord"});
            s->setValue("global_favorites/global_favorites_current_groupname", QStringLiteral("Site/Nord"));
            fav(*s, "favorisSite/Nord", "0-sn-u", 0, "Nord 1", "Quai", 0);
            fav(*s, "favorisSite/Nord", "1-so-u", 1, "Nord 2", "", 0);
            s->setValue("favoris_groupSite/Nord/0/group_name", QStringLiteral("Quai"));
        } else if (row.startsWith(QLatin1String("group id"))) {
            fav(*s, "favoris", "0-a-x", 0, "A", "Paris", 0);
            s->setValue("favoris_group/0/group_name", QStringLiteral("Paris"));
        } else {
            s->setValue("global_favorites/global_favorites_groupnames", QStringList{"Défaut", "Nord"});
            s->setValue("global_favorites/global_favorites_current_groupname", QStringLiteral("Fantôme"));
            fav(*s, "favoris", "0-a-x", 0, "A", "Paris", 0);
            s->setValue("favoris_group/0/group_name", QStringLiteral("Paris"));
        }
    }
    const QString path = m_dir + QStringLiteral("survive.zefav");
    {
        ScriptedPrompt prompt;
        prompt.answer_file(path);
        Settings::export_settings(exported, QStringLiteral("favoris"));
    }
    {
        // Another machine, or this one wiped.
        auto s = raw();
        s->clear();
        if (row.startsWith(QLatin1String("group id"))) {
            fav(*s, "favoris", "0-l-y", 0, "L", "Lyon", 0);
            s->setValue("favoris_group/0/group_name", QStringLiteral("Lyon"));
            s->setValue("favoris_group/0/group_color", QStringLiteral("#00112233"));
        }
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));

    Settings s;
    QCOMPARE(s.get_current_groupname(), current);
    QStringList listed = s.get_favoris_list();
    listed.sort();
    QCOMPARE(listed, favourites);
    QStringList names = s.get_favoris_group_names();
    names.sort();
    QCOMPARE(names, groups);
    // Every favourite shows in its group on the connection page.
    for (const QString& key : listed) {
        const QString group = s.get_favoris_group(key);
        QVERIFY2(group.isEmpty() || names.contains(group), qPrintable(key + QStringLiteral(" in ") + group));
    }
    if (row.startsWith(QLatin1String("group id"))) {
        // The user's group kept its id, its name and its colour.
        QCOMPARE(s.get_favoris_group_key(QStringLiteral("Lyon")), QStringLiteral("0"));
        QCOMPARE(s.get_group_color(QStringLiteral("0")), QStringLiteral("#00112233"));
        QCOMPARE(s.get_favoris_group(QStringLiteral("0-l-y")), QStringLiteral("Lyon"));
    }
}

void tst_FavorisExport::importRefusesFilesThatWouldHideTheSets_data()
{
    // The file as written on disk, after a favourite of the default set and one of Sud.
    QTest::addColumn<QByteArray>("global");   // the [global_favorites] section's lines
    QTest::addColumn<QString>("refusal");     // the start of the message; empty: imported
    QTest::addColumn<QStringList>("listed");  // the store's list of sets after
    const QStringList before{"Défaut", "Nord", "Mon Défaut"};
    const QString not_names = QStringLiteral("La liste des jeux de favoris du fichier n'est pas une liste de noms");
    QTest::newRow("a number") << QByteArray("global_favorites_groupnames=5\n")
                              << "La liste des jeux de favoris du fichier (« 5 ») ne désigne aucun jeu" << before;
    QTest::newRow("a word naming no set of the file")
        << QByteArray("global_favorites_groupnames=Intrus\n")
        << "La liste des jeux de favoris du fichier (« Intrus ») ne désigne aucun jeu" << before;
    QTest::newRow("empty") << QByteArray("global_favorites_groupnames=\n")
                           << "La liste des jeux de favoris du fichier est vide" << before;
    QTest::newRow("blank names only") << QByteArray("global_favorites_groupnames=\" \", \"\"\n")
                                      << "La liste des jeux de favoris du fichier est vide" << before;
    QTest::newRow("no value at all") << QByteArray("global_favorites_groupnames=@Invalid()\n") << not_names << before;
    QTest::newRow("a rectangle") << QByteArray("global_favorites_groupnames=@Rect(1 2 3 4)\n") << not_names << before;
    QTest::newRow("a value past the bound")
        << QByteArray("global_favorites_groupnames=Défaut, Sud\nglobal_favorites_current_groupname=")
               + QByteArray(4097, 'x') + "\n"
        << "Le fichier contient une valeur de plus de 4096 caractères" << before;
    QTest::newRow("a label past the bound")
        << QByteArray("global_favorites_groupnames=Défaut, Sud\n[favorisSud]\n1-big-x\\0=1\n1-big-x\\2=")
               + QByteArray(8 * 1024 * 1024, 'A') + "\n"
        << "Le fichier contient une valeur de plus de 4096 caractères (favorisSud/1-big-x/2)" << before;
    // Files an export writes: their sets come beside the user's.
    QTest::newRow("one name: the default set") << QByteArray("global_favorites_groupnames=Défaut\n") << QString()
                                               << before;
    QTest::newRow("one name: a set of the file") << QByteArray("global_favorites_groupnames=Sud\n") << QString()
                                                 << before + QStringList{"Sud"};
    QTest::newRow("two names") << QByteArray("global_favorites_groupnames=Défaut, Sud\n") << QString()
                               << before + QStringList{"Sud"};
}

void tst_FavorisExport::importRefusesFilesThatWouldHideTheSets()
{
    QFETCH(QByteArray, global);
    QFETCH(QString, refusal);
    QFETCH(QStringList, listed);
    const QString path = m_dir + QStringLiteral("sets.zefav");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[favoris]\n0-i-x\\0=0\n0-i-x\\2=" + scr(QStringLiteral("I")).toLatin1() + "\n"
                "[favorisSud]\n0-s-x\\0=0\n0-s-x\\2=" + scr(QStringLiteral("S")).toLatin1() + "\n"
                "[global_favorites]\n" + global);
    }
    auto store = raw();
    const std::map<QString, QString> before = below(*store, QString());
    store.reset();

    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings s;
    QCOMPARE(s.get_groupnames(), listed);
    // The current set, Nord, is one of the listed sets in every case.
    QCOMPARE(s.get_current_groupname(), QStringLiteral("Nord"));
    if (refusal.isEmpty()) {
        QCOMPARE(prompt.count(), 1);  // the file question alone
        QCOMPARE(Settings(QStringLiteral("Sud")).get_favoris(QStringLiteral("0-s-x")).label, QStringLiteral("S"));
        return;
    }
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Importer des favoris"));
    QVERIFY2(prompt.last().message.text.startsWith(refusal), qPrintable(prompt.last().message.text));
    QVERIFY(prompt.last().message.text.endsWith(QStringLiteral("rien n'a été importé.")));
    store = raw();
    QCOMPARE(below(*store, QString()), before);
}

void tst_FavorisExport::importKeepsTheCurrentSetListed()
{
    // Another machine's sets come beside the user's; the set in use stays current.
    const QString path = m_dir + QStringLiteral("other.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), QStringList{"Défaut", "Est"});
        file.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), QStringLiteral("Ouest"));
        fav(file, QStringLiteral("favorisEst"), QStringLiteral("0-e-x"), 0, QStringLiteral("E"), QString(), 0);
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings s;
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut", "Est"}));
    QCOMPARE(s.get_current_groupname(), QStringLiteral("Nord"));
    QCOMPARE(Settings(QStringLiteral("Nord")).get_favoris_list(), QStringList{"0-n-y"});
}

void tst_FavorisExport::importNeverHidesTheUsersSets()
{
    // A list of one name, which the file marks as current: once, it became the
    // whole list and the user's other sets dropped out of it.
    const QString path = m_dir + QStringLiteral("intrus.zefav");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[favorisIntrus]\n0-i-x\\0=0\n0-i-x\\2=" + scr(QStringLiteral("I")).toLatin1() + "\n"
                "[global_favorites]\nglobal_favorites_groupnames=Intrus\n"
                "global_favorites_current_groupname=Intrus\n");
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    QCOMPARE(prompt.count(), 1);
    {
        Settings s;
        QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut", "Intrus"}));
        QCOMPARE(s.get_current_groupname(), QStringLiteral("Intrus"));
        QCOMPARE(s.get_favoris(QStringLiteral("0-i-x")).label, QStringLiteral("I"));
    }
    // The user's sets hold what they held; the next choice of one shows it.
    GlobalFavoritesManagement().set_selected_group(QStringLiteral("Nord"));
    Settings nord;
    QCOMPARE(nord.get_current_groupname(), QStringLiteral("Nord"));
    QCOMPARE(nord.get_favoris_list(), QStringList{"0-n-y"});
    QCOMPARE(Settings(QStringLiteral("Mon Défaut")).get_favoris_list(), QStringList{"0-m-z"});
}

void tst_FavorisExport::importedListsAreBounded_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("length");   // of each item
    QTest::addColumn<QString>("refusal");  // the message; empty: imported
    const QString list = QStringLiteral("global_favorites/global_favorites_groupnames");
    QTest::newRow("2,500 names of 4,096 characters (10 MB)")
        << 2500 << 4096
        << QStringLiteral("La liste %1 du fichier compte 2500 éléments, au plus 1000 sont acceptés : ce n'est pas un "
                          "fichier de favoris, rien n'a été importé.")
               .arg(list);
    QTest::newRow("one name a character past the bound")
        << 2 << 4097
        << QStringLiteral("Un élément de la liste %1 du fichier a plus de 4096 caractères : ce n'est pas un fichier "
                          "de favoris, rien n'a été importé.")
               .arg(list);
    QTest::newRow("1,000 names of 4,096 characters") << 1000 << 4096 << QString();
}

void tst_FavorisExport::importedListsAreBounded()
{
    QFETCH(int, items);
    QFETCH(int, length);
    QFETCH(QString, refusal);
    const QString path = m_dir + QStringLiteral("list.zefav");
    QStringList names;
    {
        QSettings file(path, QSettings::IniFormat);
        for (int i = 0; i < items; ++i)
            names << QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + QString(length - 4, QLatin1Char('n'));
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), names);
        fav(file, QStringLiteral("favoris") + names.first(), QStringLiteral("0-l-x"), 0, QStringLiteral("L"),
            QString(), 0);
    }
    auto store = raw();
    const std::map<QString, QString> before = below(*store, QString());
    store.reset();
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    if (refusal.isEmpty()) {
        QCOMPARE(prompt.count(), 1);
        QCOMPARE(Settings().get_groupnames(), QStringList({"Défaut", "Nord", "Mon Défaut"}) + names);
        QCOMPARE(Settings(names.first()).get_favoris(QStringLiteral("0-l-x")).label, QStringLiteral("L"));
        return;
    }
    QCOMPARE(prompt.last().message.text, refusal);
    QCOMPARE(prompt.count(), 2);
    store = raw();
    QCOMPARE(below(*store, QString()), before);
    // The next import of a file within the bounds goes through.
    const QString good = m_dir + QStringLiteral("good.zefav");
    {
        QSettings file(good, QSettings::IniFormat);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), QStringList{"Défaut", "Sud"});
        fav(file, QStringLiteral("favorisSud"), QStringLiteral("0-s-x"), 0, QStringLiteral("S"), QString(), 0);
    }
    prompt.answer_file(good);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    QCOMPARE(Settings().get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut", "Sud"}));
}

void tst_FavorisExport::importComposesSetNames_data()
{
    QTest::addColumn<bool>("allSets");  // an all-sets file, else a one-set one
    QTest::newRow("one set named with a combining accent") << false;
    QTest::newRow("all sets, one named with a combining accent") << true;
}

void tst_FavorisExport::importComposesSetNames()
{
    QFETCH(bool, allSets);
    const QString composed = QStringLiteral("\u00c9t\u00e9");     // "Été"
    const QString decomposed = QStringLiteral("E\u0301te\u0301");  // the same, with combining accents
    QVERIFY(composed != decomposed && Settings::set_name_form(decomposed) == composed);
    {
        Settings s;
        s.set_groupnames(s.get_groupnames() + QStringList{composed});
        Settings ete(composed);
        ete.store().setValue(ete.favoris_group() + QStringLiteral("/0-e-x/2"), scr(QStringLiteral("E")));
        ete.store().setValue(ete.favoris_groups_group() + QStringLiteral("/0/group_name"), QStringLiteral("Quai"));
        ete.sync();
    }
    const QString path = m_dir + QStringLiteral("ete.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        if (allSets) {
            file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"),
                          QStringList{"Défaut", decomposed});
            file.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), decomposed);
        } else {
            file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), decomposed);
        }
        fav(file, QStringLiteral("favoris") + decomposed, QStringLiteral("1-f-x"), 1, QStringLiteral("F"),
            QStringLiteral("Quai"), 0);
        file.setValue(QStringLiteral("favoris_group") + decomposed + QStringLiteral("/0/group_name"),
                      QStringLiteral("Quai"));
    }
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));
    Settings s;
    // One set: the one the user had, with both favourites and one group.
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", "Mon Défaut", composed}));
    Settings ete(decomposed);
    QCOMPARE(ete.get_set_name(), composed);
    QStringList keys = ete.get_favoris_list();
    keys.sort();
    QCOMPARE(keys, (QStringList{"0-e-x", "1-f-x"}));
    QCOMPARE(ete.get_favoris_group_names(), QStringList{"Quai"});
    auto store = raw();
    QVERIFY(below(*store, QStringLiteral("favoris") + decomposed).empty());
    QVERIFY(below(*store, QStringLiteral("favoris_group") + decomposed).empty());
    if (allSets)
        QCOMPARE(s.get_current_groupname(), composed);
}

void tst_FavorisExport::storedSetNamesAreComposed()
{
    // An earlier version kept a name as typed, with combining accents, beside
    // the composed one; the current set was stored that way too.
    const QString composed = QStringLiteral("\u00c9t\u00e9");
    const QString decomposed = QStringLiteral("E\u0301te\u0301");
    {
        auto s = raw();
        s->setValue("global_favorites/global_favorites_groupnames",
                    QStringList{"Défaut", "Nord", decomposed, composed});
        s->setValue("global_favorites/global_favorites_current_groupname", decomposed);
        fav(*s, QStringLiteral("favoris") + decomposed, QStringLiteral("0-d-x"), 0, QStringLiteral("D"),
            QStringLiteral("Quai"), 0);
        s->setValue(QStringLiteral("favoris_group") + decomposed + QStringLiteral("/0/group_name"),
                    QStringLiteral("Quai"));
        fav(*s, QStringLiteral("favoris") + composed, QStringLiteral("0-c-x"), 0, QStringLiteral("C"),
            QStringLiteral("Lyon"), 0);
        s->setValue(QStringLiteral("favoris_group") + composed + QStringLiteral("/0/group_name"),
                    QStringLiteral("Lyon"));
    }
    Settings::rename_reserved_sets();
    Settings s;
    QCOMPARE(s.get_groupnames(), (QStringList{"Défaut", "Nord", composed}));
    QCOMPARE(s.get_current_groupname(), composed);
    QCOMPARE(s.get_set_name(), composed);
    QStringList keys = s.get_favoris_list();
    keys.sort();
    QCOMPARE(keys, (QStringList{"0-c-x", "0-d-x"}));
    QStringList groups = s.get_favoris_group_names();
    groups.sort();
    QCOMPARE(groups, (QStringList{"Lyon", "Quai"}));
    QCOMPARE(s.get_favoris_group(QStringLiteral("0-d-x")), QStringLiteral("Quai"));
    auto store = raw();
    QCOMPARE(store->value("global_favorites/global_favorites_current_groupname").toString(), composed);
    QVERIFY(below(*store, QStringLiteral("favoris") + decomposed).empty());
    // Choosing the set by either spelling selects the same one.
    GlobalFavoritesManagement().set_selected_group(decomposed);
    QCOMPARE(Settings().get_current_groupname(), composed);
    QCOMPARE(Settings().get_favoris_list().size(), 2);
}

void tst_FavorisExport::storeReadDuringAnImportIsWhole()
{
    // 100,000 group records between a favourite that comes first in the
    // file and a group record that comes last: a store read on the GUI
    // thread while the import runs on the store thread sees the store as it
    // was or as the import left it, never one of them without the other;
    // the GUI thread's timer is never held up for long.
    const QString path = m_dir + QStringLiteral("big.zefav");
    const QString first = QStringLiteral("favoris/9-t-x/2");
    const QString last = QStringLiteral("favoris_groupZone/0/group_name");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(first, scr(QStringLiteral("T")));
        for (int g = 0; g < 100000; ++g)
            file.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Liste %1").arg(g));
        file.setValue(last, QStringLiteral("Quai"));
    }
    QSet<int> seen;
    qint64 latest = 0;
    bool done = false;
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(10);
    qint64 last_tick = -1;
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (last_tick >= 0)
            latest = std::max(latest, now - last_tick - tick.interval());
        last_tick = now;
        Settings s;
        seen.insert((s.store().contains(first) ? 1 : 0) + (s.store().contains(last) ? 2 : 0));
    });
    Settings::ImportOutcome outcome;
    clock.start();
    tick.start();
    StoreThread::instance()->run([&](QSettings& store) { outcome = Settings::import_file(store, path); }, this,
                                 [&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QTRY_VERIFY(seen.contains(3));
    tick.stop();
    QVERIFY2(outcome.imported, qPrintable(outcome.refusal));
    QVERIFY2(seen.contains(0), "no read before the end");
    QVERIFY2(!seen.contains(1) && !seen.contains(2), "a read saw part of the import");
    QVERIFY2(latest <= 100, qPrintable(QStringLiteral("the GUI thread's timer was %1 ms late").arg(latest)));
    Settings().set_current_groupname(QString());  // the default set, where the records went
    QCOMPARE(Settings().get_favoris_group_names().size(), 100002);
}

void tst_FavorisExport::manyGroupRecordsComeInWhole()
{
    // 2,000 groups in the store, 20,000 others in the file under the same ids.
    {
        auto s = raw();
        s->clear();
        for (int g = 0; g < 2000; ++g)
            s->setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Groupe %1").arg(g));
    }
    const QString path = m_dir + QStringLiteral("records.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        for (int g = 0; g < 20000; ++g)
            file.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Liste %1").arg(g));
    }
    QList<qsizetype> steps;
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"),
                              [&](qsizetype done, qsizetype total) { steps << done << total; });
    Settings s;
    const QStringList names = s.get_favoris_group_names();
    QCOMPARE(names.size(), 22000);
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), 22000);
    // The user's groups keep their ids; the file's went to free ones.
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Groupe 1999")), QStringLiteral("1999"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Liste 19999")), QStringLiteral("19999"));
    QVERIFY(s.get_favoris_group_key(QStringLiteral("Liste 0")).toInt() >= 20000);
    // Progress was told along the way, rising, up to the end once the store
    // was replaced; the keys' copy makes four fifths of it.
    QVERIFY(steps.size() > 4);
    const qsizetype whole = 20000 + 20000 / 4 + 1;
    QCOMPARE(steps.mid(steps.size() - 2), (QList<qsizetype>{whole, whole}));
    QCOMPARE(steps.mid(steps.size() - 4, 2), (QList<qsizetype>{20000, whole}));
    for (qsizetype i = 2; i < steps.size(); i += 2)
        QVERIFY(steps.at(i) >= steps.at(i - 2));
}

void tst_FavorisExport::mixedStoreSurvivesExportAndImport_data()
{
    // A store of an earlier version, which took any set name: the favourites
    // of "_groupNord" lie under the keys of Nord's groups, those of "_group"
    // under the default set's groups.
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("earlier");   // group name an earlier export left in the file under id 0
    QTest::addColumn<QString>("reserved");  // the set of the earlier version's name
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("groupsOf");  // the set whose groups share the reserved set's keys
    QTest::addColumn<QStringList>("groups");
    QTest::newRow("Nord's groups beside the favourites of _groupNord")
        << QStringList{"Défaut", "Nord", "_groupNord"} << QString() << "_groupNord" << "groupNord (importé)" << "Nord"
        << QStringList{"Paris"};
    QTest::newRow("the same, listed the other way round")
        << QStringList{"Défaut", "_groupNord", "Nord"} << QString() << "_groupNord" << "groupNord (importé)" << "Nord"
        << QStringList{"Paris"};
    QTest::newRow("the default set's groups beside the favourites of _group")
        << QStringList{"Défaut", "_group"} << QString() << "_group" << "group (importé)" << "" << QStringList{"Quai"};
    QTest::newRow("exported into a file that holds a group under the same id")
        << QStringList{"Défaut", "Nord", "_groupNord"} << "Lyon" << "_groupNord" << "groupNord (importé)" << "Nord"
        << QStringList{"Lyon", "Paris"};
}

void tst_FavorisExport::mixedStoreSurvivesExportAndImport()
{
    QFETCH(QStringList, list);
    QFETCH(QString, earlier);
    QFETCH(QString, reserved);
    QFETCH(QString, renamed);
    QFETCH(QString, groupsOf);
    QFETCH(QStringList, groups);
    {
        auto s = raw();
        s->clear();
        s->setValue("global_favorites/global_favorites_groupnames", list);
        fav(*s, "favoris", "0-a-x", 0, "A", "Quai", 0);
        s->setValue("favoris_group/0/group_name", QStringLiteral("Quai"));
        fav(*s, "favorisNord", "0-n-y", 0, "N", "Paris", 0);
        s->setValue("favoris_groupNord/0/group_name", QStringLiteral("Paris"));
        fav(*s, QStringLiteral("favoris") + reserved, "3-m-z", 3, "M", "", 0);
    }
    const QString path = m_dir + QStringLiteral("mixed.zefav");
    if (!earlier.isEmpty())
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("favoris_group") + groupsOf + "/0/group_name", earlier);
    {
        ScriptedPrompt prompt;
        prompt.answer_file(path);
        Settings::export_settings(QStringLiteral("all"), QStringLiteral("favoris"));
    }
    raw()->clear();
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    Settings::import_settings(QString(), QStringLiteral("favoris"));

    auto store = raw();
    for (const QString& top : store->childGroups()) {
        if (!top.startsWith(QLatin1String("favoris")))
            continue;
        store->beginGroup(top);
        const QStringList records = store->childGroups();
        for (const QString& record : records) {
            if (top.startsWith(QLatin1String("favoris_group")))
                // Below a groups key only groups: no favourite shows as a group.
                QVERIFY2(store->contains(record + "/group_name"), qPrintable(top + '/' + record));
            else
                // Every favourite has a favourite's key: none named by a bare number.
                QVERIFY2(record.contains('-'), qPrintable(top + '/' + record));
        }
        store->endGroup();
    }
    store.reset();
    // The set of the earlier name came in under its new name with its favourite.
    Settings set(renamed);
    QCOMPARE(set.get_favoris_list(), QStringList{"3-m-z"});
    QCOMPARE(set.get_favoris(QStringLiteral("3-m-z")).label, QStringLiteral("M"));
    QStringList names = Settings(groupsOf.isEmpty() ? QStringLiteral("Défaut") : groupsOf).get_favoris_group_names();
    if (groupsOf.isEmpty())
        names = Settings(QString()).get_favoris_group_names();
    names.sort();
    QCOMPARE(names, groups);
}

QTEST_GUILESS_MAIN(tst_FavorisExport)
#include "tst_FavorisExport.moc"
