#include "TransferFixture.h"
#include "TranscodeFixture.h"

#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/WebFixture.h"
#include "support/LogCapture.h"
#include "transcode/CentralWidget_ZeTranscode.h"
#include "transcode/ZeDialog_date.h"
#include "transcode/ZeFile_dialog.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_log.h"
#include "transcode/Ze_Transmitter.h"
#include "transcode/Ze_drop_enable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QtTest>

using namespace transfer_fixture;

namespace {
const QString kCode = QStringLiteral("Qx7Rk2Zt");
constexpr int kLong = 240000;

QString shot_dir()
{
    const QString dir = qEnvironmentVariableIsSet("OSTREL_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("OSTREL_SCREENSHOT_DIR")
                            : QStringLiteral(OSTREL_BINARY_DIR "/tests/transfer_shots");
    QDir().mkpath(dir);
    return dir;
}
} // namespace

// The transfer page in a real window: opened from the main window, fed by a
// drop as a file manager makes it, run to the end against the fixture server.
class tst_TransferPage_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void init() { web_fixture::reset_state(); }
    void drop_transmit_and_follow_to_the_end();

private:
    void save_shot(QWidget* window, const QString& name);
};

void tst_TransferPage_xvfb::save_shot(QWidget* window, const QString& name)
{
    // Paint what the window holds now, then take it from the screen.
    window->repaint();
    QCoreApplication::processEvents();
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(shot_dir() + QLatin1Char('/') + name));
}

void tst_TransferPage_xvfb::drop_transmit_and_follow_to_the_end()
{
    FakePlatformServer::trust_test_ca();
    LogCapture log;
    FakePlatformServer server;
    server.set_code(kCode);
    const QString files = test_tmp() + QStringLiteral("/files");
    // A five-minute video sent at "LOW", so that its later minutes are still
    // encoding when its first one is uploaded.
    const QString video =
        make_video(files + QStringLiteral("/cam_20240115_103000.mp4"), QStringLiteral("320x240"), 5, 300);
    QVERIFY(!video.isEmpty());
    transcode_fixture::PairRecipe recipe;
    recipe.start = QDateTime(QDate(2024, 1, 15), QTime(9, 0, 0));
    recipe.frames = 30;
    const auto pair = transcode_fixture::write_pair(files + QStringLiteral("/export"), recipe);
    const QString png = make_picture(files + QStringLiteral("/IMG_20240116_120000.png"), 800, 600);
    const QString tiff = make_picture(files + QStringLiteral("/scan_20240116_130000.tif"), 1200, 900);
    const QString day = files + QStringLiteral("/2024-01-14");
    write_minute(day, 1, QDateTime(QDate(2024, 1, 14), QTime(8, 0)), 60);
    write_minute(day, 1, QDateTime(QDate(2024, 1, 14), QTime(8, 1)), 30);

    MainWindow window;
    window.setConnection(false);
    window.resize(1500, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TabWidget* tabs = window.get_tab_widget();
    QTRY_COMPARE(tabs->count(), 1);

    // The toolbar's command opens the tab once.
    emit tabs->get_tab_bar()->tabbar_ze_transcode();
    auto* central = qobject_cast<CentralWidget_ZeTranscode*>(tabs->currentWidget());
    QVERIFY(central);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("TRANSMISSION VIDEO"));
    tabs->setCurrentIndex(0);
    emit tabs->get_tab_bar()->tabbar_ze_transcode();
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->count(), 2);
    tabs->setCurrentWidget(central);
    Ze_Transcode_presentation* page = central->transcode_presentation;
    QVERIFY(page);
    QVERIFY(central->acceptDrops());

    Ui_Ze_Transcode_presentation& ui = page->form();
    ui.ui_comboBox_serveurs->setEditText(QStringLiteral("https://") + server.host() + QLatin1Char(':')
                                         + server.port_text());
    ui.txt_transmit_code->setText(kCode);
    ui.ui_comboBox_profils_video->setCurrentIndex(3);

    // A file manager's drop: the addresses as text/uri-list, the paths as text.
    ZeFile_dialog::set_runner_for_tests([](ZeFile_dialog* dialog) {
        for (ZeDialog_date* row : dialog->get_dialog_date_list())
            row->get_checkbox_day()->setChecked(true);
        return int(QDialog::Accepted);
    });
    QMimeData data;
    QList<QUrl> urls;
    QStringList paths{video, pair.data_path, png, tiff, day};
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    data.setText(paths.join(QLatin1Char('\n')));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(ui.send_files_list_widget)->event(&enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(ui.send_files_list_widget)->event(&drop);
    ZeFile_dialog::set_runner_for_tests({});
    QCOMPARE(page->get_file_widgets().size(), 5);
    QCOMPARE(ui.lbl_title_informations->text(), QStringLiteral("Listes de fichiers ( 4 sélectionnés )"));
    save_shot(&window, QStringLiteral("transfer_dropped.png"));

    // Watch the run: the first minute of the video reaching the server while
    // the video is still being transcoded, held at a minute until then.
    bool minute_while_encoding = false;
    bool percentages_shown = false;
    bool mid_shot = false;
    std::unique_ptr<MinuteHold> hold;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (Ze_Transcode* transcoder = page->get_transcode_threads().value(video); transcoder && !hold)
            hold = std::make_unique<MinuteHold>(transcoder);
        const bool encoding = page->get_transcode_list().contains(video);
        for (QProgressBar* bar : bars_of(ui.ui_scrollAreaWidgetContents_transmit) + bars_of(ui.ui_scrollAreaWidgetContents_transcode))
            percentages_shown = percentages_shown || bar->text().contains(QLatin1String(" %"));
        if (!encoding || !server.frames_by_minute().contains(QStringLiteral("202401151030")))
            return;
        minute_while_encoding = true;
        if (!mid_shot) {
            mid_shot = true;
            save_shot(&window, QStringLiteral("transfer_mid_run.png"));
        }
        if (hold)
            hold->release();
    });
    watch.start(20);
    ui.pushButton_videoTranscode->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->get_file_widgets().isEmpty(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(page->get_transcode_list().isEmpty() && page->get_transmit_list().isEmpty(), kLong);
    watch.stop();

    // One check by the page, with the earliest start among the rows (the
    // day's), ahead of the checks each upload makes of its own.
    QCOMPARE(log.count(QStringLiteral("transcode test connection :: test connexion on date")), 1);
    QCOMPARE(log.count(QStringLiteral("test connexion on date : 20240114080000")), 1);
    QVERIFY2(server.key_checks().first().contains("starttime=20240114080000"), server.key_checks().first());
    QCOMPARE(server.key_checks().size(), 1 + server.imports().size());
    QVERIFY(minute_while_encoding);
    QVERIFY(percentages_shown);

    const QMap<QString, QList<ImportedFrame>> minutes = server.frames_by_minute();
    // Every minute once, none empty: the day's two, the pair's and the video's five.
    QCOMPARE(minutes.keys(), QStringList({"202401140800", "202401140801", "202401150900", "202401151030",
                                          "202401151031", "202401151032", "202401151033", "202401151034"}));
    QCOMPARE(minutes.value(QStringLiteral("202401151031")).value(0).framesize, QByteArray("640x480"));
    int pictures = 0;
    for (const ImportRequest& r : server.imports())
        pictures += r.picture ? 1 : 0;
    QCOMPARE(pictures, 2);

    // Every row grey at 100 %; the transcode rows are gone.
    const QList<QProgressBar*> bars = bars_of(ui.ui_scrollAreaWidgetContents_transmit);
    QCOMPARE(bars.size(), 10);
    for (QProgressBar* bar : bars) {
        QCOMPARE(bar->value(), 100);
        QVERIFY(bar->styleSheet().contains(QLatin1String("gray")));
    }
    QVERIFY(bars_of(ui.ui_scrollAreaWidgetContents_transcode).isEmpty());
    QTRY_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList());
    QDir destination(TransmissionKey::destination_folder(server.host(), server.port_text(), kCode));
    QCOMPARE(destination.entryList({QStringLiteral("*.zevideo"), QStringLiteral("*.zeseek")}, QDir::Files),
             QStringList());
    QCOMPARE(QDir(TransmissionKey::transmission_root()).entryList({QStringLiteral("*.jpeg")}, QDir::Files),
             QStringList());
    // The user's files stay where they were.
    for (const QString& p : paths)
        QVERIFY2(QFileInfo::exists(p), qPrintable(p));
    save_shot(&window, QStringLiteral("transfer_end.png"));
    QScrollBar* rows_scroll = ui.ui_scrollArea_transmit->verticalScrollBar();
    rows_scroll->setValue(rows_scroll->maximum());
    save_shot(&window, QStringLiteral("transfer_end_last_rows.png"));

    QPointer<Ze_Transcode_presentation> gone = page;
    tabs->closeTab(tabs->indexOf(central));
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(tabs->count(), 1);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_TransferPage_xvfb>(argc, argv);
}

#include "tst_TransferPage_xvfb.moc"
