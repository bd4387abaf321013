#pragma once

#include "app/Http_singleton.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebPopupWindow.h"
#include "browser/WebView.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/ZeDownload_log.h"
#include "resources/Resources.h"
#include "support/FixtureServer.h"
#include "support/ServerPage.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

// What the web-view tests share: the captured log, a server page as the
// platform's pages are made (they load qwebchannel.js from Qt's resources,
// define their page variables and talk to "JsInterface"), and a window that
// opens such a page in a tab.
namespace web_fixture {

inline QMutex& log_mutex()
{
    static QMutex m;
    return m;
}

inline QStringList& log_lines()
{
    static QStringList lines;
    return lines;
}

inline void capture(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&log_mutex());
    log_lines().append(msg);
}

inline void start_capture()
{
    {
        QMutexLocker lock(&log_mutex());
        log_lines().clear();
    }
    qInstallMessageHandler(capture);
}

inline void stop_capture() { qInstallMessageHandler(nullptr); }

inline QStringList logged()
{
    QMutexLocker lock(&log_mutex());
    return log_lines();
}

inline int count_containing(const QString& text)
{
    int n = 0;
    for (const QString& l : logged())
        n += l.contains(text) ? 1 : 0;
    return n;
}

// Lines holding text, in order.
inline QStringList lines_containing(const QString& text)
{
    QStringList out;
    for (const QString& l : logged()) {
        if (l.contains(text))
            out << l;
    }
    return out;
}

using Page = ServerPage;

// A page script: each "video_plugins_position" the page hears is logged
// ("to page video_plugins_position " + its event type) and, while
// window.positions holds an array of {id, left, top, width, height},
// answered with those positions, as a server page places its windows.
inline QString answering_positions_script()
{
    return QStringLiteral(
        "window.positions = null;"
        "bridge.signalmesg.connect(function(m) {"
        "  if (m.mesg_type !== 'video_plugins_position') return;"
        "  bridge.log('to page video_plugins_position ' + m.event_type);"
        "  if (window.positions)"
        "    bridge.mesg({mesg_type: 'video_plugins_position', video_plugins: window.positions});"
        "});");
}

// A window with its connection page, shown, holding the tabs under test.
class Window
{
public:
    Window()
    {
        window = std::make_unique<MainWindow>();
        window->setConnection(false);
        window->show();
    }
    ~Window()
    {
        // The web views go before the window's event loop turn ends.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TabWidget* tabs() const { return window->get_tab_widget(); }

    // A server tab as a connection opens it; waits for the page's session step.
    WebView* open(const QString& server, const QString& address, bool is_vpn = false,
                  const QString& vpn_domain = QString())
    {
        const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
        window->setBrowser(server, address, is_vpn, vpn_domain);
        WebView* view = tabs()->get_current_webview();
        if (view && !wait_session_step(before))
            return nullptr;
        return view;
    }

    static bool wait_session_step(int before, int timeout_ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto")) > before)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    std::unique_ptr<MainWindow> window;
};

// A new window (at geometry, when given) with the server's home page
// ("/index.php?key=1") in a tab, the log captured from before it opens; null
// when the tab missed its session step.
inline WebView* open_home(std::unique_ptr<Window>& window, const FixtureServer& server,
                          const QRect& geometry = QRect())
{
    start_capture();
    window = std::make_unique<Window>();
    if (geometry.isValid())
        window->window->setGeometry(geometry);
    return window->open(server.url(), server.url(QStringLiteral("/index.php?key=1")));
}

// Loads address into view and waits for its session step.
inline bool load_and_wait(WebView* view, const QUrl& address)
{
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    view->load(address);
    return Window::wait_session_step(before);
}

// The requests a test's own actions made: the web engine asks for the
// page's icon on its own, at any time after a load.
inline QList<RecordedRequest> own_requests(const FixtureServer& server)
{
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : server.requests())
        if (r.path != QLatin1String("/favicon.ico"))
            out << r;
    return out;
}

// Waits in short steps: the pages' traffic never lets one long turn of the
// event loop end.
template <typename Predicate>
bool wait_until(Predicate done, int timeout_ms = 20000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The pop-up windows open now.
inline QList<WebPopupWindow*> popups()
{
    QList<WebPopupWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<WebPopupWindow*>(w))
            found << p;
    }
    return found;
}

// The window's command of that text once it is enabled; null if it is not
// within timeout_ms.
inline QAction* wait_for_command(QWidget* window, const QString& text, int timeout_ms = 5000)
{
    QAction* command = nullptr;
    wait_until(
        [&] {
            for (QAction* a : window->findChildren<QAction*>())
                if (a->text() == text && a->isEnabled())
                    command = a;
            return command != nullptr;
        },
        timeout_ms);
    return command;
}

inline bool wait_own_requests(const FixtureServer& server, int n, int timeout_ms = 20000)
{
    return wait_until([&] { return own_requests(server).size() >= n; }, timeout_ms);
}

// A register holding one file of the given downloads page (shown there as
// a row) and one of another window; keys of both. The register goes with
// it: later windows offer nothing to resume.
struct RegisterKeys {
    QString own;
    QString other;
    ~RegisterKeys() { QFile::remove(ZeDownload_log::register_file()); }
};
inline std::unique_ptr<RegisterKeys> register_own_and_other(Download_presentation* page)
{
    auto keys = std::make_unique<RegisterKeys>();
    keys->own = QStringLiteral("/srv/own/141500_c1.zevideo");
    keys->other = QStringLiteral("/srv/other/141500_c2.zevideo");
    QFile::remove(ZeDownload_log::register_file());
    ZeDownload_log::add_entry(QStringLiteral("141500_c2.zevideo"), QStringLiteral("1"),
                              QStringLiteral("http://127.0.0.1:9/other"), keys->other);
    ZeDownload_log::add_entry(QStringLiteral("141500_c1.zevideo"), QStringLiteral("1"),
                              QStringLiteral("http://127.0.0.1:9/own"), keys->own);
    page->add_item(new DownloadItem_Presentation(nullptr, QStringLiteral("http://127.0.0.1:9/own"), false, nullptr,
                                                 keys->own, QStringLiteral("1")));
    return keys;
}

inline QStringList registered_keys()
{
    QStringList keys;
    for (const DownloadFileRecord& r : ZeDownload_log::downloading_entries())
        keys << r.file_path();
    return keys;
}

inline void reset_state()
{
    Http_singleton* hs = Http_singleton::instance();
    hs->set_log_level(1);
    hs->set_kiosk(false);
    hs->set_autoupdate_enabled(true);
    hs->set_autoupdate_started(false);
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).clear();
}

// One application object for the process: the web engine starts once.
// prepare runs on it before the first test.
template <typename TestCase>
int run(int argc, char** argv, const std::function<void(BrowserApplication&)>& prepare = {})
{
    int app_argc = 1;
    char name[] = "ostrel";
    char* app_argv[] = {name, nullptr};
    Http_singleton::instance()->set_log_level(1);
    BrowserApplication app(app_argc, app_argv);
    app.setQuitOnLastWindowClosed(false);
    ostrel_init_resources();
    if (prepare)
        prepare(app);
    TestCase tc;
    return QTest::qExec(&tc, argc, argv);
}

} // namespace web_fixture
