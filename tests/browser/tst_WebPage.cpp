#include "WebFixture.h"

#include "browser/UsbExplorerDialog.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "support/FakeMountTable.h"
#include "support/FixtureServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineProfile>

using namespace web_fixture;

// The web page: file choosers (the import page's picker, the file dialog
// with its filters), certificate errors handed to the view, and the client
// certificate the user chooses, "none" by default.
class tst_WebPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void filePatterns_data();
    void filePatterns();
    void fileDialogForOrdinaryPages_data();
    void fileDialogForOrdinaryPages();
    void importPageUsesDrivePicker_data();
    void importPageUsesDrivePicker();
    void clientCertificateIsAsked_data();
    void clientCertificateIsAsked();
    void noClientCertificateOffered();
    void certificateErrorGoesToTheView();

private:
    FixtureServer server;
};

namespace {
// Opens the engine's file chooser to the test.
class ChoosingPage : public WebPage
{
public:
    using WebPage::WebPage;
    QStringList choose(FileSelectionMode mode, const QStringList& accepted)
    {
        return chooseFiles(mode, {}, accepted);
    }
};

// Loads path of server into a page of its own and waits for it.
bool load(QWebEnginePage* page, const QUrl& url)
{
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->load(url);
    return finished.wait(20000);
}
} // namespace

void tst_WebPage::init()
{
    reset_state();
    if (!server.is_running())
        QVERIFY(server.start());
    Page page;
    server.route("GET", "/main.php", page.reply());
    server.route("GET", "/importation/index.php", page.reply());
    start_capture();
}

void tst_WebPage::cleanup()
{
    stop_capture();
}

void tst_WebPage::filePatterns_data()
{
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QString>("filter");
    QTest::newRow("jpeg") << QStringList{"image/jpeg"} << "Fichiers acceptés (*.jpg *.jpeg)";
    QTest::newRow("table in given order")
        << QStringList{"application/pdf", "image/png", "image/gif", "image/bmp"}
        << "Fichiers acceptés (*.pdf *.png *.gif *.bmp)";
    QTest::newRow("extension") << QStringList{".mp4", ".zevideo"} << "Fichiers acceptés (*.mp4 *.zevideo)";
    QTest::newRow("other media types only") << QStringList{"video/mp4", "text/csv"} << "Tous les fichiers (*)";
    QTest::newRow("case-sensitive") << QStringList{"IMAGE/PNG"} << "Tous les fichiers (*)";
    QTest::newRow("nothing accepted") << QStringList{} << "Tous les fichiers (*)";
}

void tst_WebPage::filePatterns()
{
    QFETCH(QStringList, accepted);
    QFETCH(QString, filter);
    QCOMPARE(WebPage::file_filter(WebPage::file_patterns(accepted)), filter);
}

void tst_WebPage::fileDialogForOrdinaryPages_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("answer");  // empty: cancelled
    QTest::addColumn<int>("kind");
    QTest::newRow("one file") << int(QWebEnginePage::FileSelectOpen) << QStringList{"/tmp/a.jpg"}
                              << int(PromptFileQuestion::OpenFile);
    QTest::newRow("several files") << int(QWebEnginePage::FileSelectOpenMultiple)
                                   << QStringList{"/tmp/a.jpg", "/tmp/b.jpeg"} << int(PromptFileQuestion::OpenFiles);
    QTest::newRow("folder mode asks for one file") << int(QWebEnginePage::FileSelectUploadFolder)
                                                   << QStringList{"/tmp/c.jpg"} << int(PromptFileQuestion::OpenFile);
    QTest::newRow("cancelled") << int(QWebEnginePage::FileSelectOpen) << QStringList{}
                               << int(PromptFileQuestion::OpenFile);
}

void tst_WebPage::fileDialogForOrdinaryPages()
{
    QFETCH(int, mode);
    QFETCH(QStringList, answer);
    QFETCH(int, kind);
    QWebEngineProfile profile;
    ChoosingPage page(&profile, nullptr);
    QVERIFY(load(&page, QUrl(server.url("/main.php"))));
    ScriptedPrompt prompt;
    if (answer.isEmpty())
        prompt.cancel();
    else if (answer.size() == 1)
        prompt.answer_file(answer.first());
    else
        prompt.answer_files(answer);
    const QStringList chosen = page.choose(QWebEnginePage::FileSelectionMode(mode), {"image/jpeg"});
    QCOMPARE(chosen, answer);
    QCOMPARE(prompt.count(), 1);
    const PromptRecord asked = prompt.last();
    QCOMPARE(asked.kind, PromptRecord::File);
    QCOMPARE(int(asked.file.kind), kind);
    QCOMPARE(asked.file.directory, QDir::homePath());
    QCOMPARE(asked.file.filter, QStringLiteral("Fichiers acceptés (*.jpg *.jpeg)"));
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web page :: chooseFiles on url :: ") + server.url("/main.php")),
             1);
}

void tst_WebPage::importPageUsesDrivePicker_data()
{
    QTest::addColumn<bool>("usb_only");
    QTest::addColumn<bool>("stick");
    QTest::addColumn<QStringList>("expected");  // relative to the stick
    QTest::newRow("a folder of the stick: its files, not the folder")
        << false << true << QStringList{"clips/a.zevideo", "clips/day/b.zevideo"};
    QTest::newRow("USB only, no stick: a warning and no file") << true << false << QStringList{};
}

void tst_WebPage::importPageUsesDrivePicker()
{
    QFETCH(bool, usb_only);
    QFETCH(bool, stick);
    QFETCH(QStringList, expected);
    FakeMountTable table;
    table.add_block(QStringLiteral("/dev/sda1"), QStringLiteral("sda"), QStringLiteral("disk"), QStringLiteral("ext4"),
                    false);
    QString usb;
    if (stick) {
        usb = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("usb"),
                              QStringLiteral("vfat"), true);
        for (const char* name : {"clips/a.zevideo", "clips/day/b.zevideo", "clips/day/c.jpg"}) {
            const QString path = usb + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    table.install();
    Http_singleton::instance()->set_display_only_usb_device(usb_only);

    QWebEngineProfile profile;
    ChoosingPage page(&profile, nullptr);
    QVERIFY(load(&page, QUrl(server.url("/importation/index.php"))));
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("OK"));
    // The user picks the stick's folder in the modal picker.
    QTimer user;
    user.setInterval(20);
    connect(&user, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<UsbExplorerDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        user.stop();
        const int at = int(dialog->drive_roots().indexOf(usb));
        dialog->findChild<QComboBox*>()->setCurrentIndex(at);
        dialog->tree()->selectionModel()->select(dialog->model()->index(usb + QStringLiteral("/clips")),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Sélectionner"))
                b->click();
        }
    });
    user.start();
    const QStringList chosen = page.choose(QWebEnginePage::FileSelectOpenMultiple, {".zevideo"});
    user.stop();
    QStringList relative;
    for (const QString& f : chosen)
        relative << f.mid(usb.size() + 1);
    relative.sort();
    QCOMPARE(relative, expected);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web page :: chooseFiles on url :: show usb explorer dialog")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web page :: chooseFiles on url :: mimetype :: *.zevideo")), 1);
    if (stick) {
        QCOMPARE(prompt.count(), 0);
    } else {
        // No file dialog instead: only the warning.
        QCOMPARE(prompt.count(), 1);
        QCOMPARE(prompt.last().message.text, QStringLiteral("Aucune clé USB détectée."));
    }
    Http_singleton::instance()->set_display_only_usb_device(false);
}

void tst_WebPage::clientCertificateIsAsked_data()
{
    QTest::addColumn<int>("pick");     // item index of the answer; -1: the question is closed
    QTest::addColumn<int>("expected"); // certificate index, -1: none
    QTest::newRow("closed: none") << -1 << -1;
    QTest::newRow("none chosen") << 0 << -1;
    QTest::newRow("first certificate") << 1 << 0;
    QTest::newRow("second certificate") << 2 << 1;
}

void tst_WebPage::clientCertificateIsAsked()
{
    QFETCH(int, pick);
    QFETCH(int, expected);
    TestCerts& certs = TestCerts::instance();
    const QList<QSslCertificate> offered{certs.ip_leaf().certificate(), certs.dns_leaf().certificate()};
    QVERIFY(!offered.at(0).isNull() && !offered.at(1).isNull());

    // The items the user sees, learnt from a first asking.
    QStringList items;
    {
        ScriptedPrompt look;
        look.cancel();
        WebPage::choose_client_certificate(QUrl(QStringLiteral("https://127.0.0.1:8443")), offered);
        items = look.last().input.items;
    }
    QCOMPARE(items.size(), 3);
    ScriptedPrompt prompt;
    if (pick < 0)
        prompt.cancel();
    else
        prompt.answer_text(items.at(pick));
    const int chosen = WebPage::choose_client_certificate(QUrl(QStringLiteral("https://127.0.0.1:8443")), offered);
    QCOMPARE(chosen, expected);
    QCOMPARE(prompt.count(), 1);
    const PromptInputQuestion& q = prompt.last().input;
    QCOMPARE(q.kind, PromptInputQuestion::Item);
    QCOMPARE(q.title, QStringLiteral("Certificat client"));
    QVERIFY(q.label.contains(QLatin1String("127.0.0.1:8443")));
    QCOMPARE(q.items.size(), 3);
    QCOMPARE(q.items.first(), QStringLiteral("Aucun certificat"));
    QCOMPARE(q.current, 0);  // default: none
    QVERIFY(!q.editable);
    QVERIFY(q.items.at(1).startsWith(QLatin1String("1. ")));
    QVERIFY(q.items.at(2).contains(QLatin1String("fixture.test")));
    QVERIFY(q.items.at(1).contains(QLatin1String("Ostrel Test CA")));
}

void tst_WebPage::noClientCertificateOffered()
{
    ScriptedPrompt prompt;
    QCOMPARE(WebPage::choose_client_certificate(QUrl(QStringLiteral("https://127.0.0.1")), {}), -1);
    QCOMPARE(prompt.count(), 0);
}

void tst_WebPage::certificateErrorGoesToTheView()
{
    // A server whose certificate the engine cannot verify.
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer tls(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    Page page;
    tls.route("GET", "/main.php", page.reply());
    QVERIFY(tls.start());

    QWebEngineProfile profile;
    WebView view(false, QString(), nullptr, false);
    auto* web_page = new WebPage(&profile, &view);
    view.set_web_page(web_page);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Refuser (recommandé)"));
    QSignalSpy handed(web_page, &WebPage::createCertificateErrorDialog);
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(tls.url("/main.php")));
    QVERIFY(handed.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 20000);
    QCOMPARE(finished.first().first().toBool(), false);  // refused, never accepted silently
    QVERIFY(count_containing(QStringLiteral("[INFO] Web page :: handleCertificateError :: url=") + tls.url("/main.php"))
            >= 1);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web view :: handleCertificateError :: user rejected")), 1);
    QCOMPARE(tls.request_count(), 0);  // no request went over the unverified connection
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_WebPage>(argc, argv);
}

#include "tst_WebPage.moc"
