#include "WebFixture.h"

#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "browser/BrowserApplication.h"
#include "browser/MainToolbar.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "downloads/Centralwidget_zedownload.h"
#include "downloads/DownloadFileRecord.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/Download_presentation.h"
#include "support/ScriptedPrompt.h"
#include "browser/TabBar.h"
#include "update/ReporterWidget.h"
#include "net/FavorisFixture.h"
#include "net/DropableScrollArea.h"
#include "net/FavorisTableView.h"
#include "net/MainConnectionWidget.h"
#include "net/ScanWidget.h"
#include "resources/Resources.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <QTest>

// The main window: construction, connection page, scanner panel, window
// events and their 500 ms timers, the resume offer and the close.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void construction();
    void proxySettingIsApplied_data();
    void proxySettingIsApplied();
    void connectionPageIsTabZero();
    void connectionSignalOpensBrowserWithoutProtection();
    void scannerPanelToggles();
    void cardsStayBesideTheScannerPanel_data();
    void cardsStayBesideTheScannerPanel();
    void wholeCardsAtEveryWidth_data();
    void wholeCardsAtEveryWidth();
    void scannedServerNeedsAddressAndPort_data();
    void scannedServerNeedsAddressAndPort();
    void firstMoveGivesSamePointThenFinishes();
    void resizeFinishesAfterTheLastResize();
    void minimisedShowGivesNoActivation();
    void resumeOfferMadeOncePerProcess();
    void closeStoresGeometryAndDeletesWindow();
    void resumeOfferShowsInterruptedDownloads_data();
    void resumeOfferShowsInterruptedDownloads();
    void closeWithActiveDownloadsAsksOnce_data();
    void closeWithActiveDownloadsAsksOnce();
    void downloadsTabComesForwardByItsWidget();
    void logCommandOpensLogSendingDialog();

private:
};

namespace {
// A window whose download register holds the given interrupted files.
class ResumingWindow : public MainWindow
{
public:
    explicit ResumingWindow(QList<DownloadFileRecord> records) : records(std::move(records)) {}

protected:
    QList<DownloadFileRecord> interrupted_downloads() const override { return records; }

private:
    QList<DownloadFileRecord> records;
};

// A download table with rows still running.
class RunningTable : public Download_presentation
{
public:
    explicit RunningTable(int running) : running(running) {}
    int active_download_count() const override { return running; }
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        Download_presentation::closeEvent(event);
    }
    int running = 0;
    int closes = 0;
};

DownloadFileRecord record(const QString& size, const QString& archive)
{
    DownloadFileRecord r;
    r.set_file_size(size);
    r.set_archive_path(archive);
    r.set_file_name(QStringLiteral("f") + size);
    return r;
}

QMutex g_mutex;
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&g_mutex);
    g_log.append(msg);
}
int count_containing(const QString& text)
{
    QMutexLocker lock(&g_mutex);
    int n = 0;
    for (const QString& l : g_log)
        n += l.contains(text) ? 1 : 0;
    return n;
}
} // namespace

void tst_MainWindow::init()
{
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).clear();
    {
        QMutexLocker lock(&g_mutex);
        g_log.clear();
    }
    qInstallMessageHandler(capture);
}

void tst_MainWindow::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_MainWindow::construction()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("BRIVANE OSTREL " OSTREL_VERSION));
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w.minimumWidth(), qMin(avail.width(), 1600));
    QCOMPARE(w.minimumHeight(), qMin(avail.height(), 900));
    auto* toolbar = qobject_cast<MainToolbar*>(w.get_tab_widget()->cornerWidget(Qt::TopRightCorner));
    QVERIFY(toolbar);
    QCOMPARE(toolbar->iconSize(), QSize(20, 20));
    QVERIFY(toolbar->styleSheet().startsWith(QLatin1String("QToolBar { background-color:#333333;")));
    QCOMPARE(w.get_tab_widget()->count(), 0);
    QVERIFY(!w.isVisible());  // the constructor does not show the window
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window ::Constructor DONE")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Crash File checker :: directory + ")), 1);
}

void tst_MainWindow::proxySettingIsApplied_data()
{
    QTest::addColumn<bool>("useSystem");
    QTest::newRow("system proxy") << true;
    QTest::newRow("no proxy") << false;
}

void tst_MainWindow::proxySettingIsApplied()
{
    QFETCH(bool, useSystem);
    {
        Settings s;
        s.set_use_system_proxy(useSystem);
    }
    MainWindow w;
    QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), useSystem);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: Proxy use system configuration ")
                              + QString::number(useSystem ? 1 : 0)),
             1);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void tst_MainWindow::connectionPageIsTabZero()
{
    MainWindow w;
    w.setConnection(false);
    TabWidget* tabs = w.get_tab_widget();
    QTRY_COMPARE(tabs->count(), 1);  // the warm-up view goes at the next turn
    QWidget* page = tabs->widget(0);
    QCOMPARE(page->styleSheet(), QStringLiteral("background:#1B1B1B"));
    QVERIFY(page->acceptDrops());
    QWidget* central = page->findChild<QWidget*>(QStringLiteral("central"));
    QVERIFY(central);
    QCOMPARE(central->parentWidget(), page);
    QVERIFY(w.get_connection_widget());
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: Connection Screen displayed")), 1);
    QCOMPARE(count_containing(QStringLiteral("auto connect favoris")), 0);
}

void tst_MainWindow::connectionSignalOpensBrowserWithoutProtection()
{
    MainWindow w;
    w.setConnection(false);
    emit w.get_connection_widget()->connection(QStringLiteral("https://127.0.0.1:8443"),
                                               QStringLiteral("https://127.0.0.1:8443/index.php?key=abcdef"), true,
                                               QStringLiteral("vpn.example"), true);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: connection :: app protection  1")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: setBrowser :: app protection      0")), 1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: setBrowser :: is vpn              1")), 1);
    // The user key never reaches the log.
    QCOMPARE(count_containing(QStringLiteral("key=abcdef")), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Tab view :: loginLoad STOP")), 1);

    emit w.get_connection_widget()->connection(QStringLiteral("http://127.0.0.1"), QStringLiteral("http://127.0.0.1/"),
                                               false);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: connection :: url server     http://127.0.0.1")), 1);
}

void tst_MainWindow::scannerPanelToggles()
{
    MainWindow w;
    w.setConnection(false);
    QVERIFY(!w.get_scan_widget());
    QVERIFY(QMetaObject::invokeMethod(&w, "setup_zescan"));
    ScanWidget* panel = w.get_scan_widget();
    QVERIFY(panel);
    QCOMPARE(panel->minimumWidth(), 250);
    QCOMPARE(panel->maximumWidth(), 250);
    QCOMPARE(panel->parentWidget(), w.get_tab_widget()->widget(0));
    QPointer<ScanWidget> guard(panel);
    emit panel->emit_close();  // its close button removes the panel
    QVERIFY(!w.get_scan_widget());
    QTRY_VERIFY(guard.isNull());
}

void tst_MainWindow::cardsStayBesideTheScannerPanel_data()
{
    QTest::addColumn<int>("width");  // of the window
    QTest::newRow("1400 px") << 1400;
    QTest::newRow("1700 px") << 1700;
    QTest::newRow("1150 px, the narrowest with the panel") << 1150;
}

void tst_MainWindow::cardsStayBesideTheScannerPanel()
{
    QFETCH(int, width);
    for (int i = 0; i < 12; ++i)
        favoris_fixture::add(QStringLiteral("S%1").arg(i), QStringLiteral("https://127.0.0.1:9/%1").arg(i),
                             QStringLiteral("G"));
    MainWindow w;
    w.setConnection(false);
    w.resize(width, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    MainConnectionWidget* page = w.get_connection_widget();
    QVERIFY(page);
    auto grid = [&]() -> FavorisTableView* {
        for (FavorisTableView* v : page->sections())
            if (v->group_name() == QLatin1String("G"))
                return v;
        return nullptr;
    };
    // As many whole cards a row as the table holds, and the last one inside
    // the table and beside the panel.
    auto laid_out_on_central = [&](QString* why) {
        FavorisTableView* view = grid();
        if (!view)
            return false;
        const int central = page->central()->width();
        const int columns = view->model()->columnCount();
        const int last_right = view->columnViewportPosition(columns - 1) + view->columnWidth(columns - 1);
        const int view_right = view->mapTo(page->central(), QPoint(view->width(), 0)).x();
        *why = QStringLiteral("central %1, columns %2, last column ends at %3 of %4, view ends at %5")
                   .arg(central).arg(columns).arg(last_right).arg(view->viewport()->width()).arg(view_right);
        return last_right <= view->viewport()->width() && last_right + 260 > view->viewport()->width()
            && view_right <= central;
    };
    QString why;
    QTRY_VERIFY2(laid_out_on_central(&why), qPrintable(why));
    const int alone = grid()->model()->columnCount();

    QVERIFY(QMetaObject::invokeMethod(&w, "setup_zescan"));
    QVERIFY(w.get_scan_widget());
    QTRY_VERIFY2(laid_out_on_central(&why) && grid()->model()->columnCount() < alone, qPrintable(why));
    QCOMPARE(page->central()->width() + w.get_scan_widget()->width(), w.get_tab_widget()->widget(0)->width());

    // Closed again: the cards take the whole width back.
    QVERIFY(QMetaObject::invokeMethod(&w, "setup_zescan"));
    QTRY_VERIFY2(laid_out_on_central(&why) && grid()->model()->columnCount() == alone, qPrintable(why));
}

void tst_MainWindow::wholeCardsAtEveryWidth_data()
{
    // Cards are 260 px wide; each group's table has 10 px of margin on either
    // side, and the page's vertical scroll bar, when it shows, takes 10 px more.
    QTest::addColumn<int>("central");     // width of the page's "central"
    QTest::addColumn<int>("favourites");  // in one group: 3 need no scroll bar, 40 do
    QTest::addColumn<int>("columns");     // whole cards a row
    QTest::newRow("800, no bar") << 800 << 3 << 3;
    QTest::newRow("800, bar") << 800 << 40 << 2;
    QTest::newRow("1059, no bar") << 1059 << 3 << 3;
    QTest::newRow("1060, no bar") << 1060 << 3 << 4;
    QTest::newRow("1060, bar") << 1060 << 40 << 3;
    QTest::newRow("1065, bar") << 1065 << 40 << 3;
    QTest::newRow("1069, bar") << 1069 << 40 << 3;
    QTest::newRow("1070, bar") << 1070 << 40 << 4;
    QTest::newRow("1320, no bar") << 1320 << 3 << 5;
    QTest::newRow("1320, bar") << 1320 << 40 << 4;
    QTest::newRow("1329, bar") << 1329 << 40 << 4;
    QTest::newRow("1330, bar") << 1330 << 40 << 5;
    QTest::newRow("1580, no bar") << 1580 << 3 << 6;
    QTest::newRow("1580, bar") << 1580 << 40 << 5;
    QTest::newRow("1589, bar") << 1589 << 40 << 5;
    QTest::newRow("1590, bar") << 1590 << 40 << 6;
}

void tst_MainWindow::wholeCardsAtEveryWidth()
{
    QFETCH(int, central);
    QFETCH(int, favourites);
    QFETCH(int, columns);
    for (int i = 0; i < favourites; ++i)
        favoris_fixture::add(QStringLiteral("S%1").arg(i), QStringLiteral("https://127.0.0.1:9/%1").arg(i),
                             QStringLiteral("G"));
    MainWindow w;
    w.setConnection(false);
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    MainConnectionWidget* page = w.get_connection_widget();
    QVERIFY(page);
    QTRY_VERIFY(page->central()->width() > 1);
    // The window around "central" keeps its own width.
    w.resize(central + w.width() - page->central()->width(), 900);
    QTRY_COMPARE(page->central()->width(), central);

    auto grid = [&]() -> FavorisTableView* {
        for (FavorisTableView* v : page->sections())
            if (v->group_name() == QLatin1String("G"))
                return v;
        return nullptr;
    };
    const bool bar = favourites > 3;
    auto laid_out = [&](QString* why) {
        FavorisTableView* view = grid();
        if (!view || !view->model() || view->model()->columnCount() < 1)
            return false;
        const int shown = view->model()->columnCount();
        const int last_right = view->columnViewportPosition(shown - 1) + view->columnWidth(shown - 1);
        *why = QStringLiteral("central %1, scroll bar %2, %3 columns, the last one ending at %4 of %5")
                   .arg(page->central()->width())
                   .arg(page->scroll_area()->verticalScrollBar()->isVisible())
                   .arg(shown)
                   .arg(last_right)
                   .arg(view->viewport()->width());
        return page->scroll_area()->verticalScrollBar()->isVisible() == bar && shown == columns
            && last_right <= view->viewport()->width();
    };
    QString why;
    QTRY_VERIFY2(laid_out(&why), qPrintable(why));
}

void tst_MainWindow::scannedServerNeedsAddressAndPort_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("checked");
    QTest::newRow("both") << QStringLiteral("127.0.0.1") << QStringLiteral("443") << true;
    QTest::newRow("own port") << QStringLiteral("127.0.0.1") << QStringLiteral("7443") << true;
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << QString() << false;
    QTest::newRow("no address") << QString() << QStringLiteral("443") << false;
}

void tst_MainWindow::scannedServerNeedsAddressAndPort()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(bool, checked);
    MainWindow w;
    w.setConnection(false);
    QVERIFY(QMetaObject::invokeMethod(&w, "connect_scanned_ip", Q_ARG(QString, ip), Q_ARG(QString, port)));
    // The server is connected on the port the scanner found it on.
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main connection page :: checkConnect url :: https://127.0.0.1:")
                              + port),
             checked ? 1 : 0);
}

void tst_MainWindow::firstMoveGivesSamePointThenFinishes()
{
    MainWindow w;
    // From construction on: the window's first move may come with its show.
    QSignalSpy moves(&w, &MainWindow::event_window_move);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Past the end of that move, if any.
    QTRY_COMPARE(count_containing(QStringLiteral("[INFO] Main Window :: move security :: set move finished")),
                 moves.isEmpty() ? 0 : 1);
    const int finishes_before = count_containing(QStringLiteral("[INFO] Main Window :: move security :: set move finished"));
    QSignalSpy finished(&w, &MainWindow::event_window_move_finished);
    QSignalSpy activations(&w, &MainWindow::event_window_activate);
    w.move(40, 30);
    QTRY_VERIFY(moves.size() >= 1);
    QCOMPARE(moves.first().at(0).toPoint(), moves.first().at(1).toPoint());
    w.move(80, 60);
    QTRY_VERIFY(moves.size() >= 2);
    QCOMPARE(moves.last().at(0).toPoint(), moves.at(moves.size() - 2).at(1).toPoint());
    QVERIFY(moves.last().at(1).toPoint() != moves.last().at(0).toPoint());
    QCOMPARE(finished.size(), 0);
    const int activations_before = int(activations.size());
    QVERIFY(finished.wait(2000));  // 500 ms after the last move
    QCOMPARE(finished.size(), 1);
    QVERIFY(activations.size() > activations_before);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: move security :: set move finished")),
             finishes_before + 1);
}

void tst_MainWindow::resizeFinishesAfterTheLastResize()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy resizes(&w, &MainWindow::event_window_resize);
    QSignalSpy finished(&w, &MainWindow::event_window_resize_finished);
    // Whatever the show started has run out first.
    QList<QTimer*> timers = w.findChildren<QTimer*>();
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isSingleShot() && t->isActive(); }), 5000);
    resizes.clear();
    finished.clear();
    w.resize(w.width() + 10, w.height() + 10);
    QTRY_VERIFY(resizes.size() >= 1);
    QTimer* settle = nullptr;
    for (QTimer* timer : timers) {
        if (timer->isSingleShot() && timer->isActive())
            settle = timer;
    }
    QVERIFY(settle);
    // Half of its time run out, then a second resize: its time starts again
    // (without a restart what remains could only have gone down).
    QTRY_VERIFY_WITH_TIMEOUT(settle->remainingTime() < settle->interval() / 2, 5000);
    QVERIFY(finished.isEmpty());
    const int remaining_before = settle->remainingTime();
    w.resize(w.width() + 10, w.height() + 10);
    QTRY_VERIFY(resizes.size() >= 2);
    QVERIFY(settle->remainingTime() > remaining_before);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
}

void tst_MainWindow::minimisedShowGivesNoActivation()
{
    MainWindow w;
    QSignalSpy activations(&w, &MainWindow::event_window_activate);
    QSignalSpy hides(&w, &MainWindow::event_window_hide);
    w.setWindowState(Qt::WindowMinimized);
    w.show();
    QCoreApplication::processEvents();
    QVERIFY(count_containing(QStringLiteral("[INFO] Main Window :: event filter :: Show")) >= 1);
    QCOMPARE(activations.size(), 0);
    w.hide();
    QVERIFY(hides.size() >= 1);
}

void tst_MainWindow::resumeOfferMadeOncePerProcess()
{
    BrowserApplication* app = BrowserApplication::instance();
    QVERIFY(app);
    app->set_resume_offer_done(false);
    MainWindow first;
    QVERIFY(!app->is_resume_offer_done());  // not at construction
    first.show();
    QVERIFY(app->is_resume_offer_done());
    MainWindow second;
    second.show();
    QVERIFY(app->is_resume_offer_done());
}

void tst_MainWindow::closeStoresGeometryAndDeletesWindow()
{
    QPointer<MainWindow> w = new MainWindow();
    w->setConnection(false);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.data()));
    const QRect g = w->geometry();
    QVERIFY(w->close());
    {
        Settings s;
        QCOMPARE(s.get_window_geometry(), g);
        QCOMPARE(s.get_window_maximized(), false);
    }
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: ")
                              + QString::number(g.x()) + QLatin1Char('x') + QString::number(g.y()) + QLatin1Char('x')
                              + QString::number(g.width()) + QLatin1Char('x') + QString::number(g.height())
                              + QStringLiteral("x0")),
             1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: closeEvent :: delete ")), 2);
    QTRY_VERIFY(w.isNull());
}

void tst_MainWindow::resumeOfferShowsInterruptedDownloads_data()
{
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<qint64>("total");
    QTest::newRow("nothing interrupted") << QStringList() << qint64(-1);
    QTest::newRow("sizes summed, blank skipped") << QStringList{"1200", "", "300"} << qint64(1500);
    QTest::newRow("no size known") << QStringList{"", "x"} << qint64(0);
}

void tst_MainWindow::resumeOfferShowsInterruptedDownloads()
{
    QFETCH(QStringList, sizes);
    QFETCH(qint64, total);
    QList<DownloadFileRecord> records;
    for (const QString& size : sizes)
        records << record(size, QStringLiteral("/srv/archives/a") + QString::number(records.size()));
    BrowserApplication::instance()->set_resume_offer_done(false);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Ok"));
    ResumingWindow w(records);
    w.setConnection(false);
    w.show();
    QVERIFY(BrowserApplication::instance()->is_resume_offer_done());
    if (records.isEmpty()) {
        QCOMPARE(prompt.count(), 0);
        QVERIFY(!w.get_tab_widget()->has_download_page());
        return;
    }
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.text, QStringLiteral("Téléchargements détectés"));
    QCOMPARE(prompt.last().message.informative_text, QStringLiteral("Reprise automatique des téléchargements"));
    QCOMPARE(prompt.last().message.buttons, QStringList{QStringLiteral("Ok")});
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: set full datasize ")), total > 0 ? 1 : 0);
    if (total > 0)
        QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: set full datasize ") + QString::number(total)),
                 1);
    // One row for all the files: it registers them at once.
    QCOMPARE(count_containing(QStringLiteral("[INFO] ZeDownload_log:: file list count ") + QString::number(sizes.size())),
             1);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct with manager")), 1);
    Centralwidget_zedownload* page = w.get_tab_widget()->get_download_page();
    QVERIFY(page);
    QCOMPARE(w.get_tab_widget()->currentWidget(), page);

    // Once per process: another window offers nothing.
    ResumingWindow second(records);
    second.show();
    QCOMPARE(prompt.count(), 1);
}

void tst_MainWindow::closeWithActiveDownloadsAsksOnce_data()
{
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("nothing running") << 0 << QString() << true;
    QTest::newRow("Non keeps the window") << 2 << QStringLiteral("Non") << false;
    QTest::newRow("Oui stops them, asked once") << 2 << QStringLiteral("Oui") << true;
}

void tst_MainWindow::closeWithActiveDownloadsAsksOnce()
{
    QFETCH(int, running);
    QFETCH(QString, answer);
    QFETCH(bool, closed);
    ScriptedPrompt prompt;
    if (!answer.isEmpty())
        prompt.answer(answer);
    QPointer<MainWindow> w = new MainWindow();
    w->setConnection(false);
    w->display_download_details();
    Centralwidget_zedownload* page = w->get_tab_widget()->get_download_page();
    QVERIFY(page);
    auto* table = new RunningTable(running);
    delete page->presentation;
    page->presentation = table;
    table->setParent(page);
    QPointer<RunningTable> table_guard(table);
    const auto keys = web_fixture::register_own_and_other(table);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.data()));

    QCOMPARE(w->close(), closed);
    QCOMPARE(prompt.count(), running > 0 ? 1 : 0);
    if (running > 0) {
        QCOMPARE(prompt.last().message.text, QStringLiteral("Téléchargements actifs"));
        QCOMPARE(prompt.last().message.informative_text,
                 QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"));
    }
    QCOMPARE(count_containing(QStringLiteral("[INFO] Main Window :: YES to CANCEL DOWNLOAD")),
             answer == QLatin1String("Oui") ? 1 : 0);
    QCOMPARE(count_containing(QStringLiteral("Tab view :: close tab :: YES to CANCEL DOWNLOAD")), 0);
    QCOMPARE(count_containing(QStringLiteral("Tab view :: close tab :: NO to CANCEL DOWNLOAD")), 0);
    // Only this window's downloads leave the register.
    QCOMPARE(count_containing(QStringLiteral("[INFO] ZeDownload_log :: clear download log ")), 0);
    QVERIFY(web_fixture::registered_keys().contains(keys->other));
    QCOMPARE(web_fixture::registered_keys().contains(keys->own), answer != QLatin1String("Oui"));
    if (!closed) {
        QVERIFY(w->isVisible());
        QVERIFY(w->get_tab_widget()->has_download_page());
        delete w.data();
        return;
    }
    QVERIFY(table_guard);
    QVERIFY(table_guard->closes >= 1);  // its downloads were stopped
    QTRY_VERIFY(w.isNull());
    QCOMPARE(prompt.count(), running > 0 ? 1 : 0);
}

void tst_MainWindow::downloadsTabComesForwardByItsWidget()
{
    MainWindow w;
    w.setConnection(false);
    TabWidget* tabs = w.get_tab_widget();
    auto* earlier = new QWidget();
    tabs->addTab(earlier, QStringLiteral("Autre"));
    w.display_download_details();
    Centralwidget_zedownload* page = tabs->get_download_page();
    QVERIFY(page);
    QCOMPARE(tabs->currentWidget(), page);
    // An earlier tab goes: the kept index is stale, the tab is still found.
    tabs->removeTab(tabs->indexOf(earlier));
    delete earlier;
    tabs->setCurrentIndex(0);
    // Asked again without rows, as "Gestionnaire d'archivage" does: the current tab stays.
    w.display_download_details();
    QCOMPARE(tabs->currentIndex(), 0);
    w.display_download_details(QList<Presentation_Interface*>());
    QCOMPARE(tabs->currentIndex(), 0);
    // A row brings it forward, its file named in the log.
    const QString path = QDir::tempPath() + QStringLiteral("/141500_c1.zevideo");
    const int named = count_containing(QStringLiteral(":: display_download_details :: item->get_filename() + ") + path);
    w.display_download_details(QList<Presentation_Interface*>{new DownloadItem_Presentation(nullptr, path)});
    QCOMPARE(tabs->currentWidget(), page);
    QCOMPARE(count_containing(QStringLiteral(":: display_download_details :: item->get_filename() + ") + path),
             named + 1);
}

void tst_MainWindow::logCommandOpensLogSendingDialog()
{
    MainWindow w;
    // A dump left after the window was built: the log command leaves it alone.
    const QString dump = Http_singleton::instance()->get_data_path() + QStringLiteral("/crash_reports/a/x.dmp");
    const QString meta = Http_singleton::instance()->get_data_path() + QStringLiteral("/crash_reports/a/x.meta");
    QVERIFY(QDir().mkpath(QFileInfo(dump).absolutePath()));
    for (const QString& path : {dump, meta}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    emit w.get_tab_widget()->get_tab_bar()->tabbar_send_zelog();
    QPointer<ReporterWidget> dialog;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<ReporterWidget*>(top))
            dialog = r;
    }
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->is_log_sending());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Brivane Ostrel — Envoi des journaux"));
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(QFile::exists(dump) && QFile::exists(meta));
    QDir(Http_singleton::instance()->get_data_path() + QStringLiteral("/crash_reports/a")).removeRecursively();
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_MainWindow>(argc, argv);
}

#include "tst_MainWindow.moc"
