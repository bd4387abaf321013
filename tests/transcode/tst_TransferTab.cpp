#include "TransferFixture.h"

#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/WebFixture.h"
#include "support/LogCapture.h"
#include "support/FakePlatformServer.h"
#include "transcode/CentralWidget_ZeTranscode.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_log.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace transfer_fixture;

namespace {
const QString kCode = QStringLiteral("Qx7Rk2Zt");
constexpr int kLong = 120000;
} // namespace

// The transfer tab of a main window closed while it still transcodes: its
// workers stop and go with it, and nothing is left running at the exit.
class tst_TransferTab : public QObject
{
    Q_OBJECT
private slots:
    void init() { web_fixture::reset_state(); }
    void closing_the_tab_mid_transcode_stops_the_threads();
};

void tst_TransferTab::closing_the_tab_mid_transcode_stops_the_threads()
{
    FakePlatformServer::trust_test_ca();
    LogCapture log;
    FakePlatformServer server;
    server.set_code(kCode);
    const QString video = make_video(test_tmp() + QStringLiteral("/files/long_20240115_103000.mp4"),
                                     QStringLiteral("160x120"), 5, 200);
    QVERIFY(!video.isEmpty());

    MainWindow window;
    window.setConnection(false);
    window.show();
    TabWidget* tabs = window.get_tab_widget();
    QTRY_COMPARE(tabs->count(), 1);
    emit tabs->get_tab_bar()->tabbar_ze_transcode();
    auto* central = qobject_cast<CentralWidget_ZeTranscode*>(tabs->currentWidget());
    QVERIFY(central);
    Ze_Transcode_presentation* page = central->transcode_presentation;
    QVERIFY(page);

    page->transcode_file(video, server.host(), server.port_text(), kCode, QString());
    QPointer<Ze_Transcode> transcoder = page->get_transcode_threads().value(video);
    QVERIFY(transcoder);
    QSignalSpy finished(transcoder.data(), &Ze_Transcode::finished);
    // Mid-run: a minute is out, the rest held until the tab is closed.
    MinuteHold hold(transcoder);
    QTRY_VERIFY_WITH_TIMEOUT(hold.reached(), kLong);
    QVERIFY(transcoder->isRunning());

    QPointer<Ze_Transcode_presentation> gone = page;
    QPointer<CentralWidget_ZeTranscode> tab = central;
    tabs->closeTab(tabs->indexOf(central));
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(tab.isNull(), kLong);
    QVERIFY(gone.isNull());
    // The page's end waited for the stopped transcoder and deleted it.
    QVERIFY(transcoder.isNull());
    QCOMPARE(finished.size(), 0);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(log.count(QStringLiteral("a worker did not end in time")), 0);
    // The journal still names the cut-short source, for the next start.
    QVERIFY(Ze_Transcode_log::json_is_transcoding(video));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_TransferTab>(argc, argv);
}

#include "tst_TransferTab.moc"
