#include "browser/WebFixture.h"

#include "downloads/Centralwidget_zedownload.h"
#include "downloads/Download_presentation.h"
#include "export/ExportController.h"
#include "export/ExportFixture.h"
#include "export/ExportWithOptionsDialog.h"
#include "support/ExportDialogAnswer.h"
#include "support/RecordingTree.h"
#include "support/ScreenPattern.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace web_fixture;

// On a real X server: the folder dialog of a page's download with its
// builds, and a player export started by the export window's model,
// followed on the window's downloads tab until it is filed as successful.
class tst_PlayerExport_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void dialogShowsTheBuilds();
    void exportEndsInTheSuccessfulList();

private:
    void save(QWidget* w, const QString& name) const;

    QTemporaryDir dir{test_tmp() + QStringLiteral("/player-export-XXXXXX")};
    MainWindow* window = nullptr;
};

void tst_PlayerExport_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    reset_state();
    QVERIFY(dir.isValid());
    window = BrowserApplication::instance()->newMainWindow(true, false, 20, 20, 1400, 900, 0);
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void tst_PlayerExport_xvfb::cleanupTestCase()
{
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_PlayerExport_xvfb::save(QWidget* w, const QString& name) const
{
    QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral(OSTREL_BINARY_DIR "/tests");
    QDir().mkpath(folder);
    QVERIFY(screen_pattern::grab_screen(w->frameGeometry()).save(folder + QLatin1Char('/') + name));
}

void tst_PlayerExport_xvfb::dialogShowsTheBuilds()
{
    using Build = ExportWithOptionsDialog::SelectedDownload;
    ExportWithOptionsDialog d(window);
    d.setOptionsProvider([] {
        const QString base = QStringLiteral("http://127.0.0.1:9/files/");
        return QList<Build>{{QUrl(base + "a"), "player-3.5.2-win64-standalone.zip", "x86_64", "ab", ""},
                            {QUrl(base + "b"), "player_3.5.2_24lts_macos_launcher.dmg", "arm64", "cd", ""},
                            {QUrl(base + "c"), "player_3.5.2_linux_x64.tar.gz", "x86_64", "ef", ""},
                            {QUrl(base + "d"), "player_3.5.2_linux_arm64.tar.gz", "ARM64", "01", ""}};
    });
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTRY_VERIFY_WITH_TIMEOUT(d.isReady(), 20000);
    d.optionsButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.optionCheckBoxes().size() == 4 && d.optionCheckBoxes().first()->isVisible(), 20000);
    QTest::qWait(100);
    save(&d, QStringLiteral("export_dialog_builds.png"));
    QVERIFY(d.integrationCheckBox()->isChecked());
    d.reject();
}

void tst_PlayerExport_xvfb::exportEndsInTheSuccessfulList()
{
    RecordingTree tree(dir.filePath(QStringLiteral("disk")));
    QList<QFileInfo> files;
    for (int m = 0; m < 3; ++m)
        files.append(QFileInfo(tree.add_minute(MinuteRecipe::at(1, QTime(10, 15 + m, 0), 100)).video));
    const QString out = dir.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(out));
    ScriptedPrompt prompt;
    prompt.answer_file(out);

    ExportController c(nullptr);
    c.set_export_context(files, 1, QStringLiteral("1"), tree.day_folder(QDate(2024, 1, 5)),
                         QStringLiteral("2024-01-05 10:15:00.000"));
    c.setEndTime(QStringLiteral("10:18:00"));
    c.setAudioEnabled(true);
    c.chooseDirectory();
    QVERIFY(c.doExport());

    Centralwidget_zedownload* tab = window->get_tab_widget()->get_download_page();
    QVERIFY(tab);
    QCOMPARE(window->get_tab_widget()->currentWidget(), tab);
    Download_presentation* page = tab->presentation;
    QTRY_COMPARE_WITH_TIMEOUT(page->success_list.size(), qsizetype(1), 180000);
    QCOMPARE(page->tabWidget->tabText(0), QStringLiteral("Réussis (1)"));
    QVERIFY(page->error_list.isEmpty());
    page->tabWidget->setCurrentIndex(0);
    QTest::qWait(100);
    save(window, QStringLiteral("player_export_done.png"));

    const QString file = out + QStringLiteral("/CAMERA1_2024-01-05_101500_H264.mp4");
    const QJsonObject probed = export_fixture::probe(file);
    QCOMPARE(export_fixture::frame_count(export_fixture::stream_of(probed, QStringLiteral("video"))), 300);
    QVERIFY(!export_fixture::stream_of(probed, QStringLiteral("audio")).isEmpty());
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_PlayerExport_xvfb>(argc, argv);
}

#include "tst_PlayerExport_xvfb.moc"
