#include "WebFixture.h"

#include "downloads/DownloadFixtures.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadManager.h"
#include "downloads/SqueezeLabel.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAtomicInt>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <memory>

using namespace web_fixture;
using namespace download_fixtures;

namespace {
QByteArray body_of(const QByteArray& name, int bytes)
{
    QByteArray b;
    while (b.size() < bytes)
        b.append(name + " web file " + QByteArray::number(b.size()) + '\n');
    b.resize(bytes);
    return b;
}
} // namespace

// Files a server page offers as attachments: asked where to save, taken over
// by the web engine two at a time, or fetched again by the client when the
// address is a server download.
class tst_WebDownloads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void webEngineRowsTwoAtATime();
    void serverDownloadsAreFetchedAgain_data();
    void serverDownloadsAreFetchedAgain();
    void cancelledSaveStartsNothing();

private:
    // An attachment whose body waits for its flag after the first bytes.
    void attach(const QString& path, const QByteArray& body, std::shared_ptr<QAtomicInt> flag = nullptr);
    void click(const QString& id);
    QList<DownloadItem*> new_rows() const { return manager()->items().mid(rows_before); }
    static DownloadManager* manager() { return BrowserApplication::download_manager(); }
    QString path(const QString& name) const { return dir->path() + QLatin1Char('/') + name; }

    FixtureServer server;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
    std::unique_ptr<QTemporaryDir> dir;
    int rows_before = 0;
};

void tst_WebDownloads::initTestCase()
{
    reset_state();
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"wd000001","user_login":"op"})");
    home.body = QStringLiteral(
        "<a id='a' href='/files/a.bin'>a</a> <a id='b' href='/files/b.bin'>b</a> <a id='c' href='/files/c.bin'>c</a> "
        "<a id='z' href='/cgi-bin/zeapictrl?zectrl=zedownload&amp;file=z'>z</a> "
        "<a id='e' href='/cgi-bin/zeapictrl?zectrl=zedownload&amp;file=e'>e</a>");
    server.route("GET", "/index.php", home.reply());
    QVERIFY(server.start());
    view = open_home(window, server);
    QVERIFY(view);
}

void tst_WebDownloads::cleanupTestCase()
{
    manager()->cleanup();
    window.reset();
    stop_capture();
}

void tst_WebDownloads::init()
{
    dir = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/web-XXXXXX"));
    rows_before = int(manager()->items().size());
    server.clear_requests();
}

void tst_WebDownloads::cleanup()
{
    for (DownloadItem* row : new_rows())
        if (row->is_running())
            row->stop();
    QTRY_COMPARE_WITH_TIMEOUT(manager()->running_row_count(), 0, 20000);
    manager()->cleanup();
}

void tst_WebDownloads::attach(const QString& path, const QByteArray& body, std::shared_ptr<QAtomicInt> flag)
{
    const QByteArray name = path.section(QLatin1Char('/'), -1).toLatin1();
    FixtureReply r = FixtureReply::streaming(
        [flag, body](StreamWriter& w) {
            if (!w.write(body.left(200)))
                return;
            while (flag && w.is_open() && !flag->loadAcquire())
                w.sleep_ms(10);
            w.write(body.mid(200));
        },
        "application/octet-stream", FixtureReply::Framing::ContentLength);
    r.announced_length = body.size();
    if (body.isEmpty())
        r = FixtureReply::text(QByteArray(), 200, "application/octet-stream");
    r.with_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    server.route("GET", path, r);
}

void tst_WebDownloads::click(const QString& id)
{
    view->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click();").arg(id));
}

void tst_WebDownloads::webEngineRowsTwoAtATime()
{
    QHash<QString, std::shared_ptr<QAtomicInt>> flags;
    QHash<QString, QByteArray> bodies;
    ScriptedPrompt prompt;
    for (const QString id : {"a", "b", "c"}) {
        flags.insert(id, std::make_shared<QAtomicInt>(0));
        bodies.insert(id, body_of(id.toLatin1(), 300000));
        attach(QStringLiteral("/files/") + id + QStringLiteral(".bin"), bodies.value(id), flags.value(id));
        prompt.answer_file(path(QStringLiteral("saved-") + id + QStringLiteral(".bin")));
        click(id);
        QTRY_COMPARE_WITH_TIMEOUT(new_rows().size(), qsizetype(id == QLatin1String("a") ? 1 : id == QLatin1String("b") ? 2 : 3),
                                  20000);
    }
    QCOMPARE(prompt.count(), 3);
    QCOMPARE(prompt.last().file.caption, QStringLiteral("Sauvegarder le fichier"));
    QVERIFY(prompt.last().file.directory.endsWith(QLatin1String("/c.bin")));
    QVERIFY(manager()->isVisible());
    const QList<DownloadItem*> rows = new_rows();
    QVERIFY(rows[0]->is_running() && rows[1]->is_running());
    // The third waits, its request held for it.
    QVERIFY(!rows[2]->is_started());
    QCOMPARE(manager()->running_row_count(), 2);
    QCOMPARE(manager()->item_count_label()->text(), QStringLiteral("%1 Downloads").arg(manager()->items().size()));

    // Stopping one ends it with its retry, leaves no file, and lets the third go.
    rows[1]->stopButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(rows[1]->is_finished(), 20000);
    QVERIFY(!rows[1]->tryAgainButton->isHidden());
    QVERIFY(!rows[1]->downloadInfoLabel->text().contains(QLatin1String("Network Error")));
    QTRY_VERIFY_WITH_TIMEOUT(rows[2]->is_running(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path(QStringLiteral("saved-b.bin"))), 20000);

    for (const auto& flag : flags)
        flag->storeRelease(1);
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->is_complete() && rows[2]->is_complete(), 30000);
    QCOMPARE(read_all(path(QStringLiteral("saved-a.bin"))), bodies.value(QStringLiteral("a")));
    QCOMPARE(read_all(path(QStringLiteral("saved-c.bin"))), bodies.value(QStringLiteral("c")));
    QVERIFY(rows[2]->progressBar->format().startsWith(QLatin1String("completed - ")));
}

void tst_WebDownloads::serverDownloadsAreFetchedAgain_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("size");
    QTest::newRow("a server download") << "z" << 5000;
    QTest::newRow("Content-Length 0: no row") << "e" << 0;
}

void tst_WebDownloads::serverDownloadsAreFetchedAgain()
{
    QFETCH(QString, id);
    QFETCH(int, size);
    const QByteArray body = body_of(id.toLatin1(), size);
    attach(QStringLiteral("/cgi-bin/zeapictrl"), body);
    ScriptedPrompt prompt;
    const QString target = path(QStringLiteral("server-") + id + QStringLiteral(".bin"));
    prompt.answer_file(target);
    click(id);
    // Once by the web engine, once more by the client.
    QVERIFY(wait_own_requests(server, 2));
    QCOMPARE(own_requests(server).last().query.queryItemValue(QStringLiteral("file")), id);
    if (size == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(manager()->findChildren<QNetworkReply*>().isEmpty(), 20000);
        QVERIFY(new_rows().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(new_rows().size(), qsizetype(1), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(new_rows().first()->is_complete(), 20000);
    QCOMPARE(read_all(target), body);
}

void tst_WebDownloads::cancelledSaveStartsNothing()
{
    attach(QStringLiteral("/files/a.bin"), body_of("a", 1000));
    ScriptedPrompt prompt;
    prompt.cancel();
    click(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] TabWidget :: download Requested :: cancel")), 1,
                              20000);
    QVERIFY(new_rows().isEmpty());
    QCOMPARE(own_requests(server).size(), qsizetype(1));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_WebDownloads>(argc, argv);
}

#include "tst_WebDownloads.moc"
