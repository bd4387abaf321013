/*
 * Holds the application object: it turns the command line into flags and shared settings, opens
 * and tracks windows, drives the automatic connection, ends the program's windows and announces
 * updates. Arguments are applied in the constructor, so newMainWindow finds the address,
 * full-screen and kiosk choices ready. A single connection tester serves checkConnect and its
 * fallback, and its results come back through signals wired in ensure_connection_test. Windows are
 * held by guarded pointers that turn null when a window is deleted, so lists are cleaned or tested
 * before use. The updater is likewise made once, and its pointer keeps a second start from doing
 * anything.
 */
#include "browser/BrowserApplication.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadManager.h"
#include "net/ConnectionTest.h"
#include "net/MainConnectionWidget.h"
#include "update/DownloadBinary.h"
#include "update/UpdateDialog.h"
#include "video/RunningVideoThreads.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>

namespace {
// What a supervisor waiting for the program to end can spare.
constexpr qint64 kEndWaitMs = 5000;

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// The value of an option: the argument without any occurrence of its "=" form.
QString option_value(QString argument, const QString& equals_form)
{
    return argument.remove(equals_form, Qt::CaseSensitive);
}

// Position first, then size: "0x0 - 1920x1040".
QString rect_text(const QRect& r)
{
    return QString::number(r.x()) + QLatin1Char('x') + QString::number(r.y()) + QStringLiteral(" - ")
        + QString::number(r.width()) + QLatin1Char('x') + QString::number(r.height());
}
} // namespace

BrowserApplication::BrowserApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Http_singleton* hs = Http_singleton::instance();
    log_message(QStringLiteral("[INFO] Application :: START ") + title());
    log_message(QStringLiteral("[INFO] Application :: INFORMATIONS"));
    log_message(QStringLiteral("[INFO] Application :: product        ") + QSysInfo::prettyProductName());
    log_message(QStringLiteral("[INFO] Application :: arch           ") + QSysInfo::currentCpuArchitecture());
    log_message(QStringLiteral("[INFO] Application :: kernel         ") + QSysInfo::kernelType());
    log_message(QStringLiteral("[INFO] Application :: kernel version ") + QSysInfo::kernelVersion());
    log_message(QStringLiteral("[INFO] Application :: abi            ") + QSysInfo::buildAbi());
    // This is the value before the arguments are read; --packet_type can still turn it off below.
    log_message(QStringLiteral("[INFO] Application :: is standalone  ") + flag(hs->is_standalone()));
    log_message(QStringLiteral("[INFO] Application :: INFORMATIONS"));

    apply_arguments(QCoreApplication::arguments());

    // Questions without a parent go to the current window.
    Prompt::set_default_parent_provider([this]() -> QWidget* { return get_window(); });
}

BrowserApplication::~BrowserApplication()
{
    // The provider captured this object, so it is taken away first; a question asked during the
    // teardown would otherwise call into an object being destroyed.
    Prompt::set_default_parent_provider(nullptr);
    log_message(QStringLiteral("[INFO] Application :: destruct"));
    // The manager goes before the static settings are cleared, so it is not left alive without
    // them.
    downloads.reset();
    DownloadManager::clear_settings();
}

BrowserApplication* BrowserApplication::instance()
{
    // The cast gives null when there is no application object or it is of another class;
    // download_manager relies on that.
    return qobject_cast<BrowserApplication*>(QCoreApplication::instance());
}

QString BrowserApplication::title() const
{
    Http_singleton* hs = Http_singleton::instance();
    return hs->get_display_name() + QLatin1Char(' ') + hs->get_version();
}

void BrowserApplication::apply_arguments(const QStringList& arguments)
{
    Http_singleton* hs = Http_singleton::instance();
    // The first matching branch takes the argument, and one that matches none is passed over
    // silently. Later arguments overwrite earlier ones, so of two --url options the last counts.
    for (const QString& raw : arguments) {
        // Takes the argument back to its local bytes and reads them as UTF-8; where the local
        // encoding is UTF-8 the text comes out unchanged.
        const QString arg = QString::fromUtf8(raw.toLocal8Bit());
        if (arg.contains(QLatin1String("--fullscreen"))) {
            log_message(QStringLiteral("[INFO] Application :: parameters :: set fullscreen"));
            fullscreen = true;
        } else if (arg.contains(QLatin1String("--url"))) {
            connect_url = option_value(arg, QStringLiteral("--url="));
            log_message(QStringLiteral("[INFO] Application :: parameters :: connect url :: ") + log_url(connect_url));
        } else if (arg.contains(QLatin1String("--debug"))) {
            hs->set_log_level(1);
        } else if (arg.contains(QLatin1String("--remote-debug-port="))) {
            bool ok = false;
            const int port = option_value(arg, QStringLiteral("--remote-debug-port=")).toInt(&ok, 10);
            // 1 and 65535 pass, 0 and 65536 do not. Text that is no number clears ok, and in each
            // refused case the stored port is left alone.
            if (ok && port >= 1 && port <= 65535) {
                hs->set_remote_debug_port(port);
                log_message(QStringLiteral("[INFO] Application :: parameters :: remote debugging enabled on 127.0.0.1:")
                            + QString::number(port));
            } else {
                log_message(QStringLiteral(
                    "[WARN] Application :: parameters :: invalid --remote-debug-port value, remote debugging disabled"));
            }
        } else if (arg.contains(QLatin1String("--streamingport"))) {
            // Recognised; no effect.
        } else if (arg.contains(QLatin1String("--kiosk="))) {
            // Kiosk mode implies full screen and brings its own address. That address shares a
            // field with --url, so whichever option comes last sets it.
            fullscreen = true;
            hs->set_kiosk(true);
            connect_url = option_value(arg, QStringLiteral("--kiosk="));
        } else if (arg.contains(QLatin1String("--cameras_limit"))) {
            bool ok = false;
            const int limit = option_value(arg, QStringLiteral("--cameras_limit=")).toInt(&ok, 10);
            if (ok)
                hs->set_cameras_limit(limit);
        } else if (arg.contains(QLatin1String("--gpu-decode"))) {
            // Recognised; no effect.
        } else if (arg.contains(QLatin1String("--size="))) {
            const QString value = option_value(arg, QStringLiteral("--size="));
            if (value.contains(QLatin1Char('x'))) {
                // "1280x720" gives 1280 and 720. A part that is empty or no number gives 0, as the
                // height in "1280x", and newMainWindow then ignores the whole size.
                const QStringList parts = value.split(QLatin1Char('x'), Qt::KeepEmptyParts);
                kiosk_width = parts.value(0).toInt();
                kiosk_height = parts.value(1).toInt();
            }
        } else if (arg.contains(QLatin1String("--user_path="))) {
            hs->set_user_path(option_value(arg, QStringLiteral("--user_path=")));
        } else if (arg.contains(QLatin1String("--version"))) {
            // Only prints the title; the loop goes on and the program starts as usual.
            QMessageLogger().debug() << title();
        } else if (arg.contains(QLatin1String("--external_path="))) {
            hs->set_external_path(option_value(arg, QStringLiteral("--external_path=")));
        } else if (arg.contains(QLatin1String("--disable_autoupdate"))) {
            hs->set_autoupdate_enabled(false);
        } else if (arg.contains(QLatin1String("--packet_type="))) {
            const QString value = option_value(arg, QStringLiteral("--packet_type="));
            // "deb" or "rpm" turns the standalone flag off; another value leaves it as it was.
            if (value.contains(QLatin1String("rpm")) || value.contains(QLatin1String("deb"))) {
                log_message(QStringLiteral("[INFO] Application :: parameters :: set app standalone to FALSE"));
                hs->set_standalone(false);
            }
        }
    }
}

// ------------------------------------------------------------ windows

void BrowserApplication::clean_windows()
{
    // Runs backwards so that a removal does not shift entries still to be visited: with nulls at 1
    // and 2 of three, it removes 2, then 1, then looks at 0.
    for (qsizetype i = main_windows.size() - 1; i >= 0; --i) {
        if (main_windows.at(i).isNull())
            main_windows.removeAt(i);
    }
}

QList<MainWindow*> BrowserApplication::get_windows()
{
    // The result is a separate list, so a caller may close windows while walking it. Its pointers
    // are plain ones and do not turn null, so it should be used at once and not kept.
    clean_windows();
    QList<MainWindow*> list;
    for (const QPointer<MainWindow>& w : std::as_const(main_windows))
        list.append(w.data());
    return list;
}

void BrowserApplication::ensure_connection_test(MainWindow* window)
{
    // Only the first window that gets here is wired to the tester. For later ones the call does
    // nothing, and results and failure messages keep going to the first.
    if (connection_test)
        return;
    connection_test = new ConnectionTest(this);
    probe_window = window;
    // connectError has two forms. This one, with three arguments, means that a probe failed and
    // starts the fallback; the one with a single text, connected last, carries the message for the
    // user.
    connect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError), this,
               &BrowserApplication::checkZeapictrlConnect);
    // A TLS error runs the whole check again with the address and flag that the signal brings.
    connect(connection_test, &ConnectionTest::ssl_error, this, &BrowserApplication::checkConnect);
    // The window is the context object as well as the captured pointer, so the connection ends
    // with the window and the lambda cannot run on a deleted one.
    connect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::isConnected), window,
            [window](const QString& server, const QString& url, bool is_vpn) { window->connection(server, url, is_vpn); });
    connect(connection_test,
            qOverload<const QString&, const QString&, bool, const QString&, bool>(&ConnectionTest::isConnected),
            window, &MainWindow::connection);
    // The user's message of a failed check, on the start window's connection page.
    connect(connection_test, qOverload<const QString&>(&ConnectionTest::connectError), this,
            &BrowserApplication::show_connection_failure);
}

void BrowserApplication::automatic_connection_failed()
{
    // Connected by checkZeapictrlConnect for the second failure. The signal's three arguments are
    // not needed, and Qt lets a slot take fewer.
    show_connection_failure(QStringLiteral("Connexion impossible."));
}

void BrowserApplication::show_connection_failure(const QString& message)
{
    log_message(QStringLiteral("[WARN] Application :: check connect :: ") + message);
    // With no probing window, or no page in it, the message ends in the log.
    if (MainConnectionWidget* page = probe_window ? probe_window->get_connection_widget() : nullptr)
        page->errorsignal(message);
}

void BrowserApplication::show_at_stored_geometry(MainWindow* window)
{
    QRect rect;
    bool maximized = true;
    {
        // Read in a scope of its own, so the settings object is gone before a window is shown.
        Settings settings{QString()};
        rect = settings.get_window_geometry();
        maximized = settings.get_window_maximized();
    }
    // Position 0,0 with size -1x-1 is taken as nothing to restore: the window is maximized and the
    // stored maximized flag plays no part.
    if (rect.x() == 0 && rect.y() == 0 && rect.width() == -1 && rect.height() == -1) {
        log_message(QStringLiteral("[INFO] Application :: new window :: show maximized"));
        window->showMaximized();
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    log_message(QStringLiteral("[INFO] Application :: new window :: screen available ")
                + QString::number(screens.size()));
    bool contained = false;
    // The stored rectangle must lie wholly inside one screen's available area. With 1920x1040
    // available at 0,0, a window at 1800,100 of 800x600 reaches x 2599 and fails, and so does one
    // that spans two screens. The loop does not stop at a match, so the log lists each screen.
    for (int j = 0; j < screens.size(); ++j) {
        const QRect avail = screens.at(j)->availableGeometry();
        log_message(QStringLiteral("[INFO] Application :: new window :: screen ") + QString::number(j)
                    + QStringLiteral(" :: geometry ") + rect_text(avail));
        if (avail.contains(rect)) {
            log_message(QStringLiteral("[INFO] Application :: new window :: screen ") + QString::number(j)
                        + QStringLiteral(" contain previous geometry"));
            contained = true;
        }
    }
    if (!contained) {
        log_message(QStringLiteral("[INFO] Application :: new window :: set primary screen geometry for application"));
        // Without a primary screen the stored rectangle is kept as it is.
        if (QScreen* primary = QGuiApplication::primaryScreen())
            rect = primary->availableGeometry();
    }
    log_message(QStringLiteral("[INFO] Application :: new window :: set geometry :: ") + QString::number(rect.x())
                + QLatin1Char(',') + QString::number(rect.y()) + QStringLiteral(" // ") + QString::number(rect.width())
                + QLatin1Char('x') + QString::number(rect.height()));
    // Set even when the window is maximized next, so that it has a normal size to return to.
    window->setGeometry(rect);
    if (maximized) {
        log_message(QStringLiteral("[INFO] Application :: new window :: show maximized"));
        window->showMaximized();
    } else {
        log_message(QStringLiteral("[INFO] Application :: new window :: show"));
        window->show();
    }
}

MainWindow* BrowserApplication::newMainWindow(bool _connectScreen, bool autoConnect)
{
    // Three cases follow: a window with the connection page, a further window outside kiosk mode,
    // and the kiosk window. In each the new window is put at the front of the list, which is why
    // first() returns it at the end and why get_window falls back on the newest one.
    clean_windows();
    log_message(QStringLiteral("[INFO] Application :: new window :: ") + flag(_connectScreen)
                + QStringLiteral(" :: auto connect ") + flag(autoConnect));
    Http_singleton* hs = Http_singleton::instance();

    if (_connectScreen) {
        auto* window = new MainWindow();
        // Has to come before checkConnect, which returns at once without a tester. It also sets
        // the window that shows the message if the address is refused on the spot.
        ensure_connection_test(window);
        window->setConnection(autoConnect);
        if (autoConnect && !connect_url.isEmpty()) {
            connection_test->set_secure_mode(false);
            checkConnect(connect_url, false);
        }
        main_windows.prepend(window);
        if (fullscreen) {
            log_message(QStringLiteral("[INFO] Application :: new window :: show full screen"));
            window->showFullScreen();
        } else {
            show_at_stored_geometry(window);
        }
    } else if (!hs->is_kiosk()) {
        log_message(QStringLiteral("[INFO] Application :: new window :: add window"));
        // Adds the window without showing it or starting a connection; autoConnect has no effect
        // here.
        main_windows.prepend(new MainWindow());
    } else {
        log_message(QStringLiteral("[INFO] Application :: new window :: kiosk mode"));
        auto* window = new MainWindow();
        ensure_connection_test(window);
        // Unlike the connection-page case, this does not ask for autoConnect: an address is enough
        // to start the check.
        if (!connect_url.isEmpty()) {
            connection_test->set_secure_mode(false);
            checkConnect(connect_url, false);
        }
        main_windows.prepend(window);
        // Both sides must be above 0, and the pair is a lower bound only, since the window is then
        // shown full screen.
        if (kiosk_width > 0 && kiosk_height > 0) {
            log_message(QStringLiteral("[INFO] Application :: new window :: set minimum size ")
                        + QString::number(kiosk_width) + QLatin1Char('x') + QString::number(kiosk_height));
            window->setMinimumWidth(kiosk_width);
            window->setMinimumHeight(kiosk_height);
        }
        log_message(QStringLiteral("[INFO] Application :: new window :: show fullscreen"));
        window->showFullScreen();
    }
    return main_windows.first().data();
}

MainWindow* BrowserApplication::newMainWindow(bool connectScreen, bool autoConnectEnable, int x, int y, int width,
                                              int height, int maximized)
{
    // The caller supplies the geometry here, and it is used without the screen test of
    // show_at_stored_geometry. No connection tester is made and no address is checked. Without
    // connectScreen the window is only listed, and position, size and maximized are not used.
    clean_windows();
    log_message(QStringLiteral("[INFO] Application :: new window with size :: ") + flag(connectScreen));
    auto* window = new MainWindow();
    if (connectScreen) {
        window->setConnection(autoConnectEnable);
        main_windows.prepend(window);
        // Full screen from the command line wins over the geometry passed in.
        if (fullscreen) {
            log_message(QStringLiteral("[INFO] Application :: new window with size :: show full screen"));
            window->showFullScreen();
        } else {
            window->setGeometry(x, y, width, height);
            if (maximized != 0) {
                log_message(QStringLiteral("[INFO] Application :: new window with size :: show maximized"));
                window->showMaximized();
            } else {
                log_message(QStringLiteral("[INFO] Application :: new window with size :: show default"));
                window->show();
            }
        }
    } else {
        main_windows.prepend(window);
    }
    return main_windows.first().data();
}

void BrowserApplication::close_windows_for_exit()
{
    // Set before the first close, so that code reading it while the windows close already finds it
    // true.
    terminating = true;
    for (MainWindow* window : get_windows())
        window->close();
}

void BrowserApplication::end_remaining_windows()
{
    // Covers visible top-level widgets of every kind, including those that are not in
    // main_windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->close();
    }
    // From here rounds of deletions and short event loops alternate until no video thread is left
    // or the limit is reached. With no thread running, the first round leaves without waiting.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Outside any event loop every deletion asked so far runs here: the
        // closed windows with their views, a banner with its tiles.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int running = RunningVideoThreads::count();
        if (running == 0)
            break;
        // Tested once per round, so the real wait can pass 5000 ms by about the length of a round.
        // Reaching the limit is logged and the function returns with threads still running.
        if (waited.elapsed() >= kEndWaitMs) {
            log_message(QStringLiteral("[WARN] Application :: end :: %1 video thread(s) still running after %2 ms")
                            .arg(running)
                            .arg(waited.elapsed()));
            break;
        }
        // A view's thread ends through timers and queued calls of its own.
        QEventLoop loop;
        // Bounds the loop to about 20 ms, after which deletions and the thread count get their
        // turn again; that makes at most about 250 rounds within the limit.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

MainWindow* BrowserApplication::get_window()
{
    clean_windows();
    // Asking for a window can therefore open one: with an empty list a window is made first, so
    // first() below has an element. This also holds for the prompts that use this method as their
    // parent provider.
    if (main_windows.isEmpty())
        newMainWindow(false, true);
    for (int i = 0; i < main_windows.size(); ++i) {
        MainWindow* w = main_windows.at(i).data();
        if (w && w->isActiveWindow()) {
            log_message(QStringLiteral("[INFO] Application :: get window :: ") + QString::number(i)
                        + QStringLiteral(" is active"));
            return w;
        }
    }
    log_message(QStringLiteral("[INFO] Application :: get window :: return default"));
    return main_windows.first().data();
}

DownloadManager* BrowserApplication::download_manager()
{
    // The manager is made at the first request and later calls return the same one. It gets no
    // parent, so the unique_ptr alone owns it and the destructor decides when it goes. Callers
    // have to allow for null.
    BrowserApplication* app = instance();
    if (!app)
        return nullptr;  // no application object, no widgets
    if (!app->downloads)
        app->downloads = std::make_unique<DownloadManager>(nullptr);
    return app->downloads.get();
}

QIcon BrowserApplication::default_icon(const QUrl&)
{
    // The address plays no part: the image is loaded once, kept, and handed out for any page as a
    // 16x16 pixmap.
    if (default_window_icon.isNull())
        default_window_icon = QIcon(QStringLiteral(":/imgs/defaulticon2.png"));
    return QIcon(default_window_icon.pixmap(16, 16, QIcon::Normal, QIcon::Off));
}

// ------------------------------------------------------------ automatic connection

void BrowserApplication::checkConnect(const QString& url_auto_connect, bool isHttps)
{
    // The tester exists only once a window has passed through ensure_connection_test.
    if (!connection_test)
        return;
    // An address that does not parse, or a port outside 1-65535, would be
    // replaced by the scheme's default port: nothing is sent.
    const QString problem = ConnectionTest::address_problem(url_auto_connect);
    if (!problem.isEmpty()) {
        show_connection_failure(problem);
        return;
    }
    const QUrl url(url_auto_connect, QUrl::TolerantMode);
    int port = url.port();
    if (port < 0)
        port = url.scheme().contains(QLatin1String("https")) ? 443 : 80;
    const QString server = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyDecoded) + QLatin1Char(':')
        + QString::number(port);
    log_message(QStringLiteral("[INFO] Application :: check connect :: url :: ") + server);
    connection_test->set_urls(server, url_auto_connect);
    connection_test->urlExists(server, QStringLiteral("/bin/zeservercheck.php"), 15000, isHttps);
}

void BrowserApplication::checkZeapictrlConnect(const QString& serveur, const QString& url_autoconnect, bool isHttps)
{
    // Second stage of the check: the first probe's failure brings it here, and it asks the same
    // server for another path. The handler is swapped before the new request, since a failure
    // would otherwise call this method again and repeat without end. checkConnect does not undo
    // the swap, so later failures of this tester go straight to the final message.
    if (!connection_test)
        return;
    // One fallback only: a second failure ends the automatic connection.
    disconnect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError), this,
               &BrowserApplication::checkZeapictrlConnect);
    // The second failure ends it, with the page's message.
    connect(connection_test, qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError), this,
            &BrowserApplication::automatic_connection_failed, Qt::UniqueConnection);
    // The server text comes from the signal and is passed on as it is, without another look at its
    // port.
    connection_test->set_urls(serveur, url_autoconnect);
    connection_test->urlExists(serveur, QStringLiteral("/cgi-bin/zeapictrl"), 15000, isHttps);
}

// ------------------------------------------------------------ updates

void BrowserApplication::start_auto_update()
{
    Http_singleton* hs = Http_singleton::instance();
    // A second call does nothing while an updater exists.
    if (!hs->is_autoupdate_enabled() || hs->is_kiosk() || updater)
        return;
    // Set before the check runs; a failed check takes it back below, and a found update sets it
    // again.
    hs->set_autoupdate_started(true);
    updater = new DownloadBinary(hs->get_version(), get_window(), this);
    updater->setQuitAfterLaunch(true);
    updater->setMajorUpgradeAllowed(true);
    connect(updater, &DownloadBinary::updateAvailable, this, &BrowserApplication::onUpdateAvailable);
    connect(updater, &DownloadBinary::updateCheckFailed, this, [](const QString& error) {
        log_message(QStringLiteral("[WARN] Auto Update :: check failed :: ") + error);
        Http_singleton::instance()->set_autoupdate_started(false);
    });
    DownloadBinary* checker = updater;
    // The updater is also the timer's context, so if it is destroyed within the 5 s the call is
    // dropped and the captured pointer is not used.
    QTimer::singleShot(5000, checker, [checker] { checker->checkForUpdates(); });
}

void BrowserApplication::onUpdateAvailable(QVersionNumber, QVersionNumber, QString, QUrl, QString)
{
    update_available = true;
    // The signal's own arguments are ignored and the label is taken from the updater, or left
    // empty without one.
    update_label = updater ? updater->remoteVersionLabel() : QString();
    Http_singleton::instance()->set_autoupdate_started(true);
    log_message(QStringLiteral("[INFO] Auto Update :: update available :: ") + update_label);
    // The list is walked without clean_windows, so entries of deleted windows can still be there
    // as null.
    for (const QPointer<MainWindow>& w : std::as_const(main_windows)) {
        if (w)
            w->on_update_available(update_label);
    }
}

void BrowserApplication::show_update_dialog()
{
    // Needs an updater that has found something, and lets one dialog at a time through.
    if (!updater || update_dialog_open || !updater->isUpdateAvailable())
        return;
    update_dialog_open = true;
    // The window given to the updater at its start may be closed by now, so the current one takes
    // its place.
    updater->setParentWidget(get_window());
    auto* dialog = new UpdateDialog(updater, get_window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // show() returns at once, so the flag is what holds off a second dialog. It is cleared when
    // this one finishes, however the user ends it, and the dialog can then be opened again.
    connect(dialog, &QDialog::finished, this, [this] { update_dialog_open = false; });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
