/*
 * Builds encrypted configuration files with the openssl command, places them in the candidate
 * locations and checks what ExternalConfiguration makes of them. Constructing the object does the
 * search and the reading, so every test prepares files, external path and flag first and inspects
 * servers, flag and log afterwards. The external path and the USB-only flag live in the
 * Http_singleton shared by all tests, which is why init() sets both again each time. Captured log
 * lines show which steps ran and that no clear text was printed.
 */
#include "app/ExternalConfiguration.h"
#include "app/ExternalServer.h"
#include "app/ExternalServerList.h"
#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/Startup.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The encrypted external configuration: where it is looked for, what is
// read from it, and that its clear text never reaches the log.
class tst_ExternalConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listMadeWithOpensslGivesTheImportAddress();
    void searchOrder_data();
    void searchOrder();
    void content_data();
    void content();
    void unreadableFileLeavesEverythingAsItWas_data();
    void unreadableFileLeavesEverythingAsItWas();
    void serverListHasItsOwnCopy();
    void noExternalPathMeansTheWorkingDirectory();

private:
    // Static because Qt's message handler is a plain function pointer and has no object to work
    // on.
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(LogCapture::unquote(msg)); }
    // Encrypts clear text with the openssl command in the plain key form.
    static bool encrypt_with_openssl(const QByteArray& clear, const QString& out);
    static QStringList names(const QList<ExternalServer*>& servers);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_external;  // the external path, ending in "/"
    QString m_work;      // the working directory
    QString m_home_file; // in the data folder
    QString m_previous_cwd;
};

QStringList tst_ExternalConfiguration::s_log;

namespace {
// Creates the parent folders as well. The result of mkpath is not looked at, since a missing
// folder makes open() fail anyway.
bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A list with one server whose address and port are the same each time, so the name alone tells
// which file was read.
QByteArray list_named(const QString& name)
{
    return QStringLiteral(R"({"zeserverlist":[{"name":"%1","address":"10.9.9.9","port":"443"}]})").arg(name).toUtf8();
}
} // namespace

bool tst_ExternalConfiguration::encrypt_with_openssl(const QByteArray& clear, const QString& out)
{
    // openssl takes hexadecimal, so the first 32 characters of the key text become 64 digits and
    // the first 16 of the IV text become 32.
    const QByteArray key = secret_value(Secret::FileKeyText).toLatin1().left(32).toHex();
    const QByteArray iv = secret_value(Secret::FileIvText).toLatin1().left(16).toHex();
    QDir().mkpath(QFileInfo(out).absolutePath());
    QProcess p;
    p.start(QStringLiteral("openssl"), {"enc", "-aes-256-cbc", "-nosalt", "-K", QString::fromLatin1(key), "-iv",
                                        QString::fromLatin1(iv), "-out", out});
    if (!p.waitForStarted())
        return false;
    p.write(clear);
    // No -in argument is given, so openssl reads standard input until it ends. Without closing the
    // channel it would wait for more and waitForFinished() would time out.
    p.closeWriteChannel();
    // Even empty clear text gives one 16-byte block of padding, so an output of zero bytes means
    // that encryption failed.
    return p.waitForFinished() && p.exitCode() == 0 && QFileInfo(out).size() > 0;
}

// Flattens each server to name|address|port so that whole lists compare in one step. Empty fields
// keep their bars: a server without any values reads "||".
QStringList tst_ExternalConfiguration::names(const QList<ExternalServer*>& servers)
{
    QStringList out;
    for (const ExternalServer* s : servers)
        out.append(s->get_name() + '|' + s->get_address() + '|' + s->get_port());
    return out;
}

void tst_ExternalConfiguration::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    m_previous_cwd = QDir::currentPath();
}

// Gives each test row a fresh tree with a site folder path and a working directory. The site
// folder itself is only created when a test puts something there, and its path must keep the final
// slash because the tests append "external/..." directly.
void tst_ExternalConfiguration::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_external = m_root->path() + QStringLiteral("/site/");
    m_work = m_root->path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(QDir::setCurrent(m_work));
    // This file lies under the home directory and not in the temporary tree, so it is removed by
    // hand, here and in cleanup(); a leftover would be found by the search.
    m_home_file = QDir::homePath() + QStringLiteral("/.Ostrel/zeconfiguration.bin");
    QFile::remove(m_home_file);
    Http_singleton::instance()->set_external_path(m_external);
    Http_singleton::instance()->set_display_only_usb_device(false);
    // Cleared after the setters above and before the handler goes in, so the log holds only what
    // the test itself causes.
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_ExternalConfiguration::cleanup()
{
    qInstallMessageHandler(nullptr);
    // Leave the working directory before m_root deletes it: some platforms refuse to remove a
    // current directory, and later code would run in one that no longer exists.
    QDir::setCurrent(m_previous_cwd);
    Http_singleton::instance()->set_external_path(QString(""));
    QFile::remove(m_home_file);
    m_root.reset();
}

void tst_ExternalConfiguration::listMadeWithOpensslGivesTheImportAddress()
{
    const QByteArray clear = R"({"zeconfiguration":[{"display_only_usb_device_in_transmission":true}],
        "zeserverlist":[{"name":"Import Nord","address":"10.1.2.3","port":"8443"},
                        {"name":"Import Sud","address":"10.1.2.4","port":"9443"}]})";
    QVERIFY(encrypt_with_openssl(clear, m_external + QStringLiteral("external/zeconfiguration.bin")));
    ExternalConfiguration conf;
    QCOMPARE(names(conf.get_servers()), (QStringList{"Import Nord|10.1.2.3|8443", "Import Sud|10.1.2.4|9443"}));
    // The first server supplies the address, port included; the second one has no influence on it.
    QCOMPARE(import_url_for(conf.get_servers()), QStringLiteral("https://10.1.2.3:8443/importation"));
    QCOMPARE(Http_singleton::instance()->get_display_only_usb_device(), true);

    // Each option and each server in its own line; the decrypted file is not logged whole.
    const QString prefix = QStringLiteral("[INFO] External Configuration :: get configuration array :: ");
    QVERIFY(s_log.contains(prefix + QStringLiteral("is display_only_usb_device_in_transmission_active active :: 1")));
    QVERIFY(s_log.contains(prefix + QStringLiteral("server :: Import Nord // 10.1.2.3:8443")));
    QVERIFY(s_log.contains(prefix + QStringLiteral("server :: Import Sud // 10.1.2.4:9443")));
    QVERIFY(s_log.contains(prefix + QStringLiteral("servers :: 2")));
    for (const QString& line : s_log)
        QVERIFY2(!line.contains(QLatin1String("zeserverlist")), qPrintable(line));
}

// Each row leaves the lower-ranked files in place where it can, so "external first" shows that the
// external file wins over two others and not that it was the only one.
void tst_ExternalConfiguration::searchOrder_data()
{
    QTest::addColumn<QString>("external");  // "file", "folder" or ""
    QTest::addColumn<bool>("dataFolder");
    QTest::addColumn<bool>("workingDir");
    QTest::addColumn<QString>("read");      // the name of the server read, empty: none
    QTest::newRow("external first") << "file" << true << true << "from external";
    QTest::newRow("then the data folder") << "" << true << true << "from data folder";
    QTest::newRow("then the working directory") << "" << false << true << "from working directory";
    QTest::newRow("a folder stops the search") << "folder" << true << true << "";
    QTest::newRow("nowhere") << "" << false << false << "";
}

// Creates the files that a row asks for, each holding a server named after its place, and reads
// back the name to see which was chosen.
void tst_ExternalConfiguration::searchOrder()
{
    QFETCH(QString, external);
    QFETCH(bool, dataFolder);
    QFETCH(bool, workingDir);
    QFETCH(QString, read);
    const QString ext_file = m_external + QStringLiteral("external/zeconfiguration.bin");
    if (external == QLatin1String("file"))
        QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("from external")), ext_file));
    // A folder with the name of the file counts as found: the search ends there, no server is
    // read, and the files further down the order are not tried.
    if (external == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(ext_file));
    if (dataFolder)
        QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("from data folder")), m_home_file));
    if (workingDir)
        QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("from working directory")),
                                     m_work + QStringLiteral("/zeconfiguration.bin")));
    // A stray "external/" in the working directory is not the site's folder.
    QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("stray")), m_work + QStringLiteral("/external/zeconfiguration.bin")));

    ExternalConfiguration conf;
    QStringList got;
    for (const ExternalServer* s : conf.get_servers())
        got.append(s->get_name());
    QCOMPARE(got, read.isEmpty() ? QStringList{} : QStringList{read});
    QVERIFY(s_log.contains(QStringLiteral("[INFO] External Configuration :: search and get configuration file")));
    // The "no configuration file detected" line must appear exactly when nothing was placed. The
    // comparison works both ways, so it also fails if the line shows up after a folder was found.
    const bool none = external.isEmpty() && !dataFolder && !workingDir;
    QCOMPARE(s_log.contains(QStringLiteral(
                 "[INFO] External Configuration :: search and get configuration file :: no configuration file detected")),
             none);
    if (external == QLatin1String("folder"))
        QCOMPARE(conf.search_and_get_configuration_file().isDir(), true);
}

// Rows for which the flag must change start from the opposite value, so a reader that left it
// alone would be noticed. The two "option" rows start with true and end with false; rows without
// options, or with text that is no JSON object, must keep true.
void tst_ExternalConfiguration::content_data()
{
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<bool>("flagBefore");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<bool>("flagAfter");
    QTest::addColumn<QString>("importUrl");
    QTest::addColumn<QStringList>("flagLines");  // what each option's line says, in order

    // Options apply in order and a missing key counts as false: the first entry logs 1, the empty
    // second one logs 0, and the flag ends up false.
    QTest::newRow("last option decides") << QByteArray(R"({"zeconfiguration":[{"display_only_usb_device_in_transmission":true},{}]})")
                                         << true << QStringList{} << false << "" << QStringList{"1", "0"};
    QTest::newRow("flag as text is false") << QByteArray(R"({"zeconfiguration":[{"display_only_usb_device_in_transmission":"true"}]})")
                                           << true << QStringList{} << false << "" << QStringList{"0"};
    QTest::newRow("no options keep the flag") << QByteArray(R"({"zeserverlist":[]})") << true << QStringList{} << true << "" << QStringList{};
    // Only JSON strings are taken over. The number 443 leaves the port empty, the server stays in
    // the list, and without a port there is no import address.
    QTest::newRow("port as a number") << QByteArray(R"({"zeserverlist":[{"name":"N","address":"10.0.0.1","port":443}]})")
                                      << false << QStringList{"N|10.0.0.1|"} << false << "" << QStringList{};
    QTest::newRow("other types read empty") << QByteArray(R"({"zeserverlist":[{"name":5,"address":["a"],"port":"1"},{}]})")
                                            << false << QStringList{"||1", "||"} << false << "" << QStringList{};
    // The second server is complete, yet the import address stays empty: the first entry decides
    // alone and there is no fallback to the next.
    QTest::newRow("order kept, first decides") << QByteArray(R"({"zeserverlist":[{"name":"A","address":"a.site","port":""},
                                                                {"name":"B","address":"b.site","port":"443"}]})")
                                               << false << QStringList{"A|a.site|", "B|b.site|443"} << false << "" << QStringList{};
    QTest::newRow("not JSON") << QByteArray("servers: a, b") << true << QStringList{} << true << "" << QStringList{};
    QTest::newRow("JSON array") << QByteArray(R"([{"name":"A"}])") << true << QStringList{} << true << "" << QStringList{};
    QTest::newRow("usable first server") << QByteArray(R"({"zeserverlist":[{"name":"A","address":"a.site","port":"8443"}]})")
                                         << false << QStringList{"A|a.site|8443"} << false
                                         << "https://a.site:8443/importation" << QStringList{};
}

void tst_ExternalConfiguration::content()
{
    QFETCH(QByteArray, clear);
    QFETCH(bool, flagBefore);
    QFETCH(QStringList, servers);
    QFETCH(bool, flagAfter);
    QFETCH(QString, importUrl);
    QFETCH(QStringList, flagLines);
    QVERIFY(encrypt_with_openssl(clear, m_external + QStringLiteral("external/zeconfiguration.bin")));
    // Has to come before the object is constructed, because construction is what may change the
    // flag.
    Http_singleton::instance()->set_display_only_usb_device(flagBefore);
    ExternalConfiguration conf;
    const QString flag_line = QStringLiteral(
        "[INFO] External Configuration :: get configuration array :: is display_only_usb_device_in_transmission_active "
        "active :: ");
    QStringList said;
    for (const QString& line : s_log) {
        // Keeps only what follows the fixed text, so a line ending in "active :: 1" adds "1".
        // Collecting in order lets the comparison check the sequence as well as the values.
        if (line.startsWith(flag_line))
            said << line.mid(flag_line.size());
    }
    QCOMPARE(said, flagLines);
    QCOMPARE(names(conf.get_servers()), servers);
    QCOMPARE(Http_singleton::instance()->get_display_only_usb_device(), flagAfter);
    QCOMPARE(import_url_for(conf.get_servers()), importUrl);
    // The first 12 characters stand for the whole clear text, for example {"zeserverli, so a line
    // that prints the file from its start is caught.
    for (const QString& line : s_log)
        QVERIFY2(!line.contains(QString::fromUtf8(clear.left(12))), qPrintable(line));
}

void tst_ExternalConfiguration::unreadableFileLeavesEverythingAsItWas_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not encrypted") << "plain";
    QTest::newRow("empty clear text") << "empty";
    QTest::newRow("empty file") << "zero";
}

// Three kinds of file that yield no clear text have to end alike: no servers, the flag untouched
// and one warning text. Empty clear text decrypts properly, yet it is handled like a file that
// cannot be decrypted.
void tst_ExternalConfiguration::unreadableFileLeavesEverythingAsItWas()
{
    QFETCH(QString, kind);
    const QString path = m_external + QStringLiteral("external/zeconfiguration.bin");
    if (kind == QLatin1String("plain"))
        QVERIFY(write_file(path, list_named(QStringLiteral("clear")).leftJustified(64, ' ')));
    else if (kind == QLatin1String("empty"))
        QVERIFY(encrypt_with_openssl(QByteArray(), path));
    else
        QVERIFY(write_file(path, QByteArray()));
    // init() set this to false; starting from true makes an unwanted reset visible.
    Http_singleton::instance()->set_display_only_usb_device(true);
    ExternalConfiguration conf;
    QVERIFY(conf.get_servers().isEmpty());
    QCOMPARE(Http_singleton::instance()->get_display_only_usb_device(), true);
    QVERIFY(s_log.contains(
        QStringLiteral("[WARN] External Configuration :: get configuration array :: decrypted values empty :: ")));
    // The path is logged even though nothing could be read, which tells the reader of a log which
    // file was the bad one.
    QVERIFY(s_log.contains(QStringLiteral("[INFO] External Configuration :: get configuration array ") + path));
}

// Overwrites the file between two constructions. startup is first asked for its servers after the
// overwrite and still gives "first read", so reading happens during construction and the result is
// kept, not fetched again on demand.
void tst_ExternalConfiguration::serverListHasItsOwnCopy()
{
    const QString path = m_external + QStringLiteral("external/zeconfiguration.bin");
    QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("first read")), path));
    ExternalConfiguration startup;
    // The import tool's list reads the file again, as it is now.
    QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("second read")), path));
    ExternalServerList list;
    QCOMPARE(names(startup.get_servers()), QStringList{"first read|10.9.9.9|443"});
    QCOMPARE(names(list.get_servers()), QStringList{"second read|10.9.9.9|443"});
    QVERIFY(!list.get_plain_list().has_value());
}

// With an empty external path, "external/zeconfiguration.bin" becomes a relative path and resolves
// against the working directory. The same file that is ignored as a stray in searchOrder() is
// therefore the right one here, and the file in the site folder must not be read.
void tst_ExternalConfiguration::noExternalPathMeansTheWorkingDirectory()
{
    Http_singleton::instance()->set_external_path(QString(""));
    QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("here")), m_work + QStringLiteral("/external/zeconfiguration.bin")));
    QVERIFY(encrypt_with_openssl(list_named(QStringLiteral("site")), m_external + QStringLiteral("external/zeconfiguration.bin")));
    ExternalConfiguration conf;
    QCOMPARE(names(conf.get_servers()), QStringList{"here|10.9.9.9|443"});
}

// Provides a QCoreApplication without any GUI, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ExternalConfiguration)
#include "tst_ExternalConfiguration.moc"
