/*
 * Drives DumpSender through real uploads, replies and failures, and checks both what reaches the
 * endpoint and what is left on disk. A test lays down a dump with its meta file and a log, posts
 * through send(), then compares the received report, the files and the captured log lines; the
 * discard calls remove_dump() instead. One endpoint lives for the whole run, while init() gives
 * each data row a fresh fixture, the endpoint's address and an answer that confirms nothing. A
 * test that needs another answer or address must set it after init() and before send().
 */
#include "CrashFixture.h"

#include "support/FakeCrashEndpoint.h"
#include "support/LogCapture.h"
#include "update/DumpSender.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QSysInfo>

using namespace crash_fixture;

// The report upload against a fake endpoint on HTTPS: the parts of each
// mode, what each reply form confirms (and so deletes or empties), the
// failures that keep every file, and the discard.
class tst_DumpSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportParts_data();
    void reportParts();
    void replyForms_data();
    void replyForms();
    void dumpGoneBeforeTheReplyStillLosesItsMeta();
    void failuresKeepEveryFile_data();
    void failuresKeepEveryFile();
    void discard_data();
    void discard();

private:
    // Posts a report and waits until the sender has handled its reply and gone.
    bool send(const QString& dump_path, const QString& email = QStringLiteral("jeanne@exemple.fr"),
              const QString& comment = QStringLiteral("caméra 12 figée"), int timeout_ms = DumpSender::kDefaultTimeoutMs,
              const std::function<void()>& after_post = {});

    std::unique_ptr<FakeCrashEndpoint> endpoint;
    QStringList failures;  // what the senders of send() announced as not received
};

namespace {
// Crash time given to the placed dumps; the dumpdate field must come back as 2025-03-14 09:26:53,
// without zone or milliseconds.
const QDateTime kCrashTime(QDate(2025, 3, 14), QTime(9, 26, 53));

QString sha(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}
} // namespace

// The endpoint is on https, so its authority must be trusted before the first upload. Otherwise
// each send would end in the refused-certificate failure that failuresKeepEveryFile() expects from
// its untrusted peer.
void tst_DumpSender::initTestCase()
{
    FakeCrashEndpoint::trust_test_ca();
    endpoint = std::make_unique<FakeCrashEndpoint>();
    QVERIFY(endpoint->start());
}

// Runs before each data row. The address is set again because failuresKeepEveryFile() points the
// sender at other servers, and the received reports are cleared because the tests expect
// report_count() to be exactly 1 after one send().
void tst_DumpSender::init()
{
    reset();
    use_endpoint(endpoint->url());
    // NotJson confirms neither file, so reportParts(), which sets no answer of its own, can also
    // check that dump and log are left as they were.
    endpoint->set_answer(FakeCrashEndpoint::Answer::NotJson);
    endpoint->clear_reports();
}

void tst_DumpSender::cleanup()
{
    reset();
}

// Returns true once the sender has been destroyed. The test does not delete it: the sender must
// delete itself after the reply or the failure, and one that stays alive makes this return false
// after 30 seconds. Files and failures are to be looked at after this returns, since the reply is
// handled while wait() runs the event loop.
bool tst_DumpSender::send(const QString& dump_path, const QString& email, const QString& comment, int timeout_ms,
                          const std::function<void()>& after_post)
{
    failures.clear();
    // The QPointer turns null when the sender deletes itself, so it can be read after the wait,
    // where a plain pointer would dangle.
    QPointer<DumpSender> sender = new DumpSender();
    QSignalSpy gone(sender.data(), &QObject::destroyed);
    connect(sender, &DumpSender::failed, this, [this](const QString& cause) { failures.append(cause); });
    sender->set_email(email);
    sender->set_comment(comment);
    sender->set_timeout_ms(timeout_ms);
    sender->upload_dump(dump_path);
    // Runs before wait() turns the event loop, so a test can change files between the posting and
    // the handling of the reply.
    if (after_post)
        after_post();
    // wait() reports a signal that arrives during the wait; isNull() also accepts a sender that
    // was destroyed before it.
    return gone.wait(30000) || sender.isNull();
}

// Each row combines the files present with the mode and lists the parts that must be sent. An
// empty dump path asks for the log alone; a path whose file is missing is another case, in which
// the report falls back to the log.
void tst_DumpSender::reportParts_data()
{
    QTest::addColumn<QString>("dump");         // relative to the database; empty: the log alone
    QTest::addColumn<bool>("dumpExists");
    QTest::addColumn<bool>("logExists");
    QTest::addColumn<bool>("kiosk");           // the log lies in the kiosk user folder
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QStringList>("fields");   // sorted
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("dumpFileName"); // as sent

    const QStringList all = {"comment", "dumpdate", "email", "os", "product_name", "sha_dump", "sha_log", "version"};
    const QStringList both = {"upload_file_minidump", "upload_file_log"};
    const QString mail = QStringLiteral("jeanne@exemple.fr");
    const QString text = QStringLiteral("caméra 12 figée\r\nà 9 h 26");
    QTest::newRow("crash report") << "a/x.dmp" << true << true << false << mail << text << all << both << "x.dmp";
    // a.b.dmp goes out as a.dmp, the part before the first dot with the dump suffix, while the
    // content is still that of a.b.dmp.
    QTest::newRow("two dots: sent under its first name")
        << "a.b.dmp" << true << true << false << mail << text << all << both << "a.dmp";
    // Without a dump there is no dumpdate, yet sha_dump is still sent and carries the log's
    // digest, the same value as sha_log.
    QTest::newRow("log alone")
        << "" << false << true << false << mail << text
        << QStringList{"comment", "email", "os", "product_name", "sha_dump", "sha_log", "version"}
        << QStringList{"upload_file_log"} << "";
    QTest::newRow("log alone from the kiosk folder")
        << "" << false << true << true << mail << text
        << QStringList{"comment", "email", "os", "product_name", "sha_dump", "sha_log", "version"}
        << QStringList{"upload_file_log"} << "";
    QTest::newRow("no e-mail nor comment: no such parts")
        << "a/x.dmp" << true << true << false << "" << ""
        << QStringList{"dumpdate", "os", "product_name", "sha_dump", "sha_log", "version"} << both << "x.dmp";
    QTest::newRow("dump gone: the log's digest for both")
        << "a/x.dmp" << false << true << false << mail << text
        << QStringList{"comment", "email", "os", "product_name", "sha_dump", "sha_log", "version"}
        << QStringList{"upload_file_log"} << "";
    // The digest fallback goes one way: with no log, sha_log is left out instead of taking the
    // dump's digest.
    QTest::newRow("no log: the dump alone")
        << "a/x.dmp" << true << false << false << mail << text
        << QStringList{"comment", "dumpdate", "email", "os", "product_name", "sha_dump", "version"}
        << QStringList{"upload_file_minidump"} << "x.dmp";
    // With both files missing a report still goes out, holding the text fields but neither digests
    // nor file parts.
    QTest::newRow("neither file")
        << "a/x.dmp" << false << false << false << mail << text
        << QStringList{"comment", "email", "os", "product_name", "version"} << QStringList{} << "";
}

void tst_DumpSender::reportParts()
{
    QFETCH(QString, dump);
    QFETCH(bool, dumpExists);
    QFETCH(bool, logExists);
    QFETCH(bool, kiosk);
    QFETCH(QString, email);
    QFETCH(QString, comment);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, files);
    QFETCH(QString, dumpFileName);

    // The kiosk switch comes before write_log() and the send because the log's path changes with
    // it, and the name of the sent log part is later compared with log_file_path().
    if (kiosk) {
        const QString user = QDir::tempPath() + QStringLiteral("/kiosk-user");
        QVERIFY(QDir().mkpath(user));
        Http_singleton::instance()->set_user_path(user);
        Http_singleton::instance()->set_kiosk(true);
        QCOMPARE(log_file_path(), user + QStringLiteral("/zelogfile.log"));
    }
    // dumpExists does not enter the path: in the row for a missing dump the sender is given a path
    // at which nothing was placed.
    const QString path = dump.isEmpty() ? QString() : database() + QLatin1Char('/') + dump;
    if (dumpExists)
        QVERIFY(!place_dump(dump, kCrashTime).isEmpty());
    if (logExists)
        QVERIFY(write_log());

    LogCapture log;
    QVERIFY(send(path, email, comment));
    QCOMPARE(endpoint->report_count(), 1);
    const CrashReport r = endpoint->last_report();
    QVERIFY2(r.faults.isEmpty(), qPrintable(r.faults.join(QStringLiteral("; "))));
    QCOMPARE(r.field_names(), fields);
    QCOMPARE(r.file_names(), files);
    QCOMPARE(r.referer, endpoint->url().toUtf8());

    QCOMPARE(r.fields.value("os"), QStringLiteral("OS ") + QSysInfo::productType() + "_" + QSysInfo::kernelVersion()
                                       + "_" + QSysInfo::currentCpuArchitecture());
    QCOMPARE(r.fields.value("product_name"), QStringLiteral("BRIVANE OSTREL"));
    QCOMPARE(r.fields.value("version"), QStringLiteral(OSTREL_VERSION));
    if (fields.contains("dumpdate"))
        QCOMPARE(r.fields.value("dumpdate"), QStringLiteral("2025-03-14 09:26:53"));
    QCOMPARE(r.fields.value("email"), email);
    QCOMPARE(r.fields.value("comment"), comment);

    if (const CrashReportPart* d = r.file("upload_file_minidump")) {
        QCOMPARE(d->file_name, dumpFileName);
        QCOMPARE(d->content, dump_bytes(dump));
    }
    if (const CrashReportPart* l = r.file("upload_file_log")) {
        // The log as written, byte for byte, under its full path.
        QCOMPARE(l->file_name, log_file_path());
        QCOMPARE(l->content, known_log());
        QCOMPARE(r.fields.value("sha_log"), sha(known_log()));
        QVERIFY(r.sha_log_matches());
    }
    if (fields.contains("sha_dump")) {
        QVERIFY(r.sha_dump_matches());
        QCOMPARE(r.fields.value("sha_dump"), sha(dumpExists ? dump_bytes(dump) : known_log()));
    }

    // What the user typed never reaches the log.
    QVERIFY(!email.isEmpty() || !log.any_contains(QStringLiteral("add to header    :: email")));
    // The field's name is logged but its value is masked as ***, whereas product_name below is
    // logged in clear.
    if (!email.isEmpty()) {
        QVERIFY(log.contains_line(QStringLiteral("add to header    :: email/***")));
        QVERIFY(!log.any_contains(email));
    }
    if (!comment.isEmpty()) {
        QVERIFY(log.contains_line(QStringLiteral("add to header    :: comment/***")));
        QVERIFY(!log.any_contains(QStringLiteral("figée")));
    }
    QVERIFY(log.contains_line(QStringLiteral("add to header    :: product_name/BRIVANE OSTREL")));

    // An answer that confirms nothing: every file as it was.
    if (dumpExists)
        QCOMPARE(read(path), dump_bytes(dump));
    if (logExists)
        QCOMPARE(read(log_file_path()), known_log());
}

// Two reply shapes are covered. The current one has datas with a single status and a list of
// uploads; the older one has a status for each file part. With an accepted status, an empty
// uploads list confirms whatever was sent, and a filled one confirms just the names it holds.
void tst_DumpSender::replyForms_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("custom");  // the body of a Custom answer
    QTest::addColumn<bool>("logAlone");      // sent from the log command
    QTest::addColumn<bool>("dumpGone");
    QTest::addColumn<bool>("logEmptied");

    using A = FakeCrashEndpoint::Answer;
    auto row = [](const char* name, A a, bool alone, bool dump_gone, bool log_emptied, const QByteArray& custom = {}) {
        QTest::newRow(name) << int(a) << custom << alone << dump_gone << log_emptied;
    };
    row("current, both listed", A::CurrentListed, false, true, true);
    row("current, empty list", A::CurrentEmptyList, false, true, true);
    row("current, empty list, log alone", A::CurrentEmptyList, true, false, true);
    row("current, log listed, log alone", A::CurrentListed, true, false, true);
    row("current, not ok", A::CurrentNotOk, false, false, false);
    row("current, not ok, log alone", A::CurrentNotOk, true, false, false);
    // In the current form status and file names are matched without regard to case: ok passes for
    // OK, and X.DMP deletes x.dmp. The log is not listed, so it keeps its content.
    row("current, lower-case ok, upper-case .DMP listed", A::Custom, false, true, false,
        R"({"datas":{"status":"ok","debug":{"uploads":["X.DMP"]}}})");
    row("current, log name in other case", A::Custom, false, false, true,
        R"({"datas":{"status":"Ok","debug":{"uploads":["C:/tmp/ZELOGFILE.LOG"]}}})");
    // The status must equal ok as a whole: OK? is turned down, although its empty list would
    // otherwise confirm both files.
    row("current, status only contains ok", A::Custom, false, false, false,
        R"({"datas":{"status":"OK?","debug":{"uploads":[]}}})");
    row("current, no status", A::Custom, false, false, false, R"({"datas":{"debug":{"uploads":["x.dmp"]}}})");
    row("older, both OK", A::OlderOk, false, true, true);
    // Error 4 deletes and empties just as OK does, while error 5 in the next row keeps both files,
    // so the code decides.
    row("older, error 4 counts as received", A::OlderError4, false, true, true);
    row("older, error 5", A::OlderError5, false, false, false);
    // Unlike the current form, the older one is strict about case: ok does not pass for OK here.
    row("older, lower-case ok", A::Custom, false, false, false,
        R"({"upload_file_minidump":{"status":"ok"},"upload_file_log":{"status":"ok"}})");
    row("older, NOT OK", A::Custom, false, false, false,
        R"({"upload_file_minidump":{"status":"NOT OK"},"upload_file_log":{"status":"NOT OK"}})");
    row("older, ERROR without a code", A::Custom, false, false, false,
        R"({"upload_file_minidump":{"status":"ERROR"},"upload_file_log":{"status":"ERROR"}})");
    // Each part is judged by itself: the dump's error 5 keeps the dump while the log's OK empties
    // the log.
    row("older, log only", A::Custom, false, false, true,
        R"({"upload_file_minidump":{"status":"ERROR","status_info":{"error_code":5}},"upload_file_log":{"status":"OK"}})");
    row("empty datas falls to the older form", A::Custom, false, false, false, R"({"datas":{}})");
    row("not JSON", A::NotJson, false, false, false);
    row("JSON array", A::Custom, false, false, false, R"([{"datas":{"status":"OK"}}])");
}

void tst_DumpSender::replyForms()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, custom);
    QFETCH(bool, logAlone);
    QFETCH(bool, dumpGone);
    QFETCH(bool, logEmptied);

    if (FakeCrashEndpoint::Answer(answer) == FakeCrashEndpoint::Answer::Custom)
        endpoint->set_custom_answer(custom);
    else
        endpoint->set_answer(FakeCrashEndpoint::Answer(answer));
    const QString dump = place_dump(QStringLiteral("a/x.dmp"), kCrashTime);
    QVERIFY(!dump.isEmpty());
    QVERIFY(write_log());

    LogCapture log;
    QVERIFY(send(logAlone ? QString() : dump));
    QCOMPARE(endpoint->report_count(), 1);
    QCOMPARE(QFile::exists(dump), !dumpGone);
    QCOMPARE(QFile::exists(meta_of(dump)), !dumpGone);
    QCOMPARE(log.contains_line(QStringLiteral("ZeDumpSender :: send_request_finished :: DUMPFILE IS OK + ") + dump),
             dumpGone);
    // The log is emptied, never deleted.
    QVERIFY(QFileInfo(log_file_path()).isFile());
    QCOMPARE(read(log_file_path()), logEmptied ? QByteArray() : known_log());
    // A reply that confirms nothing is a report that did not go.
    QCOMPARE(failures, dumpGone || logEmptied ? QStringList()
                                              : QStringList{"le service des rapports n'en a pas confirmé la réception"});
}

// The dump vanishes between the posting and the reply. The report must still hold both file parts,
// and the later confirmation must remove the meta file even though there is no dump left to
// delete.
void tst_DumpSender::dumpGoneBeforeTheReplyStillLosesItsMeta()
{
    endpoint->set_answer(FakeCrashEndpoint::Answer::CurrentListed);
    const QString dump = place_dump(QStringLiteral("a/x.dmp"), kCrashTime);
    QVERIFY(write_log());
    QVERIFY(send(dump, QStringLiteral("a@b.fr"), QStringLiteral("c"), DumpSender::kDefaultTimeoutMs,
                 [&] { QVERIFY(QFile::remove(dump)); }));
    QCOMPARE(endpoint->last_report().file_names(), QStringList({"upload_file_minidump", "upload_file_log"}));
    QVERIFY(!QFile::exists(meta_of(dump)));
    QCOMPARE(read(log_file_path()), QByteArray());
}

void tst_DumpSender::failuresKeepEveryFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("cause");  // announced to the dialog
    QTest::newRow("untrusted certificate") << "untrusted" << "le certificat du service des rapports est refusé";
    QTest::newRow("nobody listening") << "refused" << "le service des rapports est injoignable";
    QTest::newRow("endpoint stalls past the time-out") << "stall" << "le service des rapports ne répond pas";
    QTest::newRow("plain http address refused") << "http"
                                                << "l'adresse du service des rapports n'est pas une adresse https";
}

// Sets up one refused, absent or silent peer per row, then checks that dump, meta file and log are
// untouched. Plain http differs from the rest: the address is turned down before any request is
// made, hence a count of 0 and another log line.
void tst_DumpSender::failuresKeepEveryFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, cause);
    const QString dump = place_dump(QStringLiteral("a/x.dmp"), kCrashTime);
    QVERIFY(write_log());

    // Each failing peer, had it answered, would have confirmed everything.
    std::unique_ptr<FakeCrashEndpoint> untrusted;
    FixtureServer plain;
    int timeout = DumpSender::kDefaultTimeoutMs;
    if (failure == QLatin1String("untrusted")) {
        untrusted = std::make_unique<FakeCrashEndpoint>(FakeCrashEndpoint::Certificate::Untrusted);
        untrusted->set_answer(FakeCrashEndpoint::Answer::CurrentEmptyList);
        QVERIFY(untrusted->start());
        use_endpoint(untrusted->url());
    } else if (failure == QLatin1String("refused")) {
        // Started to obtain a real address, then destroyed at the end of this branch, so nobody
        // listens there when send() connects. The other servers are declared outside the branches
        // because they must outlive the send.
        FakeCrashEndpoint gone;
        QVERIFY(gone.start());
        use_endpoint(gone.url());
    } else if (failure == QLatin1String("stall")) {
        endpoint->set_answer(FakeCrashEndpoint::Answer::Stall);
        // Much shorter than the 30 seconds send() waits, so the sender's own time-out is what ends
        // this case.
        timeout = 300;
    } else {
        plain.route(QStringLiteral("POST"), QStringLiteral("/traitement"),
                    FixtureReply::json(R"({"datas":{"status":"OK","debug":{"uploads":[]}}})"));
        QVERIFY(plain.start());
        use_endpoint(plain.url(QStringLiteral("/traitement")));
    }

    LogCapture log;
    QVERIFY(send(dump, QStringLiteral("a@b.fr"), QStringLiteral("c"), timeout));
    QCOMPARE(failures, QStringList{cause});
    QCOMPARE(read(dump), dump_bytes(QStringLiteral("a/x.dmp")));
    QVERIFY(QFile::exists(meta_of(dump)));
    QCOMPARE(read(log_file_path()), known_log());
    if (failure == QLatin1String("http")) {
        QCOMPARE(plain.request_count(), 0);
        QVERIFY(log.any_contains(QStringLiteral("[ERROR] ZeDumpSender :: upload :: adresse refusée")));
    } else {
        QCOMPARE(log.lines_starting(QStringLiteral("ZeDumpSender :: slot_error ")).size(), 1);
    }
    if (untrusted) {
        // The server sees the failed handshake once the client has hung up.
        QTRY_VERIFY_WITH_TIMEOUT(untrusted->server().tls_failure_count() >= 1, 10000);
        QCOMPARE(untrusted->report_count(), 0);
    }
    // The stalled endpoint did get the report: a delivery without an answer does not count as
    // confirmed, and the files stay.
    if (failure == QLatin1String("stall"))
        QCOMPARE(endpoint->report_count(), 1);
}

void tst_DumpSender::discard_data()
{
    QTest::addColumn<bool>("dumpThere");
    QTest::newRow("dump there") << true;
    QTest::newRow("dump already gone") << false;
}

// Discarding removes the chosen dump with its meta file and empties the log without an upload,
// while another dump in the same database keeps both its files. If the dump is already gone, its
// meta file must still go.
void tst_DumpSender::discard()
{
    QFETCH(bool, dumpThere);
    const QString dump = place_dump(QStringLiteral("b/y.dmp"), kCrashTime);
    const QString other = place_dump(QStringLiteral("a/x.dmp"), kCrashTime);
    if (!dumpThere)
        QVERIFY(QFile::remove(dump));
    QVERIFY(write_log());

    LogCapture log;
    {
        // The test turns no event loop between remove_dump() and the checks, so the removal has to
        // be complete once the sender is destroyed.
        DumpSender sender;
        sender.remove_dump(dump);
    }
    QVERIFY(!QFile::exists(dump));
    QVERIFY(!QFile::exists(meta_of(dump)));
    QVERIFY(QFileInfo(log_file_path()).isFile());
    QCOMPARE(read(log_file_path()), QByteArray());
    QVERIFY(QFile::exists(other) && QFile::exists(meta_of(other)));
    QVERIFY(log.contains_line(QStringLiteral("ZeDumpSender :: remove dump :: check file ") + dump));
    QCOMPARE(log.contains_line(QStringLiteral("ZeDumpSender :: remove dump :: remove file ") + dump), dumpThere);
    QCOMPARE(endpoint->server().request_count(), 0);
}

QTEST_MAIN(tst_DumpSender)
#include "tst_DumpSender.moc"
