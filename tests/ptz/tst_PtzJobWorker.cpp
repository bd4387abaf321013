/*
 * Runs PtzJobWorker on a thread of its own against local fake cameras and compares what it reports
 * with what the camera recorded. WorkerRig posts jobs to that thread as queued calls, and queued
 * connections bring the worker's signals back to the test thread, where Outcomes stores them in
 * order. The worker keeps one waiting job and a newer one replaces it, so tests wait for a request
 * or an outcome before the next step when the order matters. Logins, accepted certificates, the CA
 * file and the time-outs are static state, which init() resets around each test.
 */
#include "net/AcceptedCertificates.h"
#include "ptz/CameraCertificates.h"
#include "ptz/CameraLogins.h"
#include "ptz/PtzJobWorker.h"
#include "support/FakeHanwhaCamera.h"
#include "support/FakeHikCamera.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/TestCerts.h"

#include <QFile>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslError>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {
// The continuous-move address of the ISAPI cameras, and a camera that asks
// for digest credentials.
const char* const kContinuous = "/ISAPI/PTZCtrl/channels/1/continuous";

// User and password keep the fake camera's defaults. Tests read them back from the options when
// they need a login that works.
FakeCamera::Options digest_options()
{
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth::Digest;
    return options;
}


// The outcomes of a worker, gathered on the test thread.
class Outcomes : public QObject
{
    Q_OBJECT
public:
    // One signal of the worker in a common shape, so that a test can check the order across the
    // three kinds.
    struct Outcome {
        QString kind;  // "finished", "error", "refused"
        QString command;
        QString text;  // body, error, or fingerprint
        // Filled from the HTTP status of a finished job; the other two kinds leave it at 0.
        int status = 0;
        QString errors;  // of a refused certificate, one per line
    };
    // Appended to and read on the test thread alone, so it needs no lock.
    QList<Outcome> list;
    // The gestures told refused, each with the number of outcomes before it.
    QList<QPair<int, int>> refusals;
signals:
    void arrived();
};

// A worker on a thread of its own, as a driver runs it.
class WorkerRig
{
public:
    // Builds the worker, moves it and connects it before the thread starts, so no outcome can be
    // emitted before someone listens.
    explicit WorkerRig(bool debug = false)
    {
        // Created without a parent, since Qt refuses to move an object that has one to another
        // thread.
        worker = new PtzJobWorker;  // deleted with its thread's end
        worker->setDebug(debug);
        worker->moveToThread(&thread);
        // The deferred deletion is carried out by the ending thread itself, so the worker is
        // destroyed where it lived and the rig must not delete it.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // With outcomes as context and a queued connection, the lambda runs on the test thread,
        // and only while that thread processes events.
        QObject::connect(worker, &PtzJobWorker::jobFinished, &outcomes,
                         [this](const QString& c, const QString& r, int status, const QString&) {
                             outcomes.list.append({QStringLiteral("finished"), c, r, status, QString()});
                             emit outcomes.arrived();
                         }, Qt::QueuedConnection);
        QObject::connect(worker, &PtzJobWorker::jobError, &outcomes, [this](const QString& c, const QString& e) {
            outcomes.list.append({QStringLiteral("error"), c, e, 0, QString()});
            emit outcomes.arrived();
        }, Qt::QueuedConnection);
        QObject::connect(worker, &PtzJobWorker::jobCertificateRefused, &outcomes,
                         [this](const PtzJob& job, const QString& fingerprint, const QString& errors) {
                             outcomes.list.append({QStringLiteral("refused"), job.command, fingerprint, 0, errors});
                             emit outcomes.arrived();
                         }, Qt::QueuedConnection);
        // Noting the list size gives the order of the two signals: {7, 0} means gesture 7 was told
        // refused before any outcome came in. This holds because queued signals from one thread to
        // one receiver keep their order.
        QObject::connect(worker, &PtzJobWorker::loginRefused, &outcomes, [this](int gesture) {
            outcomes.refusals.append({gesture, int(outcomes.list.size())});
        }, Qt::QueuedConnection);
        thread.start();
    }
    ~WorkerRig()
    {
        // Called directly from this thread. A transfer blocks the worker's event loop, so quit()
        // alone would take effect only when the transfer had ended by itself.
        worker->requestCancel();
        thread.quit();
        // Destroying a QThread that still runs aborts the program. After this wait the worker can
        // no longer emit into the members about to go.
        thread.wait();
    }

    // Posts one job to the worker's thread and returns at once. Type 0 is a GET, 1 a PUT and 2 a
    // POST, as request_form_data() shows. The gesture number ties jobs together: once a login is
    // refused, later jobs with the same number are not sent.
    void enqueue(int type, const QString& url, const QString& command, const QByteArray& data = QByteArray(),
                 const QString& content_type = QString(), const PtzHeaders& headers = PtzHeaders(),
                 const QString& user = QString(), const QString& password = QString(), int gesture = 0)
    {
        // Copied to a local so that the lambda captures the worker itself rather than the rig. The
        // other arguments are captured by value because the call runs after this function has
        // returned.
        PtzJobWorker* w = worker;
        QMetaObject::invokeMethod(
            w, [=] { w->enqueueJob(type, url, data, user, password, command, content_type, headers, gesture); },
            Qt::QueuedConnection);
    }
    // A GET with credentials, of a gesture.
    void get(const QString& url, const QString& command, const QString& user, const QString& password, int gesture = 0)
    {
        enqueue(0, url, command, QByteArray(), QString(), {}, user, password, gesture);
    }
    // Processes events while it waits, which is what delivers the queued outcomes. The number is
    // the total since the rig was made, not the number of new ones, and more than n also passes.
    bool wait_outcomes(int n)
    {
        return QTest::qWaitFor([&] { return outcomes.list.size() >= n; }, 20000);
    }

    QThread thread;
    PtzJobWorker* worker = nullptr;
    // Declared after the thread, so it is destroyed first; the destructor has joined the thread by
    // then.
    Outcomes outcomes;
};

QStringList paths(const QList<RecordedRequest>& requests)
{
    QStringList out;
    for (const RecordedRequest& r : requests)
        out << r.path;
    return out;
}

// Gives the first word of the header, such as "Digest". A request without the header gives an
// empty string, so the list keeps one entry per request.
QStringList authorization_schemes(const QList<RecordedRequest>& requests)
{
    QStringList out;
    for (const RecordedRequest& r : requests)
        out << QString::fromLatin1(r.header("Authorization").split(' ').first());
    return out;
}

// A camera's own certificate as many have: signed by itself, naming no
// address, only a common name.
TestCertRequest cn_only_request(const QString& name)
{
    TestCertRequest r;
    r.common_name = name;
    r.issuer = TestCertRequest::Issuer::Self;
    return r;
}

// Joins kind and command, as in "finished:j0", so that one comparison checks the order, the kinds
// and the absence of extra outcomes.
QStringList commands(const QList<Outcomes::Outcome>& list)
{
    QStringList out;
    for (const auto& o : list)
        out << o.kind + QLatin1Char(':') + o.command;
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each function.
class tst_PtzJobWorker : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void latest_job_wins_during_a_slow_transfer();
    void cancel_ends_the_transfer_and_the_next_job_runs();
    void move_and_stop_share_one_connection();
    void request_form_data();
    void request_form();
    void http_errors_are_replies();
    void transport_failures_data();
    void transport_failures();
    void credentials_data();
    void credentials();
    void authentication_is_negotiated_once_data();
    void authentication_is_negotiated_once();
    void each_job_keeps_nothing_of_the_one_before();
    void https_verification_data();
    void https_verification();
    void reply_is_bounded_data();
    void reply_is_bounded();
    void refused_login_is_told_before_the_outcome_data();
    void refused_login_is_told_before_the_outcome();
    void credentials_sent_ahead_data();
    void credentials_sent_ahead();
    void job_waiting_behind_a_refused_login_data();
    void job_waiting_behind_a_refused_login();
    void jobs_sent_during_a_refused_login_data();
    void jobs_sent_during_a_refused_login();
    void stop_waits_little_behind_a_slow_command_data();
    void stop_waits_little_behind_a_slow_command();
    void locked_account_holds_the_camera_for_a_minute();
    void digest_is_never_downgraded_data();
    void digest_is_never_downgraded();
};

// These calls are static, so what they set would outlive the rig of the test that set it: a login
// method learnt, a camera held as locked, a pinned certificate, a CA file or shortened time-outs.
void tst_PtzJobWorker::init()
{
    CameraLogins::forget_for_tests();
    AcceptedCertificates::clear_for_tests();
    PtzJobWorker::set_ca_file_for_tests(QString());
    PtzJobWorker::set_timeouts_for_tests(0, 0);
}

// Runs even after a failed check has left the test early, so a failure does not change the result
// of the tests after it.
void tst_PtzJobWorker::cleanup()
{
    init();
}

// The transfer blocks the worker's thread, so the three later calls wait in its event queue. Once
// j0 ends, j1 becomes the active job, j2 takes the waiting place and j3 replaces it there.
void tst_PtzJobWorker::latest_job_wins_during_a_slow_transfer()
{
    FixtureServer camera;
    FixtureReply slow = FixtureReply::text("slow");
    // Half a second leaves time to post the three other jobs while this one is in flight.
    slow.delay_ms = 500;
    camera.route("GET", "/j0", slow);
    for (const char* path : {"/j1", "/j2", "/j3"})
        camera.route("GET", path, FixtureReply::text(QByteArray(path).mid(1)));
    QVERIFY(camera.start());

    LogCapture log;
    WorkerRig rig(true);
    rig.enqueue(0, camera.url("/j0"), "j0");
    // Makes sure j0 is in transfer first. If the calls reached the worker earlier, j1 could take
    // the waiting place and be replaced too.
    QVERIFY(camera.wait_for_requests(1));
    for (const char* job : {"j1", "j2", "j3"})
        rig.enqueue(0, camera.url(QStringLiteral("/") + job), job);

    QVERIFY(rig.wait_outcomes(3));
    QCOMPARE(commands(rig.outcomes.list), (QStringList{"finished:j0", "finished:j1", "finished:j3"}));
    QCOMPARE(rig.outcomes.list.at(2).text, QStringLiteral("j3"));
    // The second was dropped without a trace, at the camera too.
    QCOMPARE(paths(camera.requests()), (QStringList{"/j0", "/j1", "/j3"}));
    // Two, for j2 and j3: the line is logged for j2 as well, although the waiting place was empty
    // when it came.
    QCOMPARE(log.count("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → pending replaced"), 2);
    // Once, for j3; j0 and j1 found the worker idle and became active without waiting.
    QCOMPARE(log.count("[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)"), 1);
    QVERIFY(log.contains_line("[INFO] PTZ JOB WORKER :: perform :: " + camera.url("/j0")));
}

// Covers a cancel that comes during a transfer and one that comes before it. Both end a single job
// with the same error, and neither may stop the worker from taking the next one.
void tst_PtzJobWorker::cancel_ends_the_transfer_and_the_next_job_runs()
{
    FixtureServer camera;
    camera.route("GET", "/hang", FixtureReply::no_reply());
    camera.route("GET", "/move", FixtureReply::text("moved"));
    QVERIFY(camera.start());
    WorkerRig rig;

    // During a transfer.
    rig.enqueue(0, camera.url("/hang"), "hang");
    // Without this wait the cancel could come before the transfer, which is the second case below
    // and not this one.
    QVERIFY(camera.wait_for_requests(1));
    rig.worker->requestCancel();  // from this thread, as the driver's stop does
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).kind, QStringLiteral("error"));
    QCOMPARE(rig.outcomes.list.at(0).text, QStringLiteral("Request cancelled"));
    rig.enqueue(0, camera.url("/move"), "move");
    QVERIFY(rig.wait_outcomes(2));
    QCOMPARE(commands(rig.outcomes.list).last(), QStringLiteral("finished:move"));

    // While idle: the next transfer is the one cancelled, the one after it runs.
    rig.worker->requestCancel();
    rig.enqueue(0, camera.url("/move"), "first");
    QVERIFY(rig.wait_outcomes(3));
    // Kind and text are joined without a separator, hence "errorRequest cancelled". The cancel
    // asked for while idle was kept until this transfer.
    QCOMPARE(rig.outcomes.list.at(2).kind + rig.outcomes.list.at(2).text, QStringLiteral("errorRequest cancelled"));
    rig.enqueue(0, camera.url("/move"), "second");
    QVERIFY(rig.wait_outcomes(4));
    QCOMPARE(commands(rig.outcomes.list).last(), QStringLiteral("finished:second"));
}

// A stop should not pay for a new connection or a new login. The digest exchange, the move and the
// stop must all use the connection that the first request opened.
void tst_PtzJobWorker::move_and_stop_share_one_connection()
{
    const FakeCamera::Options options = digest_options();
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    WorkerRig rig;
    const QString url = camera.server().url(kContinuous);
    rig.enqueue(1, url, "move", "<PTZData><pan>50</pan><tilt>0</tilt><zoom>0</zoom></PTZData>", QString(), {},
                options.user, options.password);
    QVERIFY(rig.wait_outcomes(1));
    rig.enqueue(1, url, "stop", "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>", QString(), {},
                options.user, options.password);
    QVERIFY(rig.wait_outcomes(2));
    QCOMPARE(commands(rig.outcomes.list), (QStringList{"finished:move", "finished:stop"}));
    // The unauthenticated request that drew the challenge is not counted as a command.
    QCOMPARE(camera.command_count(), 2);
    QCOMPARE(camera.commands().at(1).body, QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
    QCOMPARE(camera.server().connection_count(), 1);
    // Connections are numbered from 1, so this also covers the challenged request.
    for (const RecordedRequest& r : camera.server().requests())
        QCOMPARE(r.connection, 1);
}

// Each row is sent with the same body and the same extra headers; the columns tell which of them
// may reach the camera for that type.
void tst_PtzJobWorker::request_form_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("content_type");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("sent_content_type");
    QTest::addColumn<QByteArray>("sent_body");
    QTest::addColumn<bool>("extra_headers");

    const PtzHeaders none;
    QTest::newRow("GET: bare, whatever the job carries") << 0 << "text/plain" << QByteArray("GET") << QByteArray()
                                                          << QByteArray() << false;
    QTest::newRow("PUT: application/xml by default") << 1 << QString() << QByteArray("PUT")
                                                     << QByteArray("application/xml") << QByteArray("<a>1</a>") << true;
    QTest::newRow("POST: application/json by default") << 2 << QString() << QByteArray("POST")
                                                       << QByteArray("application/json") << QByteArray("<a>1</a>") << true;
    // The content type given by the job replaces the default of application/xml.
    QTest::newRow("PUT with its own content type") << 1 << "application/soap+xml; charset=utf-8" << QByteArray("PUT")
                                                   << QByteArray("application/soap+xml; charset=utf-8")
                                                   << QByteArray("<a>1</a>") << true;
    // A type other than 0, 1 or 2 goes out as a GET and loses body, content type and headers, as
    // type 0 does.
    QTest::newRow("other type: a plain request without body") << 7 << "text/plain" << QByteArray("GET")
                                                              << QByteArray() << QByteArray() << false;
}

void tst_PtzJobWorker::request_form()
{
    QFETCH(int, type);
    QFETCH(QString, content_type);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, sent_content_type);
    QFETCH(QByteArray, sent_body);
    QFETCH(bool, extra_headers);

    FixtureServer camera;
    // Accepts any method, so a wrong one shows up in the comparison below rather than as an error
    // reply.
    camera.route("*", "/cgi", FixtureReply::text("done"));
    QVERIFY(camera.start());
    WorkerRig rig;
    const PtzHeaders headers{{"Accept", "application/json"}, {"User-Agent", "Brivane"}, {"X-Order", "3"}};
    rig.enqueue(type, camera.url("/cgi?a=1"), "form", "<a>1</a>", content_type, headers);
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).kind, QStringLiteral("finished"));
    QCOMPARE(rig.outcomes.list.at(0).text, QStringLiteral("done"));

    const RecordedRequest r = camera.last_request();
    QCOMPARE(r.method, method);
    QCOMPARE(r.body, sent_body);
    QCOMPARE(r.header("Content-Type"), sent_content_type);
    QCOMPARE(r.has_header("X-Order"), extra_headers);
    QVERIFY(!r.has_header("Authorization"));
    if (extra_headers) {
        // Content-Type first, then the job's headers in their order.
        QStringList names;
        // Other headers in the request, such as Host, are skipped: the order is checked among
        // these four.
        for (const auto& h : r.headers) {
            if (QList<QByteArray>{"Content-Type", "Accept", "User-Agent", "X-Order"}.contains(h.first))
                names << QString::fromLatin1(h.first);
        }
        QCOMPARE(names, (QStringList{"Content-Type", "Accept", "User-Agent", "X-Order"}));
        QCOMPARE(r.header("User-Agent"), QByteArray("Brivane"));
    } else {
        // This is libcurl's own default. Seeing it here shows that the job's "application/json"
        // was left out of the bare request.
        QCOMPARE(r.header("Accept"), QByteArray("*/*"));
    }
}

// A reply with an error status is still a finished job: the caller gets the status and the page.
// The error kind is for jobs that ended without a usable reply.
void tst_PtzJobWorker::http_errors_are_replies()
{
    FakeHikCamera camera;
    QVERIFY(camera.start());
    WorkerRig rig;
    rig.enqueue(0, camera.server().url("/nowhere"), "page");
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).kind, QStringLiteral("finished"));
    QCOMPARE(rig.outcomes.list.at(0).status, 404);
    QVERIFY(rig.outcomes.list.at(0).text.contains("<h1>Not Found</h1>"));
}

// The expected texts are libcurl's own descriptions of its error codes, so these rows depend on
// the wording of the linked library.
void tst_PtzJobWorker::transport_failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("camera that never answers: total time-out") << "hang" << "Timeout was reached";
    QTest::newRow("connection closed without a byte") << "close" << "Server returned nothing (no headers, no data)";
    QTest::newRow("nothing listening") << "refused" << "Couldn't connect to server";
}

void tst_PtzJobWorker::transport_failures()
{
    QFETCH(QString, mode);
    QFETCH(QString, error);
    // Set before the job is posted, so the camera that never answers holds up the test for a short
    // while only; init() puts the setting back.
    PtzJobWorker::set_timeouts_for_tests(2000, 1500);
    FakeHikCamera camera;
    QVERIFY(camera.start());
    if (mode == "hang")
        camera.set_mode(FakeCamera::Mode::Hang);
    else if (mode == "close")
        camera.set_mode(FakeCamera::Mode::Close);
    else
        camera.stop();
    WorkerRig rig;
    rig.enqueue(1, camera.server().url(kContinuous), "ContinuousMove", "<PTZData/>");
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).kind, QStringLiteral("error"));
    // The command comes back with an error too, so the receiver can tell which job failed.
    QCOMPARE(rig.outcomes.list.at(0).command, QStringLiteral("ContinuousMove"));
    QCOMPARE(rig.outcomes.list.at(0).text, error);
}

// Shows that a 401 is reported as a finished job, and that the user name decides whether
// credentials go out at all.
void tst_PtzJobWorker::credentials_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sent_authorization");

    // The enum is carried as an int and cast back in the test, so its type need not be declared to
    // Qt's meta-type system.
    const int basic = int(FakeCamera::Auth::Basic);
    const int digest = int(FakeCamera::Auth::Digest);
    QTest::newRow("digest") << digest << "admin" << "Zx9!pass" << 200 << true;
    QTest::newRow("basic") << basic << "admin" << "Zx9!pass" << 200 << true;
    QTest::newRow("digest, wrong password: the 401 page") << digest << "admin" << "nope" << 401 << true;
    QTest::newRow("no user: no authorisation, even with a password") << basic << "" << "Zx9!pass" << 401 << false;
    QTest::newRow("open camera, no user") << int(FakeCamera::Auth::None) << "" << "" << 200 << false;
}

void tst_PtzJobWorker::credentials()
{
    QFETCH(int, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(bool, sent_authorization);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    WorkerRig rig;
    rig.enqueue(1, camera.server().url(kContinuous), "move", "<PTZData/>", QString(), {},
                user, password);
    QVERIFY(rig.wait_outcomes(1));
    const Outcomes::Outcome o = rig.outcomes.list.at(0);
    QCOMPARE(o.kind, QStringLiteral("finished"));
    QCOMPARE(o.status, status);
    // Counts commands the camera accepted, so a request answered with 401 leaves it at 0.
    QCOMPARE(camera.command_count(), status == 200 ? 1 : 0);
    if (status == 401)
        QVERIFY(o.text.contains("401 Unauthorized"));
    // Looks through all requests because a login takes two: the first goes without credentials and
    // draws the challenge, the second answers it.
    bool any_authorization = false;
    for (const RecordedRequest& r : camera.server().requests())
        any_authorization = any_authorization || r.has_header("Authorization");
    QCOMPARE(any_authorization, sent_authorization);
}

void tst_PtzJobWorker::authentication_is_negotiated_once_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("accepted");   // commands the camera took
    // With the right password, one challenge and five commands make 6. With a wrong one, five
    // commands of two requests each, a challenge and a refused login, make 10.
    QTest::addColumn<int>("exchanges");  // requests it saw for five commands
    QTest::addColumn<int>("logins");     // of them with credentials
    const int digest = int(FakeCamera::Auth::Digest);
    const int basic = int(FakeCamera::Auth::Basic);
    // The first command learns the method (and the digest nonce); the others go with credentials at once.
    QTest::newRow("digest: one exchange per command after the first") << digest << "Zx9!pass" << 5 << 6 << 5;
    QTest::newRow("basic: the same") << basic << "Zx9!pass" << 5 << 6 << 5;
    // Refused credentials are tried once per command (each its own gesture),
    // after a fresh challenge: a camera that locks accounts counts one failed
    // login per command.
    QTest::newRow("digest, wrong password: one login per command") << digest << "nope" << 0 << 10 << 5;
    QTest::newRow("basic, wrong password: the same") << basic << "nope" << 0 << 10 << 5;
}

// Sends five commands one after another through a single worker, then counts requests, logins and
// connections at the camera to see how often the authentication was worked out.
void tst_PtzJobWorker::authentication_is_negotiated_once()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(int, accepted);
    QFETCH(int, exchanges);
    QFETCH(int, logins);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    WorkerRig rig;
    const QString url = camera.server().url(kContinuous);
    // The counter also serves as the gesture number. With one number for all, a first refused
    // login would keep the other four commands from being sent, and the count of five logins would
    // not be reached.
    for (int i = 1; i <= 5; ++i) {
        const QByteArray body = "<PTZData><pan>" + QByteArray::number(i * 10) + "</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
        rig.enqueue(1, url, QStringLiteral("move%1").arg(i), body, QString(), {}, options.user, password, i);
        // Waiting in each turn keeps a command from being replaced in the waiting place by the
        // next one.
        QVERIFY(rig.wait_outcomes(i));
        QCOMPARE(rig.outcomes.list.at(i - 1).status, accepted ? 200 : 401);
    }
    QCOMPARE(camera.command_count(), accepted);
    QCOMPARE(camera.server().request_count(), exchanges);
    int with_credentials = 0;
    for (const RecordedRequest& r : camera.server().requests())
        with_credentials += r.has_header("Authorization") ? 1 : 0;
    QCOMPARE(with_credentials, logins);
    // Holds in the refused rows too: a 401 does not make the worker open another connection.
    QCOMPARE(camera.server().connection_count(), 1);
    if (accepted) {
        // Each body went once to the camera, with the credentials.
        QCOMPARE(camera.commands().last().body, QByteArray("<PTZData><pan>50</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
        // Counts requests that carried a body. The total equals the exchanges, 6 for five
        // commands, so the first request, which was only challenged, had its body as well.
        int bodies = 0;
        for (const RecordedRequest& r : camera.server().requests())
            bodies += r.body.isEmpty() ? 0 : 1;
        QCOMPARE(bodies, exchanges);
    }
}

// Alternates requests with and without a body over one worker. A setting left on the handle by one
// job would show up in the request recorded for the next.
void tst_PtzJobWorker::each_job_keeps_nothing_of_the_one_before()
{
    FixtureServer camera;
    camera.route("*", "/cgi", FixtureReply::text("done"));
    QVERIFY(camera.start());
    WorkerRig rig;
    const PtzHeaders headers{{"X-Order", "1"}};
    // One job together with what the camera should see of it. The content type is the expected
    // one; the jobs themselves are sent without any, so PUT and POST fall back to their defaults.
    struct Job {
        int type;
        QByteArray method;
        QByteArray body;
        QByteArray content_type;
        bool header;
    };
    // One handle for all: a method, body or header list of a job must not reach the next.
    const QList<Job> jobs{{1, "PUT", "<put/>", "application/xml", true}, {0, "GET", "", "", false},
                          {2, "POST", "{\"a\":1}", "application/json", true}, {7, "GET", "", "", false},
                          {1, "PUT", "", "application/xml", true}, {0, "GET", "", "", false}};
    for (int i = 0; i < jobs.size(); ++i) {
        rig.enqueue(jobs[i].type, camera.url(QStringLiteral("/cgi?n=%1").arg(i)), QStringLiteral("job%1").arg(i),
                    jobs[i].body, QString(), headers);
        // One at a time, since jobs posted together would replace each other in the waiting place.
        QVERIFY(rig.wait_outcomes(i + 1));
    }
    QCOMPARE(camera.request_count(), int(jobs.size()));
    const QList<RecordedRequest> seen = camera.requests();
    for (int i = 0; i < jobs.size(); ++i) {
        const RecordedRequest& r = seen.at(i);
        QCOMPARE(rig.outcomes.list.at(i).kind + rig.outcomes.list.at(i).text, QStringLiteral("finisheddone"));
        // The number in the query ties request i to job i, so a missing or repeated request cannot
        // shift the comparison unnoticed.
        QCOMPARE(r.raw_query, QStringLiteral("n=%1").arg(i));
        QCOMPARE(r.method, jobs[i].method);
        QCOMPARE(r.body, jobs[i].body);
        QCOMPARE(r.header("Content-Type"), jobs[i].content_type);
        QCOMPARE(r.has_header("X-Order"), jobs[i].header);
        QVERIFY(!r.has_header("Authorization"));
    }
}

void tst_PtzJobWorker::https_verification_data()
{
    // The first column is the certificate the camera presents, the second the one pinned for its
    // address. The third tells whether the test CA is trusted. "refused" means the user can be
    // asked about the certificate; "error" means the job just fails.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<bool>("test_ca");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("issued by the trusted CA") << "ip_leaf" << "" << true << "https" << "finished";
    QTest::newRow("issuer unknown to the store") << "ip_leaf" << "" << false << "https" << "refused";
    QTest::newRow("self-signed") << "self_signed" << "" << false << "https" << "refused";
    // A scheme comparison that minded the case would miss this address and skip the verification.
    QTest::newRow("self-signed, scheme in capitals: still verified") << "self_signed" << "" << false << "HTTPS"
                                                                     << "refused";
    QTest::newRow("self-signed, pinned for this address") << "self_signed" << "self_signed" << false << "https"
                                                          << "finished";
    // A pin admits one exact certificate, so it does not help another one that the store cannot
    // verify either.
    QTest::newRow("another certificate than the pinned one") << "foreign_leaf" << "self_signed" << false << "https"
                                                             << "refused";
    QTest::newRow("expired, pinned: that exact certificate") << "expired" << "expired" << true << "https"
                                                             << "finished";
    QTest::newRow("expired, not pinned") << "expired" << "" << true << "https" << "refused";
    // The chain is good but the certificate does not name 127.0.0.1. With no pin for the address
    // this is a plain transfer error, without a question about the certificate.
    QTest::newRow("trusted, other name: host check stays") << "dns_leaf" << "" << true << "https" << "error";
    // For the certificate the user accepted, its pin is its identity.
    QTest::newRow("pinned, other name: the pin is the identity") << "dns_leaf" << "dns_leaf" << false << "https"
                                                                 << "finished";
    QTest::newRow("self-signed, common name only, not pinned") << "cn_only" << "" << false << "https" << "refused";
    QTest::newRow("self-signed, common name only, pinned") << "cn_only" << "cn_only" << false << "https"
                                                           << "finished";
    // Another certificate than the pinned one is verified in full, its name too.
    QTest::newRow("pinned another, trusted with the right name") << "ip_leaf" << "cn_only" << true << "https"
                                                                  << "finished";
    // The same certificate and CA as in the row where the host check stays. As another certificate
    // is pinned here, the mismatch comes back as a refused certificate.
    QTest::newRow("pinned another, trusted with another name") << "dns_leaf" << "cn_only" << true << "https"
                                                                << "refused";
}

// Serves the chosen certificate, sets up trust and pin before the worker exists, sends one GET,
// and checks the outcome along with whether any request got through.
void tst_PtzJobWorker::https_verification()
{
    QFETCH(QString, certificate);
    QFETCH(QString, pinned);
    QFETCH(bool, test_ca);
    QFETCH(QString, scheme);
    QFETCH(QString, outcome);

    TestCerts& certs = TestCerts::instance();
    // The return type is spelled out because a lambda with a deduced type would return a copy of
    // the certificate record. A name without a branch gives the leaf issued for the IP address.
    auto pick = [&certs](const QString& name) -> const TestCert& {
        if (name == "self_signed")
            return certs.self_signed();
        if (name == "foreign_leaf")
            return certs.foreign_leaf();
        if (name == "expired")
            return certs.expired();
        if (name == "dns_leaf")
            return certs.dns_leaf();
        if (name == "cn_only")
            return certs.issue(QStringLiteral("cn_only"), cn_only_request(QStringLiteral("camera-cn")));
        return certs.ip_leaf();
    };
    const TestCert& cert = pick(certificate);
    QVERIFY(cert.is_valid());
    FixtureServer camera(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    camera.route("GET", "/cgi", FixtureReply::text("ok"));
    QVERIFY(camera.start());
    if (test_ca)
        PtzJobWorker::set_ca_file_for_tests(certs.ca().cert_path);
    // Put together by hand to keep the capitals of the scheme, which is what one of the rows is
    // about.
    const QString url = scheme + "://127.0.0.1:" + QString::number(camera.port()) + "/cgi";
    // The pin is stored under the address derived from the URL, so it has to be taken from the
    // same URL the job will use.
    if (!pinned.isEmpty())
        AcceptedCertificates::add_for_host(CameraCertificates::camera_address(url), pick(pinned).sha256());

    WorkerRig rig;
    rig.enqueue(0, url, "Probe:check");
    QVERIFY(rig.wait_outcomes(1));
    const Outcomes::Outcome o = rig.outcomes.list.at(0);
    QCOMPARE(o.kind, outcome);
    if (outcome == "finished") {
        QCOMPARE(o.text, QStringLiteral("ok"));
    } else if (outcome == "refused") {
        // The fingerprint reported is that of the certificate the camera presented, not of the
        // pinned one, so that the user can be asked about the right one.
        QCOMPARE(o.text, cert.sha256());
        QCOMPARE(camera.request_count(), 0);  // nothing was sent
        // The question tells a certificate that does not name the address.
        if (certificate == "cn_only" || certificate == "dns_leaf")
            QVERIFY2(o.errors.contains(QSslError(QSslError::HostNameMismatch).errorString()), qPrintable(o.errors));
    } else {
        // Only the presence of a text is checked, as its wording is not fixed here.
        QVERIFY(!o.text.isEmpty());
        QCOMPARE(camera.request_count(), 0);
    }
}

void tst_PtzJobWorker::reply_is_bounded_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("kept");
    QTest::newRow("endless, at a camera's pace: abandoned") << "endless" << false;
    QTest::newRow("150 MB with its length: abandoned") << "150 MB" << false;
    QTest::newRow("exactly the bound: an answer") << "bound" << true;
}

// Has the camera send a reply that is endless, far too long or exactly at the bound, then checks
// outcome, memory and a further job. The bound itself is allowed; a transfer that goes past it is
// given up instead of being collected in full.
void tst_PtzJobWorker::reply_is_bounded()
{
    QFETCH(QString, reply);
    QFETCH(bool, kept);
    FakeHanwhaCamera camera;
    QVERIFY(camera.start());
    const QString big_url = camera.server().url("/stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All");
    const QString small_url = camera.server().url("/stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&Channel=1");
    if (reply == QLatin1String("bound")) {
        camera.set_reply(FixtureReply::text(QByteArray(PtzJobWorker::kMaxReplyBytes, 'x')));
    } else {
        // A total of -1 stands for the endless reply throughout the writer below.
        const qint64 total = reply == QLatin1String("150 MB") ? 150LL * 1000 * 1000 : -1;
        // Pieces of 64 KiB with a pause of 1 ms between them. 150,000,000 bytes take 2289 pieces,
        // the last one of 53,632 bytes. The 4 Mio named in the error are passed after 64 pieces.
        FixtureReply big = FixtureReply::streaming(
            [total](StreamWriter& w) {
                const QByteArray piece(64 * 1024, 'x');
                for (qint64 sent = 0; total < 0 || sent < total; sent += piece.size()) {
                    // A failed write or pause ends the writer. Without that exit the endless reply
                    // would go on after the worker has dropped the connection.
                    if (!w.write(total < 0 ? piece : piece.left(int(std::min<qint64>(piece.size(), total - sent))))
                        || !w.sleep_ms(1))
                        return;
                }
                w.close();
            },
            "application/soap+xml", total < 0 ? FixtureReply::Framing::Close : FixtureReply::Framing::ContentLength);
        // Announcing the length up front gives the worker the chance to refuse the 150 MB before
        // reading them; the endless reply announces none and ends with its connection.
        big.announced_length = total;
        camera.set_reply(big);
    }
    LogCapture log;
    WorkerRig rig;
    rig.enqueue(0, camera.server().url("/ISAPI/none"), "first");  // the 404 page
    QVERIFY(rig.wait_outcomes(1));

    // Measured after one complete exchange, so that what the worker and the network code allocate
    // on first use is not counted against the big reply.
    const qint64 rss_before = status_kb("VmRSS:");
    // The peak can be judged only if it could be reset; otherwise it may date from an earlier
    // test, and that check is skipped.
    const bool peak_known = reset_peak();
    rig.enqueue(0, big_url, "big");
    // Three seconds instead of the 20 of wait_outcomes(): the transfer has to be abandoned early,
    // not run into a time-out.
    QVERIFY(QTest::qWaitFor([&] { return rig.outcomes.list.size() >= 2; }, 3000));
    const Outcomes::Outcome o = rig.outcomes.list.at(1);
    if (kept) {
        QCOMPARE(o.kind, QStringLiteral("finished"));
        QCOMPARE(o.text.size(), PtzJobWorker::kMaxReplyBytes);
    } else {
        // Shown to the user in French: the camera's reply is too long, more than 4 MiB, and the
        // transfer was abandoned.
        const QString error = QStringLiteral("Réponse de la caméra trop longue (plus de 4 Mio) : transfert abandonné");
        QCOMPARE(o.kind + QLatin1Char(':') + o.text, QStringLiteral("error:") + error);
        QCOMPARE(log.count(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + error + QStringLiteral(" :: ") + big_url), 1);
        // Never more than the bound held, and given back.
        if (peak_known)
            QVERIFY2(status_kb("VmHWM:") - rss_before < 32 * 1024,
                     qPrintable(QStringLiteral("peak %1 kB over %2 kB").arg(status_kb("VmHWM:")).arg(rss_before)));
        // Holding the whole reply would cost about 146,000 kB, far above both this limit and the
        // one on the peak.
        QVERIFY2(status_kb("VmRSS:") - rss_before < 16 * 1024,
                 qPrintable(QStringLiteral("%1 kB after, %2 kB before").arg(status_kb("VmRSS:")).arg(rss_before)));
    }
    // The worker goes on.
    camera.set_reply(FakeHanwhaCamera::ok());
    // Goes through the same worker, so an abandoned transfer must leave nothing behind that spoils
    // the next reply.
    rig.enqueue(0, small_url, "next");
    QVERIFY(QTest::qWaitFor([&] { return rig.outcomes.list.size() >= 3; }, 3000));
    QCOMPARE(rig.outcomes.list.at(2).kind + rig.outcomes.list.at(2).text, QStringLiteral("finishedOK\r\n"));
}

void tst_PtzJobWorker::refused_login_is_told_before_the_outcome_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    const int basic = int(FakeCamera::Auth::Basic);
    const int digest = int(FakeCamera::Auth::Digest);
    QTest::newRow("digest, wrong password") << digest << "admin" << "nope" << true;
    QTest::newRow("basic, wrong password") << basic << "admin" << "nope" << true;
    QTest::newRow("digest, right password") << digest << "admin" << "Zx9!pass" << false;
    // The camera answers 401 here too, but no credentials were sent, so no login was refused and
    // the signal must stay away.
    QTest::newRow("no user: a 401 without credentials sent") << digest << "" << "" << false;
}

// The signal must come before the outcome of the same job, so that a receiver reacting to the
// outcome already knows that the gesture is lost.
void tst_PtzJobWorker::refused_login_is_told_before_the_outcome()
{
    QFETCH(int, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    WorkerRig rig;
    rig.enqueue(1, camera.server().url(kContinuous), "move", "<PTZData/>", QString(), {},
                user, password, 7);
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).kind, QStringLiteral("finished"));
    QCOMPARE(rig.outcomes.list.at(0).status, refused || user.isEmpty() ? 401 : 200);
    QCOMPARE(camera.failed_login_count(), refused ? 1 : 0);
    // Gesture 7 with no outcome before it; a signal sent after the outcome would be recorded as
    // {7, 1}.
    const QList<QPair<int, int>> told = refused ? QList<QPair<int, int>>{{7, 0}} : QList<QPair<int, int>>{};
    QCOMPARE(rig.outcomes.refusals, told);
}

void tst_PtzJobWorker::credentials_sent_ahead_data()
{
    // Selects what happens to the camera between the first command and the stop, which goes out
    // with a digest made from the earlier nonce.
    QTest::addColumn<QString>("change");  // what the camera does after the first command
    QTest::addColumn<bool>("refused");   // told as a refused login
    QTest::addColumn<int>("failed");     // failed logins the camera counted
    QTest::addColumn<int>("accepted");   // commands it took, the first included
    // The camera marks the nonce stale: libcurl answers the fresh challenge at
    // once, and the stop goes.
    QTest::newRow("nonce expired, marked stale: no refused login") << "stale" << false << 0 << 2;
    // Without the mark the camera counts it as a failed login: so does the worker.
    QTest::newRow("nonce forgotten, no stale mark: a refused login") << "forgotten" << true << 1 << 1;
    // The password changed since the first command: the digest sent ahead is refused.
    QTest::newRow("password changed after a success: a refused login") << "password" << true << 1 << 1;
}

// A digest sent ahead with the nonce of an earlier command: refused unless
// the camera says the nonce is only stale, and then nothing more of the
// gesture goes to it.
void tst_PtzJobWorker::credentials_sent_ahead()
{
    QFETCH(QString, change);
    QFETCH(bool, refused);
    QFETCH(int, failed);
    QFETCH(int, accepted);
    const FakeCamera::Options options = digest_options();
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    const QString url = camera.server().url(kContinuous);
    WorkerRig rig;
    rig.enqueue(1, url, "move", "<PTZData/>", QString(), {}, options.user, options.password, 1);
    // This success is what gives the worker a nonce to send ahead; without it the stop would begin
    // with a challenge and the case would not arise.
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(rig.outcomes.list.at(0).status, 200);
    if (change == QLatin1String("stale"))
        camera.expire_nonces();
    else if (change == QLatin1String("forgotten"))
        camera.forget_nonces();
    else
        camera.set_password(QStringLiteral("N3w#Pass!7"));
    rig.enqueue(1, url, "stop", "<PTZData/>", QString(), {}, options.user, options.password, 2);
    QVERIFY(rig.wait_outcomes(2));
    // The next job of that gesture, and one of the next gesture.
    rig.enqueue(1, url, "stop again", "<PTZData/>", QString(), {}, options.user, options.password, 2);
    // Has no user and a gesture of its own, so it reaches the camera whatever became of gesture 2
    // and adds no failed login. Its outcome marks the end of the sequence.
    rig.enqueue(1, url, "marker", "<PTZData/>", QString(), {}, QString(), QString(), 3);
    QVERIFY(rig.wait_outcomes(4));
    QCOMPARE(rig.outcomes.list.at(1).status, refused ? 401 : 200);
    // Gesture 2 was refused with one outcome before it, that of the move, so the signal came ahead
    // of the outcome of the stop.
    const QList<QPair<int, int>> told = refused ? QList<QPair<int, int>>{{2, 1}} : QList<QPair<int, int>>{};
    QCOMPARE(rig.outcomes.refusals, told);
    if (refused) {
        // The second job of the refused gesture gets this error from the worker itself. The
        // camera's counts below show that it was not sent.
        QCOMPARE(rig.outcomes.list.at(2).kind + QLatin1Char(':') + rig.outcomes.list.at(2).text,
                 QStringLiteral("error:") + CameraLogins::refused_text());
    } else {
        QCOMPARE(rig.outcomes.list.at(2).status, 200);
    }
    QCOMPARE(camera.failed_login_count(), failed);
    // In the stale row "stop again" is accepted as well, which makes 3; in the refused rows the
    // first move stays the only command accepted.
    QCOMPARE(camera.command_count(), accepted + (refused ? 0 : 1));
    QCOMPARE(rig.outcomes.list.at(3).command, QStringLiteral("marker"));
}

void tst_PtzJobWorker::job_waiting_behind_a_refused_login_data()
{
    QTest::addColumn<int>("gesture");  // of the job waiting behind one of gesture 3
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("failed_logins");
    QTest::newRow("of the same gesture: dropped") << 3 << QStringList{"finished:move", "finished:marker"} << 1;
    QTest::newRow("of the next gesture: tried")
        << 4 << QStringList{"finished:move", "finished:stop", "finished:marker"} << 2;
}

// Looks at a job already in the waiting place when the login of the active one is refused. It is
// dropped without an outcome if it belongs to the same gesture, and tried if it belongs to the
// next.
void tst_PtzJobWorker::job_waiting_behind_a_refused_login()
{
    QFETCH(int, gesture);
    QFETCH(QStringList, outcomes);
    QFETCH(int, failed_logins);
    const FakeCamera::Options options = digest_options();
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    const QString url = camera.server().url(kContinuous);
    WorkerRig rig;
    // Both arrive before the first transfer starts: the stop waits behind the move.
    rig.enqueue(1, url, "move", "<PTZData/>", QString(), {}, "admin", "nope", 3);
    rig.enqueue(1, url, "stop", "<PTZData/>", QString(), {}, "admin", "nope", gesture);
    QVERIFY(rig.wait_outcomes(1));
    // Sent once the move's outcome is in: behind the stop, if the stop is still there.
    rig.enqueue(1, url, "marker", "<PTZData/>", QString(), {}, QString(), QString(), 9);
    // Dropping is silent, so the expected list is the sign of it: the marker comes right after the
    // move, with no entry for the stop.
    QVERIFY(rig.wait_outcomes(outcomes.size()));
    QCOMPARE(commands(rig.outcomes.list), outcomes);
    // The move costs one failed login; a stop of another gesture is tried and costs a second.
    QCOMPARE(camera.failed_login_count(), failed_logins);
}

void tst_PtzJobWorker::jobs_sent_during_a_refused_login_data()
{
    // Unlike a job in the waiting place, these two reach the worker after the refusal, so those of
    // the refused gesture are answered with an error instead of vanishing.
    QTest::addColumn<int>("gesture");  // of the two jobs sent while the refused one of gesture 3 runs
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("failed_logins");
    QTest::newRow("of the same gesture: not sent")
        << 3 << QStringList{"finished:move", "error:move 2", "error:stop", "finished:marker"} << 1;
    // Its refusal drops the stop waiting behind it, without a word.
    QTest::newRow("of the next gesture: tried once")
        << 4 << QStringList{"finished:move", "finished:move 2", "finished:marker"} << 2;
}

// A driver that does not wait for each request (a page drag to an ONVIF
// camera) sends jobs while the one the camera refuses is still running: they
// reach the worker after the refusal, and none of that gesture goes out.
void tst_PtzJobWorker::jobs_sent_during_a_refused_login()
{
    QFETCH(int, gesture);
    QFETCH(QStringList, outcomes);
    QFETCH(int, failed_logins);
    const FakeCamera::Options options = digest_options();
    FakeHikCamera camera(options);
    // The delay holds for the challenge and for the refused login, which leaves time to post the
    // two jobs while the first is still running.
    camera.set_mode(FakeCamera::Mode::Delay, 300);
    QVERIFY(camera.start());
    const QString url = camera.server().url(kContinuous);
    WorkerRig rig;
    rig.enqueue(1, url, "move", "<PTZData/>", QString(), {}, "admin", "nope", 3);
    // The transfer runs (its challenge is on its way back): the next jobs wait
    // in the worker's queue until it ends.
    QVERIFY(camera.server().wait_for_requests(1, 5000));
    rig.enqueue(1, url, "move 2", "<PTZData/>", QString(), {}, "admin", "nope", gesture);
    rig.enqueue(1, url, "stop", "<PTZData/>", QString(), {}, "admin", "nope", gesture);
    // The second outcome is that of "move 2" in both rows, an error or a refused login. The marker
    // is posted after it so that it does not take the place of a waiting job.
    QVERIFY(rig.wait_outcomes(2));
    rig.enqueue(1, url, "marker", "<PTZData/>", QString(), {}, QString(), QString(), 9);
    QVERIFY(rig.wait_outcomes(outcomes.size()));
    // In the row of gesture 4, "move 2" becomes active and the stop waits behind it. When that
    // login is refused too, the waiting stop goes with it, so no outcome names it.
    QCOMPARE(commands(rig.outcomes.list), outcomes);
    QCOMPARE(camera.failed_login_count(), failed_logins);
    for (const Outcomes::Outcome& o : rig.outcomes.list)
        if (o.kind == QLatin1String("error"))
            QCOMPARE(o.text, CameraLogins::refused_text());
}

void tst_PtzJobWorker::stop_waits_little_behind_a_slow_command_data()
{
    QTest::addColumn<QString>("first");      // the command in flight
    // 100 ms lies inside the 300 ms a stop is ready to wait; 1500 ms lies well outside, which
    // matters to the probe.
    QTest::addColumn<int>("delay");          // before its reply (-1: one byte a second)
    QTest::addColumn<QString>("outcome");    // of that command
    QTest::addColumn<int>("connections");    // new ones the camera saw
    QTest::newRow("a move answered one byte a second: abandoned, the stop on a new connection")
        << "move" << -1 << "error" << 1;
    QTest::newRow("a move answered within the wait: the stop after it, on its connection")
        << "move" << 100 << "finished" << 0;
    // The reply takes five times the wait, yet the probe finishes and the stop follows on the same
    // connection.
    QTest::newRow("a slow probe is never abandoned") << "Probe:Position" << 1500 << "finished" << 0;
}

// Puts a slow command in flight, then sends a stop and hurries the worker. A move that does not
// answer in time is given up so that the stop can go; a probe is left to end.
void tst_PtzJobWorker::stop_waits_little_behind_a_slow_command()
{
    QFETCH(QString, first);
    QFETCH(int, delay);
    QFETCH(QString, outcome);
    QFETCH(int, connections);
    const FakeCamera::Options options = digest_options();
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    const QString url = camera.server().url(kContinuous);
    WorkerRig rig;
    // The camera's authentication is known: each command is one exchange.
    rig.enqueue(1, url, "login", "<PTZData/>", QString(), {}, options.user, options.password, 1);
    QVERIFY(rig.wait_outcomes(1));
    // Starts the count afresh, so that below the first request is the slow command and the second
    // is the stop.
    camera.server().clear_requests();
    const int connections_before = camera.server().connection_count();
    if (delay < 0)
        camera.set_mode(FakeCamera::Mode::Trickle);
    else
        camera.set_mode(FakeCamera::Mode::Delay, delay);
    rig.enqueue(1, url, first, "<PTZData><pan>20</pan></PTZData>", QString(), {}, options.user, options.password, 2);
    // The command has to be in flight before the stop is posted, otherwise there would be nothing
    // to abandon.
    QVERIFY(camera.server().wait_for_requests(1, 5000));
    QElapsedTimer asked;
    asked.start();
    if (delay < 0)
        camera.set_mode(FakeCamera::Mode::Normal);  // the stop itself is answered at once
    // Called without the rig's helper, which has no parameter for the last argument, true for this
    // stop.
    PtzJobWorker* w = rig.worker;
    QMetaObject::invokeMethod(
        w, [=] { w->enqueueJob(1, url, "<PTZData><pan>0</pan></PTZData>", options.user, options.password, "stop",
                               QString(), {}, 2, true); },
        Qt::QueuedConnection);
    // A direct call, because the worker's thread is inside the transfer and would not get to a
    // queued one before the transfer ended.
    w->hurry_for_stop();  // as the driver does, from its own thread
    QVERIFY(camera.server().wait_for_requests(2, 10000));
    const qint64 reached_ms = asked.elapsed();
    QVERIFY(rig.wait_outcomes(3));
    // Leaves out the first entry, the login made to learn the authentication.
    QCOMPARE(commands(rig.outcomes.list).mid(1), (QStringList{outcome + QLatin1Char(':') + first, "finished:stop"}));
    if (delay < 0 && outcome == QLatin1String("error")) {
        // French for a command abandoned in favour of the stop because the camera did not answer
        // within 300 ms.
        QCOMPARE(rig.outcomes.list.at(1).text,
                 QStringLiteral("Commande abandonnée pour l'arrêt : la caméra n'a pas répondu en 300 ms"));
        // Within the wait and a turn of the worker, not after the 8 s time-out.
        QVERIFY2(reached_ms < PtzJobWorker::kStopWaitMs + 1500, qPrintable(QString::number(reached_ms)));
    }
    // Giving up a transfer costs its connection, so the stop needs one new one; after a complete
    // reply it reuses the old one.
    QCOMPARE(camera.server().connection_count() - connections_before, connections);
    QCOMPARE(camera.server().requests().last().body, QByteArray("<PTZData><pan>0</pan></PTZData>"));
    // An abandoned command must not leave the digest state such that the stop counts as a failed
    // login.
    QCOMPARE(camera.failed_login_count(), 0);
}

// Once a camera reports a locked account, requests to it are held back for a fixed time, whatever
// the password and whichever worker asks. A simulated clock moves through that time without
// waiting.
void tst_PtzJobWorker::locked_account_holds_the_camera_for_a_minute()
{
    // Milliseconds. Atomic because the worker threads read the clock while the test thread moves
    // it forward.
    std::atomic<qint64> now{5000000};
    CameraLogins::set_clock_for_tests([&now] { return now.load(); });
    // The clock refers to a local variable, so it has to be taken down even when a failed check
    // returns early. The rigs are declared later and destroyed earlier, so their threads have
    // ended by then.
    const auto restore = qScopeGuard([] { CameraLogins::set_clock_for_tests({}); });
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth::Digest;
    // A single failed login locks the account, so the first move is enough.
    options.lock_after = 1;
    FakeHanwhaCamera camera(options);
    FakeHanwhaCamera other(options);
    QVERIFY(camera.start());
    QVERIFY(other.start());
    const QString path = QStringLiteral("/stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All");
    const QString url = camera.server().url(path);
    const QString right = options.password;
    const int hold_s = int(CameraLogins::kLockHoldMs / 1000);
    // Builds the expected outcome. The French text says that the camera locked the account after
    // refused credentials and that no request will go out for the given number of seconds.
    auto locked = [](int seconds) {
        return QStringLiteral("error:Compte verrouillé par la caméra (identifiants refusés) : plus aucune "
                              "requête pendant %1 s")
            .arg(seconds);
    };
    auto last = [](const WorkerRig& r) { return r.outcomes.list.last().kind + QLatin1Char(':') + r.outcomes.list.last().text; };
    LogCapture log;
    WorkerRig rig;
    rig.get(url, "move", "admin", "nope", 1);
    QVERIFY(rig.wait_outcomes(1));
    QCOMPARE(last(rig), locked(hold_s));
    QCOMPARE(rig.outcomes.refusals, (QList<QPair<int, int>>{{1, 0}}));
    QVERIFY(camera.is_locked());
    QCOMPARE(camera.server().request_count(), 2);  // the challenge, the refused login
    // mid(6) removes the leading "error:", which belongs to the outcome and not to the logged
    // text.
    QCOMPARE(log.count(QStringLiteral("[ERROR] PTZ JOB WORKER :: ") + locked(hold_s).mid(6) + QStringLiteral(" :: ")
                       + CameraCertificates::camera_address(url)),
             1);

    // Half a minute later nothing goes to it, with the right password too,
    // from this worker or another driver's.
    now += CameraLogins::kLockHoldMs / 2;
    rig.get(url, "stop", "admin", right, 2);
    QVERIFY(rig.wait_outcomes(2));
    // The text counts down: with half of the hold gone, it names the half that remains.
    QCOMPARE(last(rig), locked(hold_s / 2));
    // A request held back is told as a refused login for its gesture too, although nothing was
    // sent.
    QCOMPARE(rig.outcomes.refusals.last(), (QPair<int, int>{2, 1}));
    // A second worker that has never met this camera gets the same answer, so the hold is kept
    // outside the workers.
    WorkerRig another;
    another.get(url, "stop", "admin", right, 1);
    QVERIFY(another.wait_outcomes(1));
    QCOMPARE(last(another), locked(hold_s / 2));
    // Still the challenge and the refused login from the start: neither of the two stops reached
    // the camera.
    QCOMPARE(camera.server().request_count(), 2);
    // Another camera (its own driver) is not held.
    WorkerRig elsewhere;
    elsewhere.get(other.server().url(path), "elsewhere", "admin", right, 1);
    QVERIFY(elsewhere.wait_outcomes(1));
    QCOMPARE(last(elsewhere), QStringLiteral("finished:OK\r\n"));

    // A minute after the lock it is tried again.
    now += CameraLogins::kLockHoldMs / 2;
    // The fake camera keeps a lock of its own that does not follow the simulated clock, so it is
    // lifted here. The two halves add up to exactly the full hold, at which point requests pass
    // again.
    camera.unlock();
    rig.get(url, "after", "admin", right, 3);
    QVERIFY(rig.wait_outcomes(3));
    QCOMPARE(last(rig), QStringLiteral("finished:OK\r\n"));
    QCOMPARE(camera.command_count(), 1);
}

void tst_PtzJobWorker::digest_is_never_downgraded_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<int>("first");  // what the camera asks for first
    // Whether the camera may receive Basic credentials once it asks for nothing else.
    QTest::addColumn<bool>("basic_sent");
    const int digest = int(FakeCamera::Auth::Digest);
    const int basic = int(FakeCamera::Auth::Basic);
    QTest::newRow("http, a digest camera turning Basic-only: no password in clear") << false << digest << false;
    QTest::newRow("https: Basic stays allowed") << true << digest << true;
    QTest::newRow("http, a Basic camera from its first exchange keeps working") << false << basic << true;
}

// Lets one worker log in, switches the camera to Basic, and sends from a second worker. Over plain
// http, an address that once used Digest must not get the password in a readable form; it works
// again as soon as it asks for Digest.
void tst_PtzJobWorker::digest_is_never_downgraded()
{
    QFETCH(bool, https);
    QFETCH(int, first);
    QFETCH(bool, basic_sent);
    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(first);
    if (https) {
        // This leaf is issued for the IP address by the test CA, so trusting that CA is enough and
        // no pin is needed.
        const TestCert& cert = TestCerts::instance().ip_leaf();
        options.certificate_chain = cert.chain_path;
        options.private_key = cert.key_path;
        PtzJobWorker::set_ca_file_for_tests(TestCerts::instance().ca().cert_path);
    }
    FakeHikCamera camera(options);
    QVERIFY(camera.start());
    const QString url = camera.server().url(kContinuous);
    auto move = [&](WorkerRig& rig, const QString& command) {
        rig.enqueue(1, url, command, "<PTZData/>", QString(), {}, options.user, options.password);
    };
    {
        // This rig ends with its block. What the next worker knows about the camera's first method
        // therefore comes from shared state, not from the worker that saw it.
        WorkerRig rig;
        move(rig, "first");
        QVERIFY(rig.wait_outcomes(1));
        QCOMPARE(rig.outcomes.list.at(0).status, 200);
    }
    // Later, and from another driver's worker: the camera (or whoever answers
    // at its address) asks for Basic only.
    camera.set_auth(FakeCamera::Auth::Basic);
    WorkerRig rig;
    move(rig, "second");
    QVERIFY(rig.wait_outcomes(1));
    const Outcomes::Outcome o = rig.outcomes.list.at(0);
    if (basic_sent) {
        QCOMPARE(o.kind + QString::number(o.status), QStringLiteral("finished200"));
    } else {
        // French for a camera that asks for Basic, with the password in clear, after Digest, so
        // the credentials were not sent.
        QCOMPARE(o.kind + QLatin1Char(':') + o.text,
                 QStringLiteral("error:La caméra demande Basic (mot de passe en clair) après Digest : identifiants "
                                "non envoyés"));
        QVERIFY(rig.outcomes.refusals.isEmpty());  // no login was tried
    }
    // Read from the recorded requests, so it shows what really went over the wire, whatever the
    // worker reported.
    QCOMPARE(authorization_schemes(camera.server().requests()).contains(QStringLiteral("Basic")), basic_sent);
    // Back to Digest: the next move goes.
    camera.set_auth(FakeCamera::Auth::Digest);
    move(rig, "third");
    QVERIFY(rig.wait_outcomes(2));
    QCOMPARE(rig.outcomes.list.at(1).kind + QString::number(rig.outcomes.list.at(1).status),
             QStringLiteral("finished200"));
    QCOMPARE(camera.commands().last().body, QByteArray("<PTZData/>"));
    // First, second and third command where Basic is allowed; without the second where it is not.
    QCOMPARE(camera.command_count(), basic_sent ? 3 : 2);
}

// Runs on a QCoreApplication: the threads, timers and sockets of these tests need an event loop
// but no display.
QTEST_GUILESS_MAIN(tst_PtzJobWorker)
#include "tst_PtzJobWorker.moc"
