#include "WebFixture.h"

#include "browser/WebPopupWindow.h"
#include "browser/WebView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWindow>

using namespace web_fixture;

// Windows a server page opens: hidden until the page gives their place,
// the page's title and address, the opener's cookies, no page bridge, and
// gone when the page closes itself.
class tst_WebPopupWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pageOpensAPopup();
    void hiddenUntilAGeometryRequest();
    void displayFormAddressReadOnly();

private:
    FixtureServer server;
    std::unique_ptr<Window> window;
    WebView* view = nullptr;
};

namespace {
QVariant run_js(QWebEnginePage* page, const QString& js)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(js, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QStringLiteral("(no answer)");
    return result;
}
} // namespace

void tst_WebPopupWindow::initTestCase()
{
    Page home;
    home.session = QStringLiteral(R"({"sessionid":"pp000001","user_login":"op"})");
    home.body = QStringLiteral("<script>document.cookie = 'zecookie=opener-42; path=/';</script>");
    server.route("GET", "/index.php", home.reply());
    Page popup;
    popup.title = QStringLiteral("Fenêtre de la caméra");
    popup.body = QStringLiteral("<script>window.bridged = typeof qt !== 'undefined' && !!qt.webChannelTransport;"
                                "</script>");
    server.route("GET", "/popup.php", popup.reply());
    QVERIFY(server.start());
    view = open_home(window, server);
    QVERIFY(view);
}

void tst_WebPopupWindow::cleanupTestCase()
{
    stop_capture();
    window.reset();
}

void tst_WebPopupWindow::init()
{
    server.clear_requests();
}

void tst_WebPopupWindow::cleanup()
{
    qDeleteAll(popups());
}

void tst_WebPopupWindow::pageOpensAPopup()
{
    QCOMPARE(popups().size(), 0);
    run_js(view->page(), QStringLiteral("window.open('/popup.php?cam=3', 'cam', 'width=320,height=240'); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(popups().size(), 1, 20000);
    QPointer<WebPopupWindow> popup = popups().first();
    WebView* inner = popup->popupView();
    // The page asked for a size: the window shows.
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(popup->windowTitle(), QStringLiteral("Fenêtre de la caméra"), 20000);
    QCOMPARE(popup->addressLine()->text(), server.url("/popup.php?cam=3"));
    QVERIFY(popup->addressLine()->isReadOnly());

    // The opener's profile: its cookie went with the pop-up's request.
    QCOMPARE(inner->page()->profile(), view->page()->profile());
    RecordedRequest asked;
    for (const RecordedRequest& r : server.requests()) {
        if (r.path == QLatin1String("/popup.php"))
            asked = r;
    }
    QVERIFY(asked.header("Cookie").contains("zecookie=opener-42"));

    // No page bridge in a pop-up.
    QVERIFY(!inner->get_js_interface());
    QVERIFY(!inner->page()->webChannel());
    QCOMPARE(run_js(inner->page(), QStringLiteral("window.bridged")).toBool(), false);

    // The page closes its window: the pop-up is gone, the opener stays.
    run_js(inner->page(), QStringLiteral("window.close(); 1"));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 20000);
    QCOMPARE(popups().size(), 0);
    QVERIFY(window->tabs()->get_current_webview() == view);
}

void tst_WebPopupWindow::hiddenUntilAGeometryRequest()
{
    QPointer<WebPopupWindow> popup = new WebPopupWindow(view->page()->profile());
    QSignalSpy loaded(popup->popupView(), &QWebEngineView::loadFinished);
    popup->popupView()->load(QUrl(server.url("/popup.php")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(!popup->isVisible());
    QVERIFY(popup->testAttribute(Qt::WA_DeleteOnClose));

    // The first request, before any native window: shown, at the
    // window system's choice.
    QVERIFY(!popup->windowHandle());
    const QRect first(200, 150, 400, 300);
    emit popup->popupView()->page()->geometryChangeRequested(first);
    QVERIFY(popup->isVisible());
    QVERIFY(popup->geometry() != first);
    // Later requests give the outer rectangle.
    QVERIFY(popup->windowHandle());
    const QRect outer(220, 160, 420, 310);
    emit popup->popupView()->page()->geometryChangeRequested(outer);
    QCOMPARE(popup->geometry(), outer.marginsRemoved(popup->windowHandle()->frameMargins()));

    // Closing deletes it.
    popup->close();
    QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 10000);
}

void tst_WebPopupWindow::displayFormAddressReadOnly()
{
    QPointer<WebPopupWindow> popup = new WebPopupWindow(view->page()->profile());
    const QUrl address(QStringLiteral("http://op:s3cret@127.0.0.1:%1/popup.php?cam=caméra").arg(server.port()));
    emit popup->popupView()->urlChanged(address);
    QCOMPARE(popup->addressLine()->text(), address.toDisplayString());
    QVERIFY(!popup->addressLine()->text().contains(QLatin1String("s3cret")));
    QVERIFY(popup->addressLine()->text().contains(QStringLiteral("caméra")));
    QVERIFY(popup->addressLine()->isReadOnly());
    QVERIFY(!popup->isVisible());
    delete popup;
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_WebPopupWindow>(argc, argv);
}

#include "tst_WebPopupWindow.moc"
