#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

// The log handler's file, anti-flood window, size cut and masking.
class tst_Log : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineFormByKind_data();
    void lineFormByKind();
    void programLinesAreQuoted();
    void antiFloodWritesTwentyThenReports();
    void debugLineWhileWarningsWaitIsWrittenFirst();
    void jsWarningsNeverReachTheFile();
    void fileIsEmptiedPastTheLimit_data();
    void fileIsEmptiedPastTheLimit();
    void longLinesAreCutWithTheirLength_data();
    void longLinesAreCutWithTheirLength();
    void emptiedFileStartsWithTheNextLine_data();
    void emptiedFileStartsWithTheNextLine();
    void logFolderFollowsKioskUserPath_data();
    void logFolderFollowsKioskUserPath();
    void unopenableFileLeavesStderrOnly();
    void linesAfterTheApplicationKeepTheirStamp();
    void masking_data();
    void masking();
    void urlsForLogLines_data();
    void urlsForLogLines();

private:
    static void send(QtMsgType type, const char* category, const QString& text);
    QStringList file_lines() const;
    static QString strip_stamp(const QString& line);

    qint64 m_now_ns = 0;
};

namespace {
const QRegularExpression& stamp_re()
{
    static const QRegularExpression re(QStringLiteral(R"(^\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] )"));
    return re;
}
constexpr qint64 kSecond = 1000000000LL;
} // namespace

void tst_Log::initTestCase()
{
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.Ostrel")));
    Http_singleton::instance()->set_log_level(1);
    log_set_clock_for_tests([this] { return m_now_ns; });
}

void tst_Log::init()
{
    m_now_ns = 1000 * kSecond;
    log_reset_for_tests();
    QFile::remove(log_file_path());
}

void tst_Log::cleanup()
{
    qInstallMessageHandler(nullptr);
    log_reset_for_tests();
}

void tst_Log::send(QtMsgType type, const char* category, const QString& text)
{
    QMessageLogContext context(nullptr, 0, nullptr, category);
    log_message_handler(type, context, text);
}

QStringList tst_Log::file_lines() const
{
    QFile f(log_file_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QString tst_Log::strip_stamp(const QString& line)
{
    QString out = line;
    return out.remove(stamp_re());
}

void tst_Log::lineFormByKind_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("default") << QStringLiteral("{Debug} hello");
    QTest::newRow("warning default") << int(QtWarningMsg) << QByteArray("default") << QStringLiteral("{Warning} hello");
    QTest::newRow("warning no category") << int(QtWarningMsg) << QByteArray() << QStringLiteral("{Warning} hello");
    QTest::newRow("warning category") << int(QtWarningMsg) << QByteArray("qt.network.ssl")
                                      << QStringLiteral("{Warning} [qt.network.ssl] hello");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("default") << QStringLiteral("{Critical} hello");
    QTest::newRow("info has no tag") << int(QtInfoMsg) << QByteArray("default") << QStringLiteral("hello");
}

void tst_Log::lineFormByKind()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, expected);
    send(QtMsgType(type), category.isNull() ? nullptr : category.constData(), QStringLiteral("hello"));
    const QStringList lines = file_lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(stamp_re().match(lines.first()).hasMatch(), qPrintable(lines.first()));
    QCOMPARE(strip_stamp(lines.first()), expected);
}

void tst_Log::programLinesAreQuoted()
{
    qInstallMessageHandler(log_message_handler);
    log_message(QStringLiteral("[INFO] MAIN :: Quit"));
    log_message(QStringLiteral("say \"hi\" \\ tab\there"));
    log_message_utf8("[INFO] Écran :: ok");
    Http_singleton::instance()->set_log_level(0);
    log_message(QStringLiteral("dropped at level 0"));
    Http_singleton::instance()->set_log_level(1);
    const QStringList lines = file_lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(strip_stamp(lines.at(0)), QStringLiteral("{Debug} \"[INFO] MAIN :: Quit\""));
    QCOMPARE(strip_stamp(lines.at(1)), QStringLiteral("{Debug} \"say \\\"hi\\\" \\\\ tab\\there\""));
    QCOMPARE(strip_stamp(lines.at(2)), QStringLiteral("{Debug} \"[INFO] Écran :: ok\""));
}

void tst_Log::antiFloodWritesTwentyThenReports()
{
    for (int i = 0; i < 25; ++i)
        send(QtWarningMsg, "default", QStringLiteral("flood %1").arg(i));
    QStringList lines = file_lines();
    QCOMPARE(lines.size(), 20);
    QCOMPARE(strip_stamp(lines.last()), QStringLiteral("{Warning} flood 19"));

    m_now_ns += 60 * kSecond;  // the window has run out
    send(QtWarningMsg, "default", QStringLiteral("next window"));
    lines = file_lines();
    QCOMPARE(lines.size(), 22);
    QVERIFY(stamp_re().match(lines.at(20)).hasMatch());
    QCOMPARE(strip_stamp(lines.at(20)),
             QStringLiteral("{Warning} [zelog] 5 warnings Qt non écrits dans le fichier (anti-flood : 20 max / 60 s)"));
    QCOMPARE(strip_stamp(lines.at(21)), QStringLiteral("{Warning} next window"));
}

void tst_Log::debugLineWhileWarningsWaitIsWrittenFirst()
{
    for (int i = 0; i < 25; ++i)
        send(QtWarningMsg, "default", QStringLiteral("w%1").arg(i));
    m_now_ns += 10 * kSecond;
    send(QtDebugMsg, "default", QStringLiteral("debug while waiting"));
    QStringList lines = file_lines();
    QCOMPARE(lines.size(), 21);
    QCOMPARE(strip_stamp(lines.last()), QStringLiteral("{Debug} debug while waiting"));

    m_now_ns += 60 * kSecond;
    send(QtDebugMsg, "default", QStringLiteral("after the window"));
    lines = file_lines();
    QCOMPARE(lines.size(), 23);
    QCOMPARE(strip_stamp(lines.at(21)),
             QStringLiteral("{Warning} [zelog] 5 warnings Qt non écrits dans le fichier (anti-flood : 20 max / 60 s)"));
    QCOMPARE(strip_stamp(lines.at(22)), QStringLiteral("{Debug} after the window"));
}

void tst_Log::jsWarningsNeverReachTheFile()
{
    for (int i = 0; i < 30; ++i)
        send(QtWarningMsg, "js", QStringLiteral("page script %1").arg(i));
    for (int i = 0; i < 20; ++i)
        send(QtWarningMsg, "default", QStringLiteral("qt %1").arg(i));
    m_now_ns += 61 * kSecond;
    send(QtDebugMsg, "default", QStringLiteral("end"));
    const QStringList lines = file_lines();
    QCOMPARE(lines.size(), 21);  // no js line, no report: the js ones did not count
    for (const QString& l : lines)
        QVERIFY2(!l.contains(QLatin1String("page script")), qPrintable(l));
}

void tst_Log::fileIsEmptiedPastTheLimit_data()
{
    QTest::addColumn<qint64>("before");   // byte count once the first line is in
    QTest::addColumn<int>("lineBytes");   // the next line, without its end
    QTest::addColumn<bool>("emptied");
    QTest::newRow("past the limit") << qint64(14999990) << 20 << true;
    QTest::newRow("exactly the limit") << qint64(14999979) << 20 << false;
    QTest::newRow("far below") << qint64(1000) << 20 << false;
}

void tst_Log::fileIsEmptiedPastTheLimit()
{
    QFETCH(qint64, before);
    QFETCH(int, lineBytes);
    QFETCH(bool, emptied);

    // The first line has a fixed length: stamp, "{Debug} " and the text.
    const QString first = QStringLiteral("first");
    const qint64 first_bytes = 1 + 23 + 2 + 8 + first.size() + 1;
    {
        QFile f(log_file_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(before - first_bytes, 'x')) == before - first_bytes);
    }
    send(QtDebugMsg, "default", first);
    QCOMPARE(QFileInfo(log_file_path()).size(), before);

    write_log_line(QByteArray(lineBytes, 'y'));
    if (emptied) {
        // The line that passes the limit starts the new file.
        QCOMPARE(QFileInfo(log_file_path()).size(), qint64(lineBytes + 1));
        send(QtDebugMsg, "default", QStringLiteral("new file"));
        const QStringList lines = file_lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QString(lineBytes, QLatin1Char('y')));
        QCOMPARE(strip_stamp(lines.last()), QStringLiteral("{Debug} new file"));
    } else {
        QCOMPARE(QFileInfo(log_file_path()).size(), before + lineBytes + 1);
    }
}

void tst_Log::longLinesAreCutWithTheirLength_data()
{
    QTest::addColumn<QString>("kind");     // "program" (log_message) or "warning" (a Qt message), maybe with a secret
    QTest::addColumn<int>("chars");
    QTest::addColumn<bool>("cut");
    QTest::newRow("a 20 MB program line") << "program" << 20000000 << true;
    QTest::newRow("a 20 MB Qt warning") << "warning" << 20000000 << true;
    QTest::newRow("a program line at the bound") << "program" << int(kMaxLogLineChars) << false;
    QTest::newRow("a secret across the cut of a program line") << "program secret" << int(kMaxLogLineChars) + 100
                                                               << true;
    QTest::newRow("a secret across the cut of a Qt warning") << "warning secret" << int(kMaxLogMessageChars) + 100
                                                             << true;
}

void tst_Log::longLinesAreCutWithTheirLength()
{
    QFETCH(QString, kind);
    QFETCH(int, chars);
    QFETCH(bool, cut);
    qInstallMessageHandler(log_message_handler);
    log_message(QStringLiteral("earlier line"));
    QString text(chars, QLatin1Char('a'));
    if (kind.endsWith(QLatin1String("secret"))) {
        const QString pair = QStringLiteral("\"password\":\"Zq81vTTsecret\"");
        const qsizetype bound = kind.startsWith(QLatin1String("warning")) ? kMaxLogMessageChars : kMaxLogLineChars;
        text.replace(bound - 20, pair.size(), pair);  // across the cut
    }
    if (kind.startsWith(QLatin1String("warning")))
        send(QtWarningMsg, "default", text);
    else
        log_message(text);
    log_message(QStringLiteral("later line"));

    const QStringList lines = file_lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(strip_stamp(lines.at(0)), QStringLiteral("{Debug} \"earlier line\""));
    QCOMPARE(strip_stamp(lines.at(2)), QStringLiteral("{Debug} \"later line\""));
    const QString line = lines.at(1);
    QCOMPARE(line.contains(QStringLiteral(" … [%1 caractères]").arg(chars)), cut);
    QVERIFY(line.size() < (cut ? 8 * kMaxLogLineChars + 100 : chars + 100));
    if (!cut)
        QVERIFY(line.contains(text));
    QVERIFY(!line.contains(QLatin1String("Zq81vT")));
}

void tst_Log::emptiedFileStartsWithTheNextLine_data()
{
    QTest::addColumn<bool>("openedBefore");  // a line was written through the handler first
    QTest::addColumn<bool>("kiosk");         // the log lies in the kiosk user folder
    QTest::newRow("open log") << true << false;
    QTest::newRow("log not yet opened") << false << false;
    QTest::newRow("kiosk user path") << true << true;
}

void tst_Log::emptiedFileStartsWithTheNextLine()
{
    QFETCH(bool, openedBefore);
    QFETCH(bool, kiosk);
    Http_singleton* hs = Http_singleton::instance();
    const QString user = QDir::tempPath() + QStringLiteral("/kiosk-empty");
    QVERIFY(QDir().mkpath(user));
    if (kiosk) {
        hs->set_user_path(user);
        hs->set_kiosk(true);
    }
    const QString path = log_file_path();
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old line one\nold line two\n");
    }
    if (openedBefore)
        send(QtDebugMsg, "default", QStringLiteral("before"));
    // Most of the byte count goes with the emptying: the size cut starts from zero.
    write_log_line(QByteArray(4000, 'x'));
    const bool emptied = log_empty_file();
    hs->set_kiosk(false);
    hs->set_user_path(QString());
    QVERIFY(emptied);
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    QVERIFY(QFileInfo(path).isFile());

    send(QtDebugMsg, "default", QStringLiteral("after"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY2(stamp_re().match(QString::fromUtf8(bytes)).capturedStart() == 0, bytes.constData());
    QVERIFY(bytes.endsWith("] {Debug} after\n"));
    QCOMPARE(bytes.count('\n'), 1);
    QVERIFY(!bytes.contains('\0'));

    // The byte count restarted: a line that fits under the limit from zero is kept.
    write_log_line(QByteArray(14999900, 'z'));
    QVERIFY(QFileInfo(path).size() > 14999900);
}

void tst_Log::logFolderFollowsKioskUserPath_data()
{
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<QString>("user");  // "@": a folder of the temporary folder
    QTest::addColumn<bool>("inUserPath");
    QTest::newRow("kiosk with user path") << true << "@" << true;
    QTest::newRow("user path without kiosk is ignored") << false << "@" << false;
    QTest::newRow("kiosk with an empty user path: the data folder") << true << "" << false;
}

void tst_Log::logFolderFollowsKioskUserPath()
{
    QFETCH(bool, kiosk);
    QFETCH(QString, user);
    QFETCH(bool, inUserPath);
    Http_singleton* hs = Http_singleton::instance();
    if (user == QLatin1String("@")) {
        user = QDir::tempPath() + QStringLiteral("/kiosk-user");
        QVERIFY(QDir().mkpath(user));
    }
    hs->set_user_path(user);
    hs->set_kiosk(kiosk);
    log_reset_for_tests();
    const QString expected = inUserPath ? user + QStringLiteral("/zelogfile.log")
                                        : QDir::homePath() + QStringLiteral("/.Ostrel/zelogfile.log");
    QCOMPARE(log_file_path(), expected);
    send(QtDebugMsg, "default", QStringLiteral("where am I"));
    hs->set_kiosk(false);
    hs->set_user_path(QString());
    QFile f(expected);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("where am I"));
}

namespace {
// What the code under test writes on stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QStringList lines()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};
} // namespace

void tst_Log::unopenableFileLeavesStderrOnly()
{
    Http_singleton* hs = Http_singleton::instance();
    const QString folder = QDir::tempPath() + QStringLiteral("/no/such/folder");
    hs->set_user_path(folder);
    hs->set_kiosk(true);
    log_reset_for_tests();
    StderrCapture capture;
    send(QtDebugMsg, "default", QStringLiteral("nowhere"));
    send(QtDebugMsg, "default", QStringLiteral("still nowhere"));
    hs->set_kiosk(false);
    hs->set_user_path(QString());
    // Not retried in the run: once the folder exists, still nothing.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/zelogfile.log")));
    // Said once, with the path and the reason, in the log's own line form.
    const QStringList err = capture.lines();
    QCOMPARE(err.size(), 3);
    const QString said = QStringLiteral("{Warning} [zelog] fichier journal impossible à ouvrir : ") + folder
        + QStringLiteral("/zelogfile.log (");
    QStringList warnings;
    for (const QString& line : err) {
        QVERIFY2(stamp_re().match(line).hasMatch(), qPrintable(line));
        if (line.contains(said))
            warnings << line;
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY(!warnings.first().endsWith(QLatin1String("()")));
    QVERIFY(err.last().endsWith(QLatin1String("{Debug} still nowhere")));
}

namespace {
constexpr char kLateChild[] = "OSTREL_LOG_LATE_LINES_CHILD";

struct LateLogger {
    ~LateLogger() { log_message(QStringLiteral("[INFO] Test :: static destructor")); }
};

// A program's end in small: the application object goes, then main returns
// and static destructors run; each still logs.
int late_lines_child(int argc, char** argv)
{
    static LateLogger late;
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.Ostrel"));
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(log_message_handler);
    {
        QCoreApplication app(argc, argv);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
        log_message(QStringLiteral("[INFO] MAIN :: Quit"));
    }
    log_message(QStringLiteral("[INFO] Test :: after the application object :: https://srv/x?key=abcdef"));
    qWarning("a late Qt warning");
    return 0;
}
} // namespace

void tst_Log::linesAfterTheApplicationKeepTheirStamp()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kLateChild), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QFile f(home.path() + QStringLiteral("/.Ostrel/zelogfile.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList file = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList err =
        QString::fromUtf8(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QStringList& lines : {file, err}) {
        QCOMPARE(lines.size(), 4);
        for (const QString& line : lines)
            QVERIFY2(stamp_re().match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines.at(0).endsWith(QLatin1String("\"[INFO] MAIN :: Quit\"")));
        // The masking rules are still there too.
        QVERIFY2(lines.at(1).endsWith(QLatin1String("after the application object :: https://srv/x?key=***\"")),
                 qPrintable(lines.at(1)));
        QVERIFY(lines.at(2).endsWith(QLatin1String("{Warning} a late Qt warning")));
        QVERIFY(lines.at(3).endsWith(QLatin1String("\"[INFO] Test :: static destructor\"")));
    }
}

void tst_Log::masking_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("query key then further parameter")
        << QStringLiteral("GET /index.php?key=a1b2c3d4&page=2 done")
        << QStringLiteral("GET /index.php?key=***&page=2 done");
    QTest::newRow("json user_password")
        << QStringLiteral(R"({"user_login":"bob","user_password":"S3cr3t!"})")
        << QStringLiteral(R"({"user_login":"bob","user_password":"***"})");
    QTest::newRow("escaped json token")
        << QStringLiteral(R"(msg {\"auth_token\":\"abc.def\"})")
        << QStringLiteral(R"(msg {"auth_token":"***"})");
    QTest::newRow("phpsessid in query")
        << QStringLiteral("redirect ?PHPSESSID=0123456789abcdef&REDIRECTION=L2E=")
        << QStringLiteral("redirect ?PHPSESSID=***&REDIRECTION=L2E=");
    QTest::newRow("session id as text")
        << QStringLiteral("session id: ABCDEFGHIJKLMNOP ready")
        << QStringLiteral("session id: *** ready");
    QTest::newRow("short session id kept")
        << QStringLiteral("session id: ABC12")
        << QStringLiteral("session id: ABC12");
    QTest::newRow("user key")
        << QStringLiteral("userkey = 0123456789ABCDEFabcdef")
        << QStringLiteral("userkey = ***");
    QTest::newRow("password parameter in url")
        << QStringLiteral("https://srv/cgi-bin/x?zectrl=1&password=hunter2")
        << QStringLiteral("https://srv/cgi-bin/x?zectrl=1&password=***");
    QTest::newRow("credentials in an address")
        << QStringLiteral("open https://admin:hunter2@10.0.0.5:443/path")
        << QStringLiteral("open https://***@10.0.0.5:443/path");
    QTest::newRow("case-insensitive trigger")
        << QStringLiteral("/x?TOKEN=zzz")
        << QStringLiteral("/x?TOKEN=***");
    QTest::newRow("no trigger word is unchanged")
        << QStringLiteral("credit card 4111111111111111 for bob")
        << QStringLiteral("credit card 4111111111111111 for bob");
}

void tst_Log::masking()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(mask_secrets(input), expected);

    // The same line through the handler reaches the file masked.
    send(QtDebugMsg, "default", input);
    const QStringList lines = file_lines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(strip_stamp(lines.first()), QStringLiteral("{Debug} ") + expected);
}

void tst_Log::urlsForLogLines_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("user info dropped") << QStringLiteral("https://admin:pw@srv:8443/a?b=1")
                                       << QStringLiteral("https://srv:8443/a?b=1");
    QTest::newRow("secret values starred") << QStringLiteral("https://srv/index.php?key=abc&x=1&token=t")
                                           << QStringLiteral("https://srv/index.php?key=***&x=1&token=***");
    QTest::newRow("plain address kept") << QStringLiteral("http://127.0.0.1:8080/bin/zeservercheck.php")
                                        << QStringLiteral("http://127.0.0.1:8080/bin/zeservercheck.php");
}

void tst_Log::urlsForLogLines()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(log_url(url), expected);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kLateChild))
        return late_lines_child(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Log test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_Log.moc"
