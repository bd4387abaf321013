// The connection page with a large favourites store, on the real page widget
// embedded in a shown window as the main window embeds it:
//  - read: the store read alone (`Settings::read_favoris_groups`, what each
//    rebuild and reload reads);
//  - build: the page made and shown until its sections stand (constructor,
//    first layout, first reload);
//  - rebuild: `refreshUi` (what a set switch or a group change runs), the
//    call alone on the GUI thread, then with the events it leaves (the old
//    sections' deletion, layout, the paint of what is visible);
//  - scroll: from top to bottom a page at a time, the slowest step (the
//    sections that come into view are built then);
//  - import of an empty favourites file and of a file holding the whole store,
//    through the page, until it has ended (the file and the store on the
//    store thread, the rebuild);
//  - import of a file of R group records through `Settings::import_settings`
//    (which waits for the store thread).
//
//   bench_connection_page [--stores 1000x400,5000x2000,20000x8000,20000x1] [--records 20000,100000]
//                         [--repeat 5] [--width 1400] [--height 900]
//
// A store "NxG" holds N favourites spread over G named groups (the test
// fixture's large store). Wall-clock times on the GUI thread, medians over
// the repeats (worst in brackets). Run under xvfb-run with QT_QPA_PLATFORM=xcb
// to measure a real window.

#include "app/Settings.h"
#include "bench/BenchTimes.h"
#include "bench/BenchTools.h"
#include "net/DropableScrollArea.h"
#include "net/FavorisFixture.h"
#include "net/FavorisTableView.h"
#include "net/MainConnectionWidget.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using bench::arg_value;
using bench::ms_of;
using bench::Series;

// A file of R group records of the default set, nothing else.
void make_records_file(const QString& path, int records)
{
    QSettings file(path, QSettings::IniFormat);
    for (int g = 0; g < records; ++g)
        file.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Liste %1").arg(g));
    file.sync();
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The page's "central" in a shown window, as the main window holds it.
struct Window {
    Window(int width, int height)
        : page(new MainConnectionWidget(width, height))
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page->central());
        window.resize(width, height);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window, 60000);
        page->apply_window_size(QSize(width, height));
    }
    QWidget window;
    MainConnectionWidget* page;  // goes with "central", which the window owns
    bool exposed = false;
};

QString figure(const Series& s)
{
    return QStringLiteral("%1 [%2]").arg(s.median(), 7, 'f', 1).arg(s.worst(), 7, 'f', 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList stores =
        arg_value(args, QStringLiteral("--stores"), QStringLiteral("1000x400,5000x2000,20000x8000,20000x1"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList records = arg_value(args, QStringLiteral("--records"), QStringLiteral("20000,100000"))
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int repeat = arg_value(args, QStringLiteral("--repeat"), QStringLiteral("5")).toInt();
    const int width = arg_value(args, QStringLiteral("--width"), QStringLiteral("1400")).toInt();
    const int height = arg_value(args, QStringLiteral("--height"), QStringLiteral("900")).toInt();
    QTemporaryDir tmp;

    std::printf("platform %s, window %dx%d, load %s\n", qPrintable(QGuiApplication::platformName()), width, height,
                qPrintable(bench_tools::load_average(3)));
    std::printf("%-12s %9s %18s %18s %18s %18s %18s %18s %18s\n", "store", "sections", "read ms", "build ms",
                "rebuild call ms", "rebuild+events ms", "scroll step ms", "import empty ms", "import whole ms");
    for (const QString& store_size : stores) {
        const int favourites = store_size.section(QLatin1Char('x'), 0, 0).toInt();
        const int groups = store_size.section(QLatin1Char('x'), 1, 1).toInt();
        favoris_fixture::large_store(favourites, groups);
        const QString empty_file = tmp.filePath(QStringLiteral("empty.zefav"));
        { QSettings(empty_file, QSettings::IniFormat).sync(); }
        const QString whole_file = tmp.filePath(QStringLiteral("whole_%1.zefav").arg(store_size));
        {
            ScriptedPrompt prompt;
            prompt.answer_file(whole_file);
            Settings::export_settings(QString(), QStringLiteral("favoris"));
        }

        Series read, build, rebuild_call, rebuild_all, scroll, import_empty, import_whole;
        int sections = 0;
        for (int r = 0; r < repeat; ++r) {
            favoris_fixture::large_store(favourites, groups);
            QElapsedTimer t;
            {
                Settings settings;
                settings.read_favoris_groups();  // parses the store file once
                t.start();
                settings.read_favoris_groups();
                read.add(ms_of(t));
            }
            t.restart();
            auto w = std::make_unique<Window>(width, height);
            settle();
            build.add(ms_of(t));
            if (!w->exposed)
                qFatal("window not exposed");
            // The reload that follows a size change (30 ms later) before the measures.
            QTest::qWait(100);
            settle();
            sections = int(w->page->sections().size());

            t.restart();
            w->page->refreshUi();
            rebuild_call.add(ms_of(t));
            settle();
            rebuild_all.add(ms_of(t));

            QScrollBar* bar = w->page->scroll_area()->verticalScrollBar();
            double slowest = 0;
            for (int value = 0; value <= bar->maximum(); value += w->page->scroll_area()->viewport()->height()) {
                t.restart();
                bar->setValue(value);
                settle();
                slowest = std::max(slowest, ms_of(t));
            }
            scroll.add(slowest);
            bar->setValue(0);

            ScriptedPrompt prompt;
            QSignalSpy imported(w->page, &MainConnectionWidget::import_finished);
            prompt.answer_file(empty_file);
            t.restart();
            w->page->favoris_import();
            if (!imported.wait(120000))
                qFatal("the import did not end");
            settle();
            import_empty.add(ms_of(t));

            prompt.answer_file(whole_file);
            t.restart();
            w->page->favoris_import();
            if (!imported.wait(120000))
                qFatal("the import did not end");
            settle();
            import_whole.add(ms_of(t));
            w.reset();
            settle();
        }
        std::printf("%-12s %9d %18s %18s %18s %18s %18s %18s %18s\n", qPrintable(store_size), sections,
                    qPrintable(figure(read)), qPrintable(figure(build)), qPrintable(figure(rebuild_call)),
                    qPrintable(figure(rebuild_all)), qPrintable(figure(scroll)), qPrintable(figure(import_empty)),
                    qPrintable(figure(import_whole)));
        std::fflush(stdout);
    }

    std::printf("\n%-14s %20s\n", "group records", "import ms");
    for (const QString& record_count : records) {
        const int count = record_count.toInt();
        const QString path = tmp.filePath(QStringLiteral("records_%1.zefav").arg(count));
        make_records_file(path, count);
        Series import;
        for (int r = 0; r < repeat; ++r) {
            favoris_fixture::clear_store();
            ScriptedPrompt prompt;
            prompt.answer_file(path);
            QElapsedTimer t;
            t.start();
            Settings::import_settings(QString(), QStringLiteral("favoris"));
            import.add(ms_of(t));
        }
        std::printf("%-14d %20s\n", count, qPrintable(figure(import)));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", qPrintable(bench_tools::load_average(3)));
    return 0;
}
