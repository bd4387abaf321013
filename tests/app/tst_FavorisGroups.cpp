#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "app/StoreThread.h"
#include "support/LogCapture.h"

#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// Favourite groups of a set and the positions of favourites in a group:
// group records, moves into a group at a position, repairs before listing.
class tst_FavorisGroups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupIdentifiers();
    void groupLookupByName();
    void colourAndFoldOnlyForExistingRecords();
    void removingAGroupLeavesItsFavourites();
    void moveIntoGroup_data();
    void moveIntoGroup();
    void moveOfAStrayKeyDoesNothing();
    void moveNeverOverwritesAnotherFavourite();
    void placeInGroup_data();
    void placeInGroup();
    void listingRepairs_data();
    void listingRepairs();
    void oneReadListsWhatEachGroupGives_data();
    void oneReadListsWhatEachGroupGives();
    void countAndHighestPosition();
    void listingReadAheadWritesNothing_data();
    void listingReadAheadWritesNothing();

private:
    static std::unique_ptr<QSettings> raw();
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(LogCapture::unquote(msg)); }
};

QStringList tst_FavorisGroups::s_log;

namespace {
// "key=id,group,position" with empty parts left out of the store.
void put(QSettings& s, const QString& entry)
{
    const QString key = entry.section('=', 0, 0);
    const QStringList f = entry.section('=', 1).split(',');
    const QString base = QStringLiteral("favoris/") + key + QLatin1Char('/');
    if (!f.value(0).isEmpty())
        s.setValue(base + "0", f.value(0).toInt());
    if (!f.value(1).isEmpty())
        s.setValue(base + "serv_group", f.value(1));
    if (!f.value(2).isEmpty())
        s.setValue(base + "serv_group_position", f.value(2).toInt());
    s.setValue(base + "2", QStringLiteral("label of ") + key);
}

// "key=id,position" of every favourite of the default set whose group is given.
QStringList state(QSettings& s, const QString& group)
{
    QStringList out;
    s.beginGroup(QStringLiteral("favoris"));
    for (const QString& k : s.childGroups()) {
        if (s.value(k + "/serv_group", QString()).toString() != group)
            continue;
        out.append(k + '=' + s.value(k + "/0", "none").toString() + ','
                   + s.value(k + "/serv_group_position", "none").toString());
    }
    s.endGroup();
    return out;
}
// Every key of the store with its value as text.
QMap<QString, QString> snapshot(QSettings& s)
{
    QMap<QString, QString> out;
    for (const QString& k : s.allKeys())
        out.insert(k, s.value(k).toString());
    return out;
}

void restore(QSettings& s, const QMap<QString, QString>& keys)
{
    s.clear();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        s.setValue(it.key(), it.value());
    s.sync();
}

QString entry_text(const FavorisEntry& e)
{
    return QStringLiteral("%1 id=%2 pos=%3 url=%4").arg(e.key).arg(e.id).arg(e.group_position).arg(e.connection_url);
}
} // namespace

std::unique_ptr<QSettings> tst_FavorisGroups::raw()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"),
                                       QStringLiteral("ZeApp"));
}

void tst_FavorisGroups::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
}

void tst_FavorisGroups::init()
{
    auto s = raw();
    s->clear();
    s->sync();
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_FavorisGroups::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_FavorisGroups::groupIdentifiers()
{
    Settings s;
    QCOMPARE(s.get_last_favoris_group(), -1);
    s.add_favoris_group(QStringLiteral("Paris"));
    s.add_favoris_group(QStringLiteral("Lyon"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Paris")), QStringLiteral("0"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Lyon")), QStringLiteral("1"));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings ::get_last_favoris_group + 0")));
    s.remove_favoris_group(QStringLiteral("Paris"));
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings ::remove child + Paris")));
    s.add_favoris_group(QStringLiteral("Nice"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Nice")), QStringLiteral("2"));
    QCOMPARE(s.get_favoris_group_names(), (QStringList{"Lyon", "Nice"}));

    // An identifier that is not a number counts as 0; the new one is still free.
    s.store().setValue(QStringLiteral("favoris_group/x/group_name"), QStringLiteral("X"));
    s.add_favoris_group(QStringLiteral("Brest"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Brest")), QStringLiteral("3"));

    // Groups belong to their set.
    s.store().setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), QStringLiteral("Nord"));
    Settings nord;
    QCOMPARE(nord.get_last_favoris_group(), -1);
    nord.add_favoris_group(QStringLiteral("Paris"));
    QCOMPARE(raw()->value(QStringLiteral("favoris_groupNord/0/group_name")).toString(), QStringLiteral("Paris"));
}

void tst_FavorisGroups::groupLookupByName()
{
    {
        auto s = raw();
        s->setValue("favoris_group/2/group_name", QStringLiteral("Paris"));
        s->setValue("favoris_group/5/group_name", QStringLiteral("Paris"));
        s->setValue("favoris_group/7/group_color", QStringLiteral("#00ff0000"));
    }
    Settings s;
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("Paris")), QStringLiteral("5"));
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("paris")), QString());
    QCOMPARE(s.get_favoris_group_key(QStringLiteral("7")), QString());
    // A record without a name shows its identifier.
    QCOMPARE(s.get_favoris_group_names(), (QStringList{"Paris", "Paris", "7"}));
}

void tst_FavorisGroups::colourAndFoldOnlyForExistingRecords()
{
    Settings s;
    s.add_favoris_group(QStringLiteral("Paris"));
    QCOMPARE(s.get_group_color(QStringLiteral("0")), QString());
    QCOMPARE(s.get_group_collapsed(QStringLiteral("0")), false);
    s.set_group_color(QStringLiteral("0"), QStringLiteral("#00112233"));
    s.set_group_collapsed(QStringLiteral("0"), true);
    s.set_group_color(QStringLiteral("4"), QStringLiteral("#00445566"));
    s.set_group_collapsed(QStringLiteral("4"), true);
    s.set_group_color(QString(), QStringLiteral("#00445566"));
    QCOMPARE(Settings().get_group_color(QStringLiteral("0")), QStringLiteral("#00112233"));
    QCOMPARE(Settings().get_group_collapsed(QStringLiteral("0")), true);
    QCOMPARE(Settings().get_group_color(QStringLiteral("4")), QString());
    auto check = raw();
    check->beginGroup(QStringLiteral("favoris_group"));
    QCOMPARE(check->childGroups(), QStringList{"0"});
    QCOMPARE(check->childKeys(), QStringList{});
}

void tst_FavorisGroups::removingAGroupLeavesItsFavourites()
{
    {
        auto s = raw();
        s->setValue("favoris_group/0/group_name", QStringLiteral("Paris"));
        s->setValue("favoris_group/1/group_name", QStringLiteral("Paris 2"));
        put(*s, "0-a-x=0,Paris,0");
        put(*s, "1-b-x=1,Paris 2,0");
    }
    Settings s;
    s.remove_favoris_group(QStringLiteral("Paris"));
    QCOMPARE(s.get_favoris_group_names(), QStringList{"Paris 2"});
    QCOMPARE(s.get_favoris_group(QStringLiteral("0-a-x")), QStringLiteral("Paris"));
    QCOMPARE(s.get_favoris_group(QStringLiteral("1-b-x")), QStringLiteral("Paris 2"));
    QCOMPARE(s.get_favoris_list().size(), 2);
}

void tst_FavorisGroups::moveIntoGroup_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("after");   // the group's state afterwards
    QTest::addColumn<QString>("newKey");      // the moved favourite's key afterwards

    const QStringList paris{"1-a-x=1,Paris,0", "2-b-x=2,Paris,1", "3-c-x=3,Paris,2"};
    QTest::newRow("into a group at 1") << (paris + QStringList{"7-srv-admin=9,,0"}) << "7-srv-admin" << "Paris" << 1
                                       << QStringList{"1-a-x=1,0", "10-srv-admin=10,1", "2-b-x=2,2", "3-c-x=3,3"}
                                       << "10-srv-admin";
    QTest::newRow("position -1 puts it first") << (paris + QStringList{"7-srv-admin=9,,0"}) << "7-srv-admin"
                                               << "Paris" << -1
                                               << QStringList{"1-a-x=1,1", "10-srv-admin=10,0", "2-b-x=2,2", "3-c-x=3,3"}
                                               << "10-srv-admin";
    QTest::newRow("beyond the end puts it last") << (paris + QStringList{"7-srv-admin=9,,0"}) << "7-srv-admin"
                                                 << "Paris" << 40
                                                 << QStringList{"1-a-x=1,0", "10-srv-admin=10,3", "2-b-x=2,1", "3-c-x=3,2"}
                                                 << "10-srv-admin";
    QTest::newRow("reorder within its group") << paris << "2-b-x" << "Paris" << 0
                                              << QStringList{"1-a-x=1,1", "3-c-x=3,2", "4-b-x=4,0"}
                                              << "4-b-x";
    QTest::newRow("to the unnamed group") << (paris + QStringList{"8-d-x=8,,0"}) << "2-b-x" << "" << 1
                                          << QStringList{"8-d-x=8,0", "9-b-x=9,1"} << "9-b-x";
    QTest::newRow("key of two parts stays") << QStringList{"1-a-x=1,Paris,0", "ab-x=5,,0"} << "ab-x" << "Paris" << 0
                                            << QStringList{"1-a-x=1,0"} << "ab-x";
}

void tst_FavorisGroups::moveIntoGroup()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, key);
    QFETCH(QString, group);
    QFETCH(int, position);
    QFETCH(QStringList, after);
    QFETCH(QString, newKey);
    {
        auto s = raw();
        for (const QString& entry : stored)
            put(*s, entry);
    }
    Settings s;
    s.add_favoris_to_group(key, group, position);
    QVERIFY(s_log.contains(QStringLiteral("[INFO] Settings :: add favoris to group :: position ")
                           + QString::number(position) + QStringLiteral(" // ") + group));
    auto check = raw();
    QCOMPARE(state(*check, group), after);
    const QStringList keys = Settings().get_favoris_list();
    QCOMPARE(keys.contains(key), newKey == key);
    QVERIFY(keys.contains(newKey));
    QCOMPARE(keys.size(), stored.size());
    // Its values came along with the new key.
    QCOMPARE(check->value("favoris/" + newKey + "/2").toString(), QStringLiteral("label of ") + key);
}

void tst_FavorisGroups::moveOfAStrayKeyDoesNothing()
{
    {
        auto s = raw();
        put(*s, "1-a-x=1,Paris,0");
    }
    Settings s;
    s.add_favoris_to_group(QStringLiteral("9-ghost-x"), QStringLiteral("Paris"), 0);
    s.place_favoris_in_group(QStringLiteral("Paris"), QStringLiteral("8-ghost-y"), 0);
    QCOMPARE(s.get_favoris_list(), QStringList{"1-a-x"});
    QCOMPARE(state(*raw(), QStringLiteral("Paris")), QStringList{"1-a-x=1,0"});
}

void tst_FavorisGroups::moveNeverOverwritesAnotherFavourite()
{
    // Renumbering left 10-srv-admin with identifier 2 while the highest is 9:
    // moving 7-srv-admin would take the key 10-srv-admin.
    {
        auto s = raw();
        put(*s, "10-srv-admin=2,Lyon,0");
        put(*s, "5-z-x=9,,1");
        put(*s, "7-srv-admin=7,,0");
    }
    Settings s;
    s.add_favoris_to_group(QStringLiteral("7-srv-admin"), QStringLiteral("Paris"), 0);
    auto check = raw();
    QCOMPARE(state(*check, QStringLiteral("Lyon")), QStringList{"10-srv-admin=2,0"});
    QCOMPARE(state(*check, QStringLiteral("Paris")), QStringList{"11-srv-admin=11,0"});
    QCOMPARE(check->value("favoris/10-srv-admin/2").toString(), QStringLiteral("label of 10-srv-admin"));
    QCOMPARE(check->value("favoris/11-srv-admin/2").toString(), QStringLiteral("label of 7-srv-admin"));
}

void tst_FavorisGroups::placeInGroup_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("after");
    // c has no position, so it sorts after the others.
    QTest::newRow("second") << "d-x-u" << 1 << QStringList{"a-x-u=0,0", "b-x-u=1,2", "c-x-u=2,3", "d-x-u=3,1"};
    QTest::newRow("negative is first") << "d-x-u" << -5 << QStringList{"a-x-u=0,1", "b-x-u=1,2", "c-x-u=2,3", "d-x-u=3,0"};
    QTest::newRow("past the end is last") << "d-x-u" << 9 << QStringList{"a-x-u=0,0", "b-x-u=1,1", "c-x-u=2,2", "d-x-u=3,3"};
    QTest::newRow("member moved up") << "c-x-u" << 0 << QStringList{"a-x-u=0,1", "b-x-u=1,2", "c-x-u=2,0", "d-x-u=3,3"};
}

void tst_FavorisGroups::placeInGroup()
{
    QFETCH(QString, key);
    QFETCH(int, position);
    QFETCH(QStringList, after);
    {
        auto s = raw();
        put(*s, "a-x-u=0,Paris,3");
        put(*s, "b-x-u=1,Paris,7");
        put(*s, "c-x-u=2,Paris,");
        put(*s, "d-x-u=3,Paris,8");
    }
    Settings().place_favoris_in_group(QStringLiteral("Paris"), key, position);
    QCOMPARE(state(*raw(), QStringLiteral("Paris")), after);
}

void tst_FavorisGroups::listingRepairs_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("patchLogged");
    QTest::newRow("no positions at all") << QStringList{"a-x-u=0,Paris,", "b-x-u=1,Paris,", "c-x-u=2,Paris,"}
                                         << QStringList{"a-x-u=0,0", "b-x-u=1,1", "c-x-u=2,2"} << true;
    QTest::newRow("two at position 3") << QStringList{"a-x-u=0,Paris,3", "b-x-u=1,Paris,3", "c-x-u=2,Paris,1"}
                                       << QStringList{"a-x-u=0,1", "b-x-u=1,2", "c-x-u=2,0"} << true;
    QTest::newRow("sound positions untouched") << QStringList{"a-x-u=0,Paris,4", "b-x-u=1,Paris,9"}
                                               << QStringList{"a-x-u=0,4", "b-x-u=1,9"} << false;
    QTest::newRow("shared identifiers renumbered") << QStringList{"a-x-u=3,Paris,0", "b-x-u=3,Paris,1", "c-x-u=5,,0"}
                                                   << QStringList{"a-x-u=0,0", "b-x-u=1,1"} << false;
    QTest::newRow("two missing identifiers renumbered") << QStringList{"a-x-u=,Paris,0", "b-x-u=,Paris,1"}
                                                        << QStringList{"a-x-u=0,0", "b-x-u=1,1"} << false;
}

void tst_FavorisGroups::listingRepairs()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, after);
    QFETCH(bool, patchLogged);
    {
        auto s = raw();
        for (const QString& entry : stored)
            put(*s, entry);
    }
    Settings s;
    QStringList expected_keys;
    for (const QString& a : after)
        expected_keys.append(a.section('=', 0, 0));
    QCOMPARE(s.get_favoris_list_for_group(QStringLiteral("Paris")), expected_keys);
    QCOMPARE(state(*raw(), QStringLiteral("Paris")), after);
    QCOMPARE(s_log.count(QStringLiteral("[INFO] Settings :: get favoris list for group Paris :: patch position")),
             patchLogged ? 1 : 0);
}

void tst_FavorisGroups::oneReadListsWhatEachGroupGives_data()
{
    QTest::addColumn<QStringList>("stored");   // favourites, as put() takes them
    QTest::addColumn<QStringList>("records");  // "id=name" of the group records; "id=" has no name
    QTest::newRow("sound store") << QStringList{"0-a-u=0,Paris,0", "1-b-u=1,Paris,1", "2-c-u=2,,0", "3-d-u=3,Lyon,0"}
                                 << QStringList{"0=Paris", "1=Lyon"};
    QTest::newRow("positions missing in one group, shared in another")
        << QStringList{"0-a-u=0,Paris,", "1-b-u=1,Paris,", "2-c-u=2,Lyon,4", "3-d-u=3,Lyon,4", "4-e-u=4,Lyon,1",
                       "5-f-u=5,,"}
        << QStringList{"0=Paris", "1=Lyon"};
    QTest::newRow("identifiers missing and shared")
        << QStringList{"0-a-u=,Paris,0", "1-b-u=,Paris,1", "2-c-u=7,,0", "3-d-u=7,,1"} << QStringList{"0=Paris"};
    QTest::newRow("shared identifiers only") << QStringList{"0-a-u=2,Paris,0", "1-b-u=2,,0", "c=2,,1"}
                                             << QStringList{"0=Paris"};
    QTest::newRow("empty groups, a record without a name, a group without a record")
        << QStringList{"0-a-u=0,Nord,", "1-b-u=1,Nord,", "2-c-u=2,4,"}
        << QStringList{"0=Vide", "4=", "2=Vide aussi"};
    QTest::newRow("positions that are not numbers")
        << QStringList{"0-a-u=0,Paris,", "1-b-u=1,Paris,"} << QStringList{"0=Paris"};
}

void tst_FavorisGroups::oneReadListsWhatEachGroupGives()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, records);
    {
        auto s = raw();
        for (const QString& entry : stored)
            put(*s, entry);
        for (const QString& r : records) {
            if (!r.section('=', 1).isEmpty())
                s->setValue(QStringLiteral("favoris_group/") + r.section('=', 0, 0) + QStringLiteral("/group_name"),
                            r.section('=', 1));
            s->setValue(QStringLiteral("favoris_group/") + r.section('=', 0, 0) + QStringLiteral("/group_color"),
                        QStringLiteral("#00ff0000"));
        }
        if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("positions that")))
            s->setValue(QStringLiteral("favoris/1-b-u/serv_group_position"), QStringLiteral("deux"));
        s->sync();
    }
    const QMap<QString, QString> before = snapshot(*raw());

    // Listing the unnamed group, then every group, one after the other.
    QMap<QString, QStringList> expected;
    {
        Settings s;
        for (const QString& group : QStringList{QString()} + s.get_favoris_group_names()) {
            QStringList entries;
            for (const QString& key : s.get_favoris_list_for_group(group))
                entries << entry_text(s.get_favoris(key));
            expected.insert(group, entries);
        }
    }
    const QMap<QString, QString> repaired = snapshot(*raw());
    const QStringList lines = s_log.filter(QStringLiteral("[INFO] Settings :: get favoris list"));

    restore(*raw(), before);
    s_log.clear();
    FavorisListing listing = Settings().read_favoris_groups();
    QCOMPARE(snapshot(*raw()), repaired);
    QCOMPARE(s_log.filter(QStringLiteral("[INFO] Settings :: get favoris list")), lines);
    QCOMPARE(listing.group_names(), Settings().get_favoris_group_names());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QStringList entries;
        for (const FavorisEntry& e : listing.members_of(it.key()))
            entries << entry_text(e);
        QCOMPARE(entries, it.value());
    }
    // The favourites of a group without a record are there too, unrepaired.
    QCOMPARE(listing.count_in(QStringLiteral("4")), stored.filter(QStringLiteral(",4,")).size());
    for (const FavorisGroupRecord& record : listing.groups) {
        QCOMPARE(record.colour, QStringLiteral("#00ff0000"));
        const FavorisGroupRecord* named = listing.group_named(record.stored_name);
        QVERIFY(named);
        QCOMPARE(named->id, Settings().get_favoris_group_key(record.stored_name));
    }
}

void tst_FavorisGroups::countAndHighestPosition()
{
    {
        auto s = raw();
        put(*s, "a-x-u=0,Paris,3");
        put(*s, "b-x-u=1,Paris,");
        put(*s, "c-x-u=2,,6");
        put(*s, "d-x-u=3,Paris 2,9");
    }
    Settings s;
    QCOMPARE(s.get_favoris_count_in_group(QStringLiteral("Paris")), 2);
    QCOMPARE(s.get_favoris_count_in_group(QString()), 1);
    QCOMPARE(s.get_favoris_count_in_group(QStringLiteral("Lyon")), 0);
    QCOMPARE(s.get_max_group_position(QStringLiteral("Paris")), 3);
    QCOMPARE(s.get_max_group_position(QStringLiteral("Lyon")), -1);
    QCOMPARE(s.has_duplicate_group_position(QStringLiteral("Paris")), false);
    s.patch_group_positions(QString());
    QCOMPARE(state(*raw(), QString()), QStringList{"c-x-u=2,0"});
}

void tst_FavorisGroups::listingReadAheadWritesNothing_data()
{
    QTest::addColumn<QStringList>("stored");   // favourites, as put() takes them
    QTest::addColumn<bool>("changedAfter");   // a favourite changes before the page takes it
    QTest::addColumn<bool>("taken");
    const QStringList sound{"0-a-u=0,Paris,0", "1-b-u=1,Paris,1", "2-c-u=2,,0"};
    QTest::newRow("sound store: the page takes it") << sound << false << true;
    QTest::newRow("a favourite changed since: read again") << sound << true << false;
    QTest::newRow("positions missing: repaired by the page's own read")
        << QStringList{"0-a-u=0,Paris,", "1-b-u=1,Paris,", "2-c-u=2,,0"} << false << false;
}

void tst_FavorisGroups::listingReadAheadWritesNothing()
{
    // At start the store thread reads the listing while the start's own
    // steps may still move favourites (renamed sets): it writes nothing, and
    // what it read is only taken while it is still the store's.
    QFETCH(QStringList, stored);
    QFETCH(bool, changedAfter);
    QFETCH(bool, taken);
    {
        auto s = raw();
        for (const QString& one : stored)
            put(*s, one);
        s->setValue(QStringLiteral("favoris_group/0/group_name"), QStringLiteral("Paris"));
        s->sync();
    }
    // Written by the store thread first, as at a start.
    QSignalSpy flushed(StoreThread::instance(), &StoreThread::flushed);
    Settings().sync();
    QVERIFY(flushed.wait(10000));
    const QMap<QString, QString> before = snapshot(*raw());
    QSignalSpy read(StoreThread::instance(), &StoreThread::listing_ahead_read);
    Settings::read_listing_ahead();
    QVERIFY(read.wait(10000));
    QCOMPARE(snapshot(*raw()), before);
    if (changedAfter)
        Settings().set_favoris_label(QStringLiteral("1-b-u"), QStringLiteral("B bis"));

    FavorisListing listing;
    quint64 generation = 0;
    const Settings::Ahead ahead = Settings::take_listing_ahead(QString(), &listing, &generation);
    QCOMPARE(ahead == Settings::Ahead::Ready, taken);
    const FavorisListing own = Settings().read_favoris_groups();
    if (!taken)
        return;
    QCOMPARE(listing.group_names(), own.group_names());
    for (const QString& group : QStringList{QString(), QStringLiteral("Paris")}) {
        QStringList ahead_entries, own_entries;
        for (const FavorisEntry& e : listing.members_of(group))
            ahead_entries << entry_text(e);
        for (const FavorisEntry& e : own.members_of(group))
            own_entries << entry_text(e);
        QCOMPARE(ahead_entries, own_entries);
    }
    // Taken once.
    QCOMPARE(Settings::take_listing_ahead(QString(), &listing, &generation), Settings::Ahead::None);
}

QTEST_GUILESS_MAIN(tst_FavorisGroups)
#include "tst_FavorisGroups.moc"
