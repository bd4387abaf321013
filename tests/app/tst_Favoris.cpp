#include "app/FavorisEntry.h"
#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/Settings.h"
#include "app/StringScrambler.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QSettings>
#include <QTest>
#include <memory>

// Favourite records in the settings store: keys, identifiers, scrambled
// values, endpoint and label changes, automatic connection, removal and
// moves between sets.
class tst_Favoris : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addFavourite_data();
    void addFavourite();
    void addNeverOverwritesAKeyLeftByRenumbering();
    void valuesAreScrambledUnderTheDefaultFavouritesKey();
    void listingRenumbersMissingIds_data();
    void listingRenumbersMissingIds();
    void readRecord_data();
    void readRecord();
    void labelsSkipExcludedAndUnreadable();
    void changeLabel();
    void changeEndpoint_data();
    void changeEndpoint();
    void autoConnectIsExclusive();
    void sslIdentityOnlyForAFavourite();
    void migrationScope();
    void removeByKey_data();
    void removeByKey();
    void removeById_data();
    void removeById();
    void moveToSet_data();
    void moveToSet();
    void duplicateIds_data();
    void duplicateIds();

private:
    static std::unique_ptr<QSettings> raw();
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(LogCapture::unquote(msg)); }
    static int log_count(const QString& line) { return s_log.count(line); }
};

QStringList tst_Favoris::s_log;

namespace {
// The favourites key's built-in default: the store's values must read with it.
constexpr quint64 kDefaultFavorisKey = 0x2c6e94b1d0735fa9ULL;

QString scr(const QString& text) { return StringScrambler(kDefaultFavorisKey).encrypt_to_string(text); }
QString unscr(const QString& text) { return StringScrambler(kDefaultFavorisKey).decrypt_to_string(text); }

// Writes one favourite straight into the store: "id|address|login|label|url" (id "" = none).
void put(QSettings& s, const QString& group, const QString& key, const QString& entry)
{
    const QStringList f = entry.split(QLatin1Char('|'));
    const QString base = group + QLatin1Char('/') + key + QLatin1Char('/');
    if (!f.value(0).isEmpty())
        s.setValue(base + "0", f.value(0).toInt());
    s.setValue(base + "3", scr(f.value(1)));
    s.setValue(base + "1", scr(f.value(2)));
    s.setValue(base + "2", scr(f.value(3)));
    s.setValue(base + "4", scr(f.value(4)));
}

QStringList ids_of(QSettings& s, const QString& group)
{
    QStringList out;
    s.beginGroup(group);
    for (const QString& k : s.childGroups())
        out.append(k + QLatin1Char('=') + s.value(k + "/0", QStringLiteral("none")).toString());
    s.endGroup();
    return out;
}
} // namespace

std::unique_ptr<QSettings> tst_Favoris::raw()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("config"),
                                       QStringLiteral("ZeApp"));
}

void tst_Favoris::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
}

void tst_Favoris::init()
{
    auto s = raw();
    s->clear();
    s->sync();
    secret_reload();
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_Favoris::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_Favoris::addFavourite_data()
{
    QTest::addColumn<QStringList>("before");    // address|login of favourites added first
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("position");

    // The first one is repaired to 0, then appended after the highest: 1.
    QTest::newRow("first of the set") << QStringList{} << "10.0.0.5:8443" << "admin" << "" << "0-10.0.0.5:8443-admin"
                                      << 0 << 1;
    QTest::newRow("empty login ends in a dash") << QStringList{"a|x", "b|y"} << "10.0.0.5" << "" << ""
                                                << "2-10.0.0.5-" << 2 << 3;
    QTest::newRow("with password") << QStringList{"a|x"} << "srv" << "bob" << "s3cret" << "1-srv-bob" << 1 << 2;
    QTest::newRow("slash in login stays one favourite") << QStringList{} << "srv" << "dom/bob" << "" << "0-srv-dom_bob"
                                                        << 0 << 1;
}

void tst_Favoris::addFavourite()
{
    QFETCH(QStringList, before);
    QFETCH(QString, address);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, key);
    QFETCH(int, id);
    QFETCH(int, position);
    {
        Settings s;
        for (const QString& b : before)
            s.set_favoris(QStringLiteral("L"), b.section('|', 0, 0), b.section('|', 1, 1), QStringLiteral("https://x/"),
                          QString());
        s.set_favoris(QStringLiteral("Site"), address, login, QStringLiteral("https://") + address + QStringLiteral("/"),
                      password);
    }
    Settings s;
    QVERIFY2(s.get_favoris_list().contains(key), qPrintable(s.get_favoris_list().join(',')));
    const FavorisEntry e = s.get_favoris(key);
    QCOMPARE(e.id, id);
    QCOMPARE(e.key, key);
    QCOMPARE(e.address, address);
    QCOMPARE(e.login, login);
    QCOMPARE(e.label, QStringLiteral("Site"));
    QCOMPARE(e.password, password);
    QCOMPARE(e.connection_url, QStringLiteral("https://") + address + QStringLiteral("/"));
    QCOMPARE(e.group_position, position);
    QCOMPARE(e.auto_connect, QString());
    QCOMPARE(s.get_favoris_group(key), QString());
    auto check = raw();
    QCOMPARE(check->contains(QStringLiteral("favoris/") + key + QStringLiteral("/5")), !password.isEmpty());
    QVERIFY(!check->contains(QStringLiteral("favoris/") + key + QStringLiteral("/serv_group")));
}

void tst_Favoris::addNeverOverwritesAKeyLeftByRenumbering()
{
    // Renumbering left the key 1-srv-admin with identifier 0: the next new
    // favourite of the same server would get the key 1-srv-admin.
    {
        auto s = raw();
        put(*s, "favoris", "1-srv-admin", "0|srv|admin|Old|https://srv/");
    }
    Settings s;
    s.set_favoris(QStringLiteral("New"), QStringLiteral("srv"), QStringLiteral("admin"), QStringLiteral("https://srv/"),
                  QString());
    QCOMPARE(s.get_favoris_list(), (QStringList{"1-srv-admin", "2-srv-admin"}));
    QCOMPARE(s.get_favoris(QStringLiteral("1-srv-admin")).label, QStringLiteral("Old"));
    QCOMPARE(s.get_favoris(QStringLiteral("1-srv-admin")).id, 0);
    QCOMPARE(s.get_favoris(QStringLiteral("2-srv-admin")).label, QStringLiteral("New"));
    QCOMPARE(s.get_favoris(QStringLiteral("2-srv-admin")).id, 2);
}

void tst_Favoris::valuesAreScrambledUnderTheDefaultFavouritesKey()
{
    {
        Settings s;
        // Values long enough that a random scramble cannot hold one by chance.
        s.set_favoris(QStringLiteral("Label"), QStringLiteral("10.0.0.5"), QStringLiteral("admin"),
                      QStringLiteral("https://10.0.0.5/"), QStringLiteral("pw-Secret-42"));
    }
    auto check = raw();
    const QString base = QStringLiteral("favoris/0-10.0.0.5-admin/");
    const QStringList clear{"admin", "Label", "10.0.0.5", "https://10.0.0.5/", "pw-Secret-42"};
    for (int i = 1; i <= 5; ++i) {
        const QString stored = check->value(base + QString::number(i)).toString();
        QVERIFY(!stored.contains(clear.at(i - 1)));
        QCOMPARE(unscr(stored), clear.at(i - 1));
    }
    // An empty login is scrambled too, not left empty.
    {
        Settings s;
        s.set_favoris(QString(), QStringLiteral("h"), QString(), QString(), QString());
    }
    check = raw();
    QVERIFY(!check->value(QStringLiteral("favoris/1-h-/1")).toString().isEmpty());
    QCOMPARE(unscr(check->value(QStringLiteral("favoris/1-h-/1")).toString()), QString());

    // The key is a setting: another one makes the stored values unreadable.
    check->setValue(secret_setting_name(Secret::FavorisKey), QStringLiteral("0x1122334455667788"));
    check->sync();
    secret_reload();
    Settings s;
    QCOMPARE(s.get_favoris(QStringLiteral("0-10.0.0.5-admin")).login, QString());
    QCOMPARE(s.get_favoris(QStringLiteral("0-10.0.0.5-admin")).address, QString());
}

void tst_Favoris::listingRenumbersMissingIds_data()
{
    QTest::addColumn<QStringList>("ids");       // per key a-, b-, c-: "" = none
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two without id") << QStringList{"", "7", ""} << QStringList{"a-x-u=0", "b-x-u=1", "c-x-u=2"};
    QTest::newRow("one without id") << QStringList{"5", "", "9"} << QStringList{"a-x-u=5", "b-x-u=none", "c-x-u=9"};
    QTest::newRow("all with ids") << QStringList{"4", "4", "1"} << QStringList{"a-x-u=4", "b-x-u=4", "c-x-u=1"};
}

void tst_Favoris::listingRenumbersMissingIds()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, expected);
    {
        auto s = raw();
        const QStringList keys{"a-x-u", "b-x-u", "c-x-u"};
        for (int i = 0; i < 3; ++i)
            put(*s, "favoris", keys.at(i), ids.at(i) + "|x|u|L|https://x/");
    }
    Settings s;
    QCOMPARE(s.get_favoris_list(), (QStringList{"a-x-u", "b-x-u", "c-x-u"}));
    auto check = raw();
    QCOMPARE(ids_of(*check, "favoris"), expected);
}

void tst_Favoris::readRecord_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("extra");       // name=value;... written raw
    QTest::addColumn<QString>("recordKey");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("autoConnect");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("ssl");

    QTest::newRow("no dash gives an empty record") << "nodash" << "" << "" << -1 << -1 << "" << false << "" << "";
    QTest::newRow("one character") << "-" << "" << "" << -1 << -1 << "" << false << "" << "";
    QTest::newRow("unknown key keeps its key") << "9-nowhere-x" << "" << "9-nowhere-x" << -1 << -1 << "" << false << ""
                                               << "";
    QTest::newRow("stored favourite") << "3-srv-admin"
                                      << "serv_group_position=4;serv_auto_connect=true;serv_ishttps=true;serv_port=8443;"
                                         "serv_ssl_expiration_date=20300101000000 ab"
                                      << "3-srv-admin" << 3 << 4 << "true" << true << "8443" << "20300101000000 ab";
    QTest::newRow("auto connect is case-sensitive") << "3-srv-admin" << "serv_auto_connect=TRUE;serv_ishttps=True"
                                                    << "3-srv-admin" << 3 << -1 << "" << false << "" << "";
    QTest::newRow("id as text, position not a number") << "3-srv-admin" << "0=12;serv_group_position=abc"
                                                       << "3-srv-admin" << 12 << 0 << "" << false << "" << "";
}

void tst_Favoris::readRecord()
{
    QFETCH(QString, key);
    QFETCH(QString, extra);
    QFETCH(QString, recordKey);
    QFETCH(int, id);
    QFETCH(int, position);
    QFETCH(QString, autoConnect);
    QFETCH(bool, secure);
    QFETCH(QString, port);
    QFETCH(QString, ssl);
    {
        auto s = raw();
        put(*s, "favoris", "3-srv-admin", "3|srv|admin|Label|https://srv/");
        for (const QString& kv : extra.split(';', Qt::SkipEmptyParts))
            s->setValue("favoris/3-srv-admin/" + kv.section('=', 0, 0), kv.section('=', 1));
    }
    Settings s;
    const FavorisEntry e = s.get_favoris(key);
    QCOMPARE(e.key, recordKey);
    QCOMPARE(e.id, id);
    QCOMPARE(e.group_position, position);
    QCOMPARE(e.auto_connect, autoConnect);
    QCOMPARE(e.secure, secure);
    QCOMPARE(e.port, port);
    QCOMPARE(e.ssl_expiration_date, ssl);
    const bool stored = key == QLatin1String("3-srv-admin");
    QCOMPARE(e.login, stored ? QStringLiteral("admin") : QString());
    QCOMPARE(e.address, stored ? QStringLiteral("srv") : QString());
    QCOMPARE(e.connection_url, stored ? QStringLiteral("https://srv/") : QString());
}

void tst_Favoris::labelsSkipExcludedAndUnreadable()
{
    {
        auto s = raw();
        put(*s, "favoris", "0-a-x", "0|a|x|Alpha|u");
        put(*s, "favoris", "1-b-x", "1|b|x|Beta|u");
        put(*s, "favoris", "2-c-x", "2|c|x||u");
        put(*s, "favoris", "3-d-x", "3|d|x|D|u");
        s->setValue("favoris/3-d-x/2", QStringLiteral("not scrambled"));
        put(*s, "favorisNord", "0-e-x", "0|e|x|Other set|u");
    }
    Settings s;
    QCOMPARE(s.get_favoris_labels(QString()), (QStringList{"Alpha", "Beta"}));
    QCOMPARE(s.get_favoris_labels(QStringLiteral("0-a-x")), QStringList{"Beta"});
    QCOMPARE(s.get_favoris(QStringLiteral("3-d-x")).label, QString());
}

void tst_Favoris::changeLabel()
{
    {
        auto s = raw();
        put(*s, "favoris", "0-a-x", "0|a|x|Alpha|u");
    }
    Settings s;
    QVERIFY(!s.set_favoris_label(QString(), QStringLiteral("New")));
    QVERIFY(!s.set_favoris_label(QStringLiteral("0-a-x"), QString()));
    QCOMPARE(log_count(QStringLiteral("[WARN] Settings :: set favoris label :: favori introuvable dans le jeu courant")), 0);
    QVERIFY(!s.set_favoris_label(QStringLiteral("5-z-x"), QStringLiteral("New")));
    QCOMPARE(log_count(QStringLiteral("[WARN] Settings :: set favoris label :: favori introuvable dans le jeu courant")), 1);
    QVERIFY(!raw()->contains(QStringLiteral("favoris/5-z-x/2")));
    QVERIFY(s.set_favoris_label(QStringLiteral("0-a-x"), QStringLiteral("Nouveau")));
    QCOMPARE(Settings().get_favoris(QStringLiteral("0-a-x")).label, QStringLiteral("Nouveau"));
}

void tst_Favoris::changeEndpoint_data()
{
    QTest::addColumn<QString>("url");          // stored "4" of 3-10.0.0.5-admin, clear
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("newKey");       // empty: refused
    QTest::addColumn<QString>("newAddress");
    QTest::addColumn<QString>("newUrl");
    QTest::addColumn<QString>("logLine");      // expected once, or empty

    const QString url = QStringLiteral("https://10.0.0.5/index.php?key=abc");
    const QString occupied = QStringLiteral("[ERROR] Settings :: set favoris endpoint :: un favori occupe déjà cette adresse");
    const QString unreadable = QStringLiteral("[ERROR] Settings :: set favoris endpoint :: URL d'auto-connexion illisible");
    QTest::newRow("new host and port") << url << "3-10.0.0.5-admin" << "10.0.0.9" << "8443" << "3-10.0.0.9:8443-admin"
                                       << "10.0.0.9:8443" << "https://10.0.0.9:8443/index.php?key=abc" << "";
    QTest::newRow("same host and port") << url << "3-10.0.0.5-admin" << "10.0.0.5" << "" << "3-10.0.0.5-admin"
                                        << "10.0.0.5" << url << "";
    QTest::newRow("port dropped") << "https://10.0.0.5:8443/x" << "3-10.0.0.5-admin" << "srv.local" << ""
                                  << "3-srv.local-admin" << "srv.local" << "https://srv.local/x" << "";
    QTest::newRow("key of another favourite") << url << "3-10.0.0.5-admin" << "10.0.0.7" << "" << "" << "" << ""
                                              << occupied;
    QTest::newRow("same server, other number") << url << "3-10.0.0.5-admin" << "10.0.0.8" << "" << "3-10.0.0.8-admin"
                                               << "10.0.0.8" << "https://10.0.0.8/index.php?key=abc" << "";
    QTest::newRow("empty URL") << "" << "3-10.0.0.5-admin" << "10.0.0.9" << "" << "" << "" << "" << unreadable;
    QTest::newRow("empty host") << url << "3-10.0.0.5-admin" << "" << "443" << "" << "" << "" << "";
    QTest::newRow("empty key") << url << "" << "10.0.0.9" << "" << "" << "" << "" << "";
    QTest::newRow("not a favourite") << url << "8-10.0.0.5-admin" << "10.0.0.9" << "" << "" << "" << "" << "";
    QTest::newRow("port out of range") << url << "3-10.0.0.5-admin" << "10.0.0.9" << "70000" << "" << "" << ""
                                       << "[ERROR] Settings :: set favoris endpoint :: adresse ou port invalide";
    QTest::newRow("host with a blank") << url << "3-10.0.0.5-admin" << "bad host" << "" << "" << "" << ""
                                       << "[ERROR] Settings :: set favoris endpoint :: adresse ou port invalide";
}

void tst_Favoris::changeEndpoint()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, newKey);
    QFETCH(QString, newAddress);
    QFETCH(QString, newUrl);
    QFETCH(QString, logLine);
    {
        auto s = raw();
        put(*s, "favoris", "3-10.0.0.5-admin", "3|10.0.0.5|admin|Site|" + url);
        if (url.isEmpty())
            s->setValue("favoris/3-10.0.0.5-admin/4", QString());
        s->setValue("favoris/3-10.0.0.5-admin/serv_group", QStringLiteral("Paris"));
        s->setValue("favoris/3-10.0.0.5-admin/serv_group_position", 2);
        s->setValue("favoris/3-10.0.0.5-admin/serv_ssl_expiration_date", QStringLiteral("20300101000000 ff"));
        s->setValue("favoris/3-10.0.0.5-admin/serv_port", QStringLiteral("443"));
        put(*s, "favoris", "3-10.0.0.7-admin", "5|10.0.0.7|admin|Other|https://10.0.0.7/");
        put(*s, "favoris", "4-10.0.0.8-admin", "4|10.0.0.8|admin|Same server|https://10.0.0.8/");
    }
    const QStringList before = Settings().get_favoris_list();
    Settings s;
    QCOMPARE(s.set_favoris_endpoint(key, host, port), newKey);
    if (!logLine.isEmpty())
        QCOMPARE(log_count(logLine), 1);

    Settings check;
    if (newKey.isEmpty()) {
        QCOMPARE(check.get_favoris_list(), before);
        QCOMPARE(check.get_favoris(QStringLiteral("3-10.0.0.5-admin")).address, QStringLiteral("10.0.0.5"));
        QCOMPARE(check.get_favoris(QStringLiteral("3-10.0.0.7-admin")).label, QStringLiteral("Other"));
        return;
    }
    if (newKey != QLatin1String("3-10.0.0.5-admin"))
        QVERIFY(!check.get_favoris_list().contains(QStringLiteral("3-10.0.0.5-admin")));
    const FavorisEntry e = check.get_favoris(newKey);
    QCOMPARE(e.address, newAddress);
    QCOMPARE(e.connection_url, newUrl);
    // Everything else travels unchanged.
    QCOMPARE(e.id, 3);
    QCOMPARE(e.login, QStringLiteral("admin"));
    QCOMPARE(e.label, QStringLiteral("Site"));
    QCOMPARE(e.group_position, 2);
    QCOMPARE(e.port, QStringLiteral("443"));
    QCOMPARE(e.ssl_expiration_date, QStringLiteral("20300101000000 ff"));
    QCOMPARE(check.get_favoris_group(newKey), QStringLiteral("Paris"));
    QCOMPARE(check.get_favoris(QStringLiteral("3-10.0.0.7-admin")).label, QStringLiteral("Other"));
}

void tst_Favoris::autoConnectIsExclusive()
{
    {
        auto s = raw();
        put(*s, "favoris", "0-a-x", "0|a|x|A|u");
        put(*s, "favoris", "1-b-x", "1|b|x|B|u");
        put(*s, "favoris", "2-c-x", "2|c|x|C|u");
        s->setValue("favoris/1-b-x/serv_auto_connect", QStringLiteral("true"));
    }
    auto state = [] {
        Settings s;
        QString out;
        for (const QString& k : s.get_favoris_list())
            out += s.get_favoris(k).auto_connect == QLatin1String("true") ? '1' : '0';
        return out;
    };
    QCOMPARE(state(), QStringLiteral("010"));
    Settings().set_favoris_auto_connect(QStringLiteral("0-a-x"));
    QCOMPARE(state(), QStringLiteral("100"));
    Settings().set_favoris_auto_connect(QStringLiteral("0-a-x"));
    QCOMPARE(state(), QStringLiteral("000"));
    Settings().set_favoris_auto_connect(QStringLiteral("9-none-x"));
    QCOMPARE(state(), QStringLiteral("000"));
    QVERIFY(!Settings().get_favoris_list().contains(QStringLiteral("9-none-x")));
}

void tst_Favoris::sslIdentityOnlyForAFavourite()
{
    {
        auto s = raw();
        put(*s, "favoris", "0-a-x", "0|a|x|A|u");
    }
    Settings s;
    s.set_favoris_ssl_expiration_date(QStringLiteral("0-a-x"), QStringLiteral("20300101000000 0a"));
    s.set_favoris_ssl_expiration_date(QStringLiteral("7-b-x"), QStringLiteral("20300101000000 0b"));
    QCOMPARE(s.get_favoris(QStringLiteral("0-a-x")).ssl_expiration_date, QStringLiteral("20300101000000 0a"));
    QCOMPARE(s.get_favoris_list(), QStringList{"0-a-x"});
}

void tst_Favoris::migrationScope()
{
    {
        auto s = raw();
        put(*s, "favoris", "0-a-x", "0|a|x|A|u");
    }
    const QString file_name = raw()->fileName();
    auto on_disk = [&] {
        QFile f(file_name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    Settings s;
    QCOMPARE(s.get_favoris_migrate_from(QStringLiteral("0-a-x")), QString());
    s.set_favoris_migrate_from(QStringLiteral("0-a-x"), QStringLiteral("https://a:443-x"));
    // Flushed at once, while the object still lives.
    QVERIFY(on_disk().contains("serv_migrate_from="));
    QCOMPARE(s.get_favoris_migrate_from(QStringLiteral("0-a-x")), QStringLiteral("https://a:443-x"));
    s.clear_favoris_migrate_from(QStringLiteral("0-a-x"));
    QVERIFY(!on_disk().contains("serv_migrate_from"));
    QCOMPARE(Settings().get_favoris_migrate_from(QStringLiteral("0-a-x")), QString());
    QCOMPARE(Settings().get_favoris(QStringLiteral("0-a-x")).label, QStringLiteral("A"));
}

void tst_Favoris::removeByKey_data()
{
    QTest::addColumn<QStringList>("ids");  // of a-, b-, c-: "" = none
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("removed had an id") << QStringList{"0", "1", "2"} << "b-x-u" << true
                                       << QStringList{"a-x-u=0", "c-x-u=2"};
    // The removed one counts as missing: with another missing, renumber.
    QTest::newRow("one other without id") << QStringList{"5", "", "9"} << "a-x-u" << true
                                          << QStringList{"b-x-u=0", "c-x-u=1"};
    QTest::newRow("unknown key") << QStringList{"5", "", "9"} << "z-x-u" << false
                                 << QStringList{"a-x-u=5", "b-x-u=none", "c-x-u=9"};
    QTest::newRow("empty key removes nothing") << QStringList{"0", "1", "2"} << "" << false
                                               << QStringList{"a-x-u=0", "b-x-u=1", "c-x-u=2"};
}

void tst_Favoris::removeByKey()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, key);
    QFETCH(bool, result);
    QFETCH(QStringList, after);
    {
        auto s = raw();
        const QStringList keys{"a-x-u", "b-x-u", "c-x-u"};
        for (int i = 0; i < 3; ++i)
            put(*s, "favoris", keys.at(i), ids.at(i) + "|x|u|L|u");
        put(*s, "favorisNord", "b-x-u", "1|x|u|L|u");
    }
    Settings s;
    QCOMPARE(s.remove_favoris(key), result);
    auto check = raw();
    QCOMPARE(ids_of(*check, "favoris"), after);
    QCOMPARE(ids_of(*check, "favorisNord"), QStringList{"b-x-u=1"});
}

void tst_Favoris::removeById_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("every favourite with that id") << "3" << true << QStringList{"a-x-u=0"};
    QTest::newRow("text counts as 0") << "abc" << true << QStringList{"b-x-u=3", "c-x-u=3"};
    QTest::newRow("no such id") << "8" << false << QStringList{"a-x-u=0", "b-x-u=3", "c-x-u=3"};
}

void tst_Favoris::removeById()
{
    QFETCH(QString, id);
    QFETCH(bool, result);
    QFETCH(QStringList, after);
    {
        auto s = raw();
        put(*s, "favoris", "a-x-u", "0|x|u|L|u");
        put(*s, "favoris", "b-x-u", "3|x|u|L|u");
        put(*s, "favoris", "c-x-u", "3|x|u|L|u");
    }
    Settings s;
    QCOMPARE(s.remove_favoris_with_id(id), result);
    QCOMPARE(ids_of(*raw(), "favoris"), after);
    QCOMPARE(log_count(QStringLiteral("[INFO] Settings :: remove favoris with id :: ") + id), 1);
    QCOMPARE(log_count(QStringLiteral("[INFO] Settings :: remove favoris with id :: list : b-x-u - 3")), 1);
    if (id == QLatin1String("3"))
        QCOMPARE(log_count(QStringLiteral("[INFO] Settings :: remove favoris with id :: remove c-x-u")), 1);
}

void tst_Favoris::moveToSet_data()
{
    QTest::addColumn<QString>("from");        // current set when the object is made
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("newKey");      // empty: nothing moves
    QTest::addColumn<int>("newId");
    QTest::newRow("Nord to Défaut") << "Nord" << "5-srv-admin" << "Défaut" << "8-srv-admin" << 8;
    QTest::newRow("Default means the default set") << "Nord" << "5-srv-admin" << "Default" << "8-srv-admin" << 8;
    QTest::newRow("default set to Sud") << "" << "0-a-x" << "Sud" << "2-a-x" << 2;  // Sud holds 0-s-y with id 1
    QTest::newRow("own set") << "Nord" << "5-srv-admin" << "Nord" << "" << -1;
    QTest::newRow("not a favourite of the set") << "Nord" << "6-srv-admin" << "Défaut" << "" << -1;
    QTest::newRow("key without dash") << "Nord" << "srv" << "Défaut" << "" << -1;
}

void tst_Favoris::moveToSet()
{
    QFETCH(QString, from);
    QFETCH(QString, key);
    QFETCH(QString, target);
    QFETCH(QString, newKey);
    QFETCH(int, newId);
    {
        auto s = raw();
        s->setValue("global_favorites/global_favorites_current_groupname", from);
        put(*s, "favoris", "0-a-x", "0|a|x|A|u");
        put(*s, "favoris", "7-b-y", "7|b|y|B|u");
        put(*s, "favorisNord", "5-srv-admin", "5|srv|admin|Srv|https://srv/");
        s->setValue("favorisNord/5-srv-admin/5", scr(QStringLiteral("pw")));
        s->setValue("favorisNord/5-srv-admin/serv_group", QStringLiteral("Paris"));
        s->setValue("favorisNord/5-srv-admin/serv_group_position", 3);
        s->setValue("favorisNord/5-srv-admin/serv_auto_connect", QStringLiteral("true"));
        s->setValue("favorisNord/5-srv-admin/serv_ssl_expiration_date", QStringLiteral("20300101000000 aa"));
        s->setValue("favorisNord/5-srv-admin/serv_migrate_from", QStringLiteral("https://old:443-admin"));
        put(*s, "favorisNord", "srv", "9|srv|admin|NoDash|u");
        // Its id is the number the new key would take: both must move on.
        put(*s, "favorisSud", "0-s-y", "1|s|y|S|u");
    }
    Settings s;
    const QString target_group = Settings::favoris_group_for(
        target == QStringLiteral("Défaut") || target == QLatin1String("Default") ? QString() : target);
    const QStringList target_before = ids_of(*raw(), target_group);
    const QStringList own_before = ids_of(*raw(), s.favoris_group());
    s.move_favoris_to_set(key, target);
    auto check = raw();
    if (newKey.isEmpty()) {
        QCOMPARE(ids_of(*check, target_group), target_before);
        QCOMPARE(ids_of(*check, s.favoris_group()), own_before);
        return;
    }
    QVERIFY(!ids_of(*check, s.favoris_group()).join(',').contains(key + '='));
    const QString base = target_group + QLatin1Char('/') + newKey + QLatin1Char('/');
    QCOMPARE(check->value(base + "0").toInt(), newId);
    QCOMPARE(check->value(base + "serv_group_position").toInt(), newId);
    QVERIFY(!check->contains(base + "serv_group"));
    QVERIFY(!check->contains(base + "serv_auto_connect"));
    QCOMPARE(unscr(check->value(base + "2").toString()),
             key == QLatin1String("0-a-x") ? QStringLiteral("A") : QStringLiteral("Srv"));
    if (key == QLatin1String("5-srv-admin")) {
        QCOMPARE(unscr(check->value(base + "5").toString()), QStringLiteral("pw"));
        QCOMPARE(check->value(base + "serv_ssl_expiration_date").toString(), QStringLiteral("20300101000000 aa"));
        QCOMPARE(check->value(base + "serv_migrate_from").toString(), QStringLiteral("https://old:443-admin"));
    }
    // Nothing of the target set was overwritten.
    for (const QString& entry : target_before)
        QVERIFY(ids_of(*check, target_group).contains(entry));
}

void tst_Favoris::duplicateIds_data()
{
    QTest::addColumn<QStringList>("stored");  // key=id, id "" = none
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("none") << QStringList{"0-a-x=0", "1-b-x=1"} << "" << false;
    QTest::newRow("shared id") << QStringList{"0-a-x=1", "1-b-x=1"} << "" << true;
    QTest::newRow("asked id shared") << QStringList{"0-a-x=1", "1-b-x=1", "2-c-x=2"} << "1" << true;
    QTest::newRow("asked id single") << QStringList{"0-a-x=1", "1-b-x=1", "2-c-x=2"} << "2" << false;
    QTest::newRow("two missing ids") << QStringList{"0-a-x=", "1-b-x="} << "" << true;
    QTest::newRow("keys without dash do not count") << QStringList{"ax=1", "1-b-x=1"} << "" << false;
}

void tst_Favoris::duplicateIds()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, id);
    QFETCH(bool, duplicate);
    {
        auto s = raw();
        for (const QString& kv : stored) {
            const QString k = kv.section('=', 0, 0);
            put(*s, "favoris", k, kv.section('=', 1) + "|a|x|L|u");
        }
    }
    QCOMPARE(Settings().has_duplicate_favoris_id(id), duplicate);
}

QTEST_GUILESS_MAIN(tst_Favoris)
#include "tst_Favoris.moc"
