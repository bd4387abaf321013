#include "downloads/ZeDownload_log.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {
const QDateTime kOld = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));

DownloadFileRecord record(const QString& path, const QString& name = QString(), const QString& archive = QString(),
                          const QString& url = QString(), const QString& size = QString())
{
    DownloadFileRecord r;
    r.set_file_path(path);
    r.set_file_name(name);
    r.set_archive_path(archive);
    r.set_file_url(url);
    r.set_file_size(size);
    return r;
}

// "-": no register file.
void put_register(const QByteArray& content)
{
    QFile::remove(ZeDownload_log::register_file());
    if (content == "-")
        return;
    QDir().mkpath(ZeDownload_log::register_folder());
    QFile f(ZeDownload_log::register_file());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(kOld, QFileDevice::FileModificationTime));
}

QByteArray register_bytes()
{
    QFile f(ZeDownload_log::register_file());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("-");
}

QStringList register_lines(const LogCapture& log)
{
    QStringList out;
    for (const QString& line : log.lines())
        if (line.contains(QLatin1String("ZeDownload_log")))
            out.append(line);
    return out;
}
} // namespace

class tst_ZeDownload_log : public QObject
{
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
    void clearFinishedReadsTheFlag_data();
    void clearFinishedReadsTheFlag();
    void resumedRecords();
    void addressesStoredScrambled();
    void concurrentWritersLoseNothing();
};

void tst_ZeDownload_log::operations_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("after");  // "same": byte for byte as before
    QTest::addColumn<QStringList>("lines"); // register log lines; a trailing "*" matches any end
    QTest::addColumn<bool>("written");

    QTest::newRow("add_entry without address")
        << QByteArray("{}") << "add_entry"
        << QByteArray(R"({"/k/a.zevideo":{"file_name":"a.zevideo","file_size":"12","is_downloading":true}})")
        << QStringList() << true;
    QTest::newRow("registering again replaces the entry")
        << QByteArray(R"({"/k/a.zevideo":{"archive_path":"/x","file_url":"u","is_downloading":false}})") << "add_entry"
        << QByteArray(R"({"/k/a.zevideo":{"file_name":"a.zevideo","file_size":"12","is_downloading":true}})")
        << QStringList() << true;
    QTest::newRow("set_downloading on an unknown key")
        << QByteArray(R"({"/k/b":{"is_downloading":true}})") << "set_downloading" << QByteArray("same")
        << QStringList{"[INFO] ZeDownload_log :: set video downloading /k/a.zevideo // 0"} << false;
    QTest::newRow("set_downloading keeps the other members")
        << QByteArray(R"({"/k/a.zevideo":{"file_name":"n","is_downloading":true}})") << "set_downloading"
        << QByteArray(R"({"/k/a.zevideo":{"file_name":"n","is_downloading":false}})")
        << QStringList{"[INFO] ZeDownload_log :: set video downloading /k/a.zevideo // 0"} << true;
    QTest::newRow("add_entries with an empty list rewrites unchanged")
        << QByteArray("{ \"/k/b\" : { \"is_downloading\" : true } }") << "add_entries_empty"
        << QByteArray(R"({"/k/b":{"is_downloading":true}})")
        << QStringList{"[INFO] ZeDownload_log:: file list count 0"} << true;
    QTest::newRow("add_entries skips a record without path")
        << QByteArray("{}") << "add_entries"
        << QByteArray(R"({"/k/b":{"archive_path":"/k","file_name":"b","is_downloading":true}})")
        << QStringList{"[INFO] ZeDownload_log:: file list count 2", "[WARN] ZeDownload_log:: empty register_path, skipping"}
        << true;
    QTest::newRow("delete_entries with an empty list")
        << QByteArray(R"({"/k/b":{"is_downloading":true}})") << "delete_empty" << QByteArray("same") << QStringList()
        << false;
    QTest::newRow("delete_entries of absent keys still rewrites")
        << QByteArray(R"({"/k/b":{"is_downloading":true}})") << "delete_absent"
        << QByteArray(R"({"/k/b":{"is_downloading":true}})")
        << QStringList{"[INFO] ZeDownload_log:: key not found, nothing to delete: /k/x",
                       "[INFO] ZeDownload_log:: key not found, nothing to delete: /k/y",
                       "[INFO] ZeDownload_log:: deleted 0/2 entries"}
        << true;
    QTest::newRow("delete_entries removes present keys")
        << QByteArray(R"({"/k/a.zevideo":{"is_downloading":true},"/k/b":{"is_downloading":false}})") << "delete_some"
        << QByteArray(R"({"/k/b":{"is_downloading":false}})")
        << QStringList{"[WARN] ZeDownload_log:: empty register_path, skipping",
                       "[INFO] ZeDownload_log:: deleted 1/2 entries"}
        << true;
    QTest::newRow("register holding an array is replaced")
        << QByteArray("[1,2]") << "add_entry"
        << QByteArray(R"({"/k/a.zevideo":{"file_name":"a.zevideo","file_size":"12","is_downloading":true}})")
        << QStringList{"ZeDownload_log:: JSON parse error: *"} << true;
    QTest::newRow("damaged register is treated as empty")
        << QByteArray("{\"/k/b\":") << "clear_finished" << QByteArray("{}")
        << QStringList{"ZeDownload_log:: JSON parse error: *",
                       "[INFO] ZeDownload_log :: clear finished :: removed 0 entries, kept 0"}
        << true;
    QTest::newRow("missing register reads empty, silently")
        << QByteArray("-") << "downloading_entries" << QByteArray("-") << QStringList() << false;
    QTest::newRow("clear empties the register")
        << QByteArray(R"({"/k/b":{"is_downloading":true}})") << "clear" << QByteArray("{}")
        << QStringList{"[INFO] ZeDownload_log :: clear download log "} << true;
}

void tst_ZeDownload_log::operations()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, op);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, lines);
    QFETCH(bool, written);

    put_register(before);
    LogCapture log;
    const QString key = QStringLiteral("/k/a.zevideo");
    if (op == QLatin1String("add_entry"))
        ZeDownload_log::add_entry(QStringLiteral("a.zevideo"), QStringLiteral("12"), QString(), key);
    else if (op == QLatin1String("set_downloading"))
        ZeDownload_log::set_downloading(key, 0);
    else if (op == QLatin1String("add_entries_empty"))
        ZeDownload_log::add_entries({});
    else if (op == QLatin1String("add_entries"))
        ZeDownload_log::add_entries({record(QString(), QStringLiteral("lost")),
                                     record(QStringLiteral("/k/b"), QStringLiteral("b"), QStringLiteral("/k"))});
    else if (op == QLatin1String("delete_empty"))
        ZeDownload_log::delete_entries({});
    else if (op == QLatin1String("delete_absent"))
        ZeDownload_log::delete_entries({record(QStringLiteral("/k/x")), record(QStringLiteral("/k/y"))});
    else if (op == QLatin1String("delete_some"))
        ZeDownload_log::delete_entries({record(key), record(QString())});
    else if (op == QLatin1String("clear_finished"))
        ZeDownload_log::clear_finished();
    else if (op == QLatin1String("downloading_entries"))
        QVERIFY(ZeDownload_log::downloading_entries().isEmpty());
    else if (op == QLatin1String("clear"))
        ZeDownload_log::clear();
    else
        QFAIL("unknown operation");

    QCOMPARE(register_bytes(), after == "same" ? before : after);
    const QFileInfo info(ZeDownload_log::register_file());
    if (info.exists())
        QCOMPARE(info.lastModified() != kOld, written);
    const QStringList got = register_lines(log);
    QCOMPARE(got.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(QLatin1Char('*')))
            QVERIFY2(got[i].startsWith(lines[i].chopped(1)), qPrintable(got[i]));
        else
            QCOMPARE(got[i], lines[i]);
    }
}

void tst_ZeDownload_log::clearFinishedReadsTheFlag_data()
{
    QTest::addColumn<QByteArray>("entry");  // the value under the key
    QTest::addColumn<bool>("kept");
    QTest::newRow("true") << QByteArray(R"({"is_downloading":true})") << true;
    QTest::newRow("false") << QByteArray(R"({"is_downloading":false})") << false;
    QTest::newRow("number 0") << QByteArray(R"({"is_downloading":0})") << false;
    QTest::newRow("number 2") << QByteArray(R"({"is_downloading":2})") << true;
    QTest::newRow("number -0.5") << QByteArray(R"({"is_downloading":-0.5})") << true;
    QTest::newRow("text 1") << QByteArray(R"({"is_downloading":"1"})") << true;
    QTest::newRow("text TRUE") << QByteArray(R"({"is_downloading":"TRUE"})") << true;
    QTest::newRow("text True") << QByteArray(R"({"is_downloading":"True"})") << true;
    QTest::newRow("text false") << QByteArray(R"({"is_downloading":"false"})") << false;
    QTest::newRow("text 0") << QByteArray(R"({"is_downloading":"0"})") << false;
    QTest::newRow("text yes") << QByteArray(R"({"is_downloading":"yes"})") << false;
    QTest::newRow("text with a blank") << QByteArray(R"({"is_downloading":" true"})") << false;
    QTest::newRow("null") << QByteArray(R"({"is_downloading":null})") << false;
    QTest::newRow("array") << QByteArray(R"({"is_downloading":[true]})") << false;
    QTest::newRow("missing") << QByteArray(R"({"file_name":"x"})") << false;
    QTest::newRow("entry not an object") << QByteArray("true") << false;
}

void tst_ZeDownload_log::clearFinishedReadsTheFlag()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, kept);
    put_register(R"({"/k/other":{"is_downloading":true},"/k/x":)" + entry + "}");
    LogCapture log;
    ZeDownload_log::clear_finished();
    const QByteArray bytes = register_bytes();
    QCOMPARE(bytes.contains("\"/k/x\""), kept);
    QVERIFY(bytes.contains("\"/k/other\""));
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] ZeDownload_log :: clear finished")),
             QStringList{kept ? QStringLiteral("[INFO] ZeDownload_log :: clear finished :: removed 0 entries, kept 2")
                              : QStringLiteral("[INFO] ZeDownload_log :: clear finished :: removed 1 entries, kept 1")});
    // The same reading decides what resumes.
    QCOMPARE(ZeDownload_log::downloading_entries().size(), kept ? 2 : 1);
}

void tst_ZeDownload_log::resumedRecords()
{
    put_register("-");
    const QString root = QStringLiteral("/d/brivane_ab/2");
    ZeDownload_log::add_entry(QStringLiteral("one.zevideo"), QStringLiteral("7"), QString(),
                              root + QStringLiteral("/2024-05-03/142500_one.zevideo"));
    ZeDownload_log::add_entries({record(QStringLiteral("/e/brivane_cd/2024-01-02/000000_two"), QStringLiteral("given"),
                                        QStringLiteral("/chosen/root"), QStringLiteral("http://127.0.0.1/f?x=1"))});
    ZeDownload_log::add_entry(QStringLiteral("done"), QString(), QString(), QStringLiteral("/c/done"));
    ZeDownload_log::set_downloading(QStringLiteral("/c/done"), 0);

    LogCapture log;
    const QList<DownloadFileRecord> got = ZeDownload_log::downloading_entries();
    QCOMPARE(got.size(), 2);
    // Key order: "/d/..." before "/e/...".
    QCOMPARE(got[0].file_path(), root + QStringLiteral("/2024-05-03/142500_one.zevideo"));
    QCOMPARE(got[0].file_name(), QStringLiteral("one.zevideo"));
    QCOMPARE(got[0].file_size(), QStringLiteral("7"));
    QCOMPARE(got[0].archive_path(), root);  // from the key: add_entry stores none
    QCOMPARE(got[0].date(), QStringLiteral("2024-05-03"));
    QCOMPARE(got[0].time(), QStringLiteral("142500"));
    QVERIFY(got[0].file_url().isEmpty() && got[0].file_sha().isEmpty());
    QCOMPARE(got[1].file_name(), QStringLiteral("given"));
    QCOMPARE(got[1].archive_path(), QStringLiteral("/chosen/root"));
    QCOMPARE(got[1].file_url(), QStringLiteral("http://127.0.0.1/f?x=1"));
    QCOMPARE(got[1].date(), QStringLiteral("2024-01-02"));
    QCOMPARE(log.lines_starting(QStringLiteral("ZeDownload_log::jsonObject")),
             (QStringList{QStringLiteral("ZeDownload_log::jsonObject :: key  ") + got[0].file_path(),
                          QStringLiteral("ZeDownload_log::jsonObject :: key  ") + got[1].file_path()}));

    // A member that is not a text reads as an empty text.
    put_register(R"({"/k/a":{"file_name":5,"is_downloading":true}})");
    QCOMPARE(ZeDownload_log::downloading_entries().value(0).file_name(), QString());
}

void tst_ZeDownload_log::addressesStoredScrambled()
{
    put_register("-");
    const QString url = QStringLiteral("http://127.0.0.1:8080/cgi-bin/zeapictrl?zectrl=zedownload&key=S3CR3TKEY&f=1");
    ZeDownload_log::add_entry(QStringLiteral("a"), QString(), url, QStringLiteral("/k/a"));
    const QByteArray bytes = register_bytes();
    QVERIFY2(!bytes.contains("S3CR3TKEY") && !bytes.contains("zeapictrl"), bytes.constData());
    QCOMPARE(ZeDownload_log::downloading_entries().value(0).file_url(), url);

    // Registers of older builds hold clear addresses.
    put_register(R"({"/k/a":{"file_url":"http://127.0.0.1/x?key=1","is_downloading":true}})");
    QCOMPARE(ZeDownload_log::downloading_entries().value(0).file_url(), QStringLiteral("http://127.0.0.1/x?key=1"));
}

void tst_ZeDownload_log::concurrentWritersLoseNothing()
{
    put_register("-");
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kRounds; ++i) {
                const QString base = QStringLiteral("/t%1/f%2").arg(t).arg(i);
                ZeDownload_log::add_entries({record(base + QStringLiteral("a")), record(base + QStringLiteral("b"))});
                ZeDownload_log::set_downloading(base + QStringLiteral("b"), 0);
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        QVERIFY(t->wait(60000));
    const QList<DownloadFileRecord> left = ZeDownload_log::downloading_entries();
    QCOMPARE(left.size(), kThreads * kRounds);
    QSet<QString> keys;
    for (const DownloadFileRecord& r : left)
        keys.insert(r.file_path());
    QCOMPARE(keys.size(), kThreads * kRounds);
    ZeDownload_log::clear_finished();
    QCOMPARE(ZeDownload_log::downloading_entries().size(), kThreads * kRounds);
}

QTEST_GUILESS_MAIN(tst_ZeDownload_log)
#include "tst_ZeDownload_log.moc"
