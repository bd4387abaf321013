#include "../browser/WebFixture.h"
#include "PlayerPagesFixture.h"
#include "player/AlarmViewer.h"
#include "player/Centralwidget_viviviva.h"
#include "player/ViVivivaInferfaceController.h"
#include "player/ZeFolderDialog.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "support/ScreenFit.h"
#include "support/ScreenPattern.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"
#include "video/Canvas.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

using namespace web_fixture;
using namespace player_pages;

// In the main window filling a screen of 1366 x 768 or 1920 x 1080, with
// and without a window manager: the player's pages before and after a
// recording is loaded, and the export window, lie inside the screen with
// every control in view; the time code and the rate buttons do not meet;
// the highlighted rate reads before a recording is loaded; the ruler's
// labels at both edges are drawn whole at every zoom. Each is photographed.
class tst_PlayerScreens_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playerPagesFitTheScreen();
    void alarmViewerFitsTheScreen_data();
    void alarmViewerFitsTheScreen();

private:
    QTemporaryDir dir{test_tmp() + QStringLiteral("/screens-XXXXXX")};
    PlayerTree tree;
    screen_fit::WindowManager wm;
};

namespace {

QRect on_screen(QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

QRect on_screen(QQuickWidget* page, QQuickItem* it)
{
    const QRectF r = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    return QRect(page->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
}

QVariant eval(QQuickItem* scope, const QString& expression)
{
    QQmlExpression e(qmlContext(scope), scope, expression);
    return e.evaluate();
}

// The controls of the strip under the video, by name.
const QStringList kControls{"rate-8", "rate-4", "rate-2", "rate-1", "rate1", "rate2", "rate4", "rate8",
                            "back30", "back10", "back5", "previousImage", "playPause", "nextImage",
                            "forward5", "forward10", "forward30", "settings", "screenshot", "check", "export"};

// Empty when every control of the strip, the time code and the side panel's
// folder button lie inside their page and the screen's free area, and the
// time code meets no control; else what is wrong.
QString strip_in_view(Ze_Player_qmlpresentation* host)
{
    QStringList wrong;
    const QRect area = screen_fit::free_area();
    QQuickWidget* strip = host->timeline_page();
    const QRect strip_rect = on_screen(strip).intersected(area);
    QQuickItem* code = find_item(strip, QStringLiteral("timeCode"));
    const QRect code_rect = code ? on_screen(strip, code) : QRect();
    if (!code)
        wrong << QStringLiteral("no time code");
    else if (const QString out = screen_fit::outside(code_rect, strip_rect); !out.isEmpty())
        wrong << QStringLiteral("time code ") + out;
    for (const QString& name : kControls) {
        QQuickItem* it = find_item(strip, name);
        if (!it) {
            wrong << name + QStringLiteral(" missing");
            continue;
        }
        const QRect r = on_screen(strip, it);
        if (const QString out = screen_fit::outside(r, strip_rect); !out.isEmpty())
            wrong << name + QLatin1Char(' ') + out;
        if (r.intersects(code_rect))
            wrong << name + QStringLiteral(" over the time code");
    }
    QQuickWidget* side = host->side_panel_page();
    for (const char* name : {"folderButton", "cameraSelector"}) {
        QQuickItem* it = find_item(side, QString::fromLatin1(name));
        if (!it)
            wrong << QString::fromLatin1(name) + QStringLiteral(" missing");
        else if (const QString out = screen_fit::outside(on_screen(side, it), on_screen(side).intersected(area));
                 !out.isEmpty())
            wrong << QString::fromLatin1(name) + QLatin1Char(' ') + out;
    }
    return wrong.join(QStringLiteral("; "));
}

// How long the window manager may take to frame and place a window: it is
// a process of its own, late on a loaded machine.
constexpr int kPlacedMs = 20000;

double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast of a button's label on its fill, as drawn on the screen:
// the fill at the picture's centre row away from the text, the label's
// pixel farthest from it.
double label_contrast(const QImage& button)
{
    const QColor fill = button.pixelColor(4, button.height() / 2);
    double best = 1.0;
    const double lf = luminance(fill);
    for (int y = button.height() / 4; y < button.height() * 3 / 4; ++y)
        for (int x = button.width() / 4; x < button.width() * 3 / 4; ++x) {
            const double l = luminance(button.pixelColor(x, y));
            best = qMax(best, (qMax(l, lf) + 0.05) / (qMin(l, lf) + 0.05));
        }
    return best;
}

// The columns of band between from and to (inclusive) holding ink: the
// first and the last, or -1, -1 without any.
QPair<int, int> ink_between(const QImage& band, int from, int to)
{
    int first = -1, last = -1;
    for (int x = qMax(0, from); x <= qMin(band.width() - 1, to); ++x)
        for (int y = 0; y < band.height(); ++y)
            if (qGray(band.pixel(x, y)) > 110) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

} // namespace

void tst_PlayerScreens_xvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    reset_state();
    start_capture();
    QVERIFY(tree.make(dir.path()));
    QString why;
    QVERIFY2(wm.start(&why), qPrintable(why));
}

void tst_PlayerScreens_xvfb::cleanupTestCase()
{
    stop_capture();
}

void tst_PlayerScreens_xvfb::playerPagesFitTheScreen()
{
    ScriptedPrompt prompt;
    Window w;
    screen_fit::show_full(w.window.get(), wm);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    const QRect area = screen_fit::free_area();
    QString wrong = screen_fit::outside(w.window->frameGeometry(), area);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the main window ") + wrong + QStringLiteral(", at least ")
                                          + QString::number(w.window->minimumSizeHint().width()) + QLatin1Char('x')
                                          + QString::number(w.window->minimumSizeHint().height()) + QStringLiteral(" min ")
                                          + QString::number(w.window->minimumSize().height()) + QStringLiteral(" client ")
                                          + QString::number(w.window->geometry().height()) + QStringLiteral(" layout min ")
                                          + QString::number(w.window->layout() ? w.window->layout()->minimumSize().height() : -1)));

    QAction* command = wait_for_command(w.window.get(), QStringLiteral("Lecteur vidéo"));
    QVERIFY(command);
    command->trigger();
    auto* page = qobject_cast<Centralwidget_viviviva*>(w.tabs()->currentWidget());
    QVERIFY(page);
    auto* host = qobject_cast<Ze_Player_qmlpresentation*>(page->player);
    QVERIFY(host);
    QQuickWidget* side = host->side_panel_page();
    QQuickWidget* strip = host->timeline_page();
    ViVivivaInferfaceController* c = host->controller();
    QTRY_VERIFY(side->isVisible() && strip->isVisible());
    QTest::qWait(300);  // the first paint of both pages
    const QRect window_shot = w.window->frameGeometry() & QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen_fit::save_shot(QStringLiteral("player_empty"), window_shot, wm));
    wrong = strip_in_view(host);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("before a recording: ") + wrong));

    // Before a recording the rate buttons are disabled, 1x highlighted:
    // its label still reads on its fill.
    QQuickItem* one = find_item(strip, QStringLiteral("rate1"));
    QVERIFY(!one->isEnabled());
    QVERIFY(one->property("isHighlighted").toBool());
    const double contrast = label_contrast(screen_pattern::grab_screen(on_screen(strip, one)));
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("1x label at %1:1").arg(contrast, 0, 'f', 2)));

    // A recording: folder, day, camera, a click on the timeline.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget()));
        auto* d = qobject_cast<ZeFolderDialog*>(QApplication::activeModalWidget());
        QTimer::singleShot(30000, d, &QDialog::reject);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        const QString out = screen_fit::outside(d->frameGeometry(), screen_fit::free_area());
        QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("the folder dialog ") + out));
        QPushButton* open = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QVERIFY(screen_fit::free_area().contains(on_screen(open)));
        d->setDirectory(tree.root());
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->clear();
        QTRY_COMPARE(d->selectedFiles().value(0), tree.root());
        open->click();
    });
    click(side, find_item(side, QStringLiteral("folderButton")));
    QTRY_VERIFY_WITH_TIMEOUT(!c->selected_camera().isEmpty(), 30000);
    QQuickItem* timeline = find_item(strip, QStringLiteral("timeline"));
    QQuickItem* bar = find_item(strip, QStringLiteral("bar"));
    const double x = eval(timeline, QStringLiteral("xOf(%1)").arg(QTime(10, 15, 10).msecsSinceStartOfDay())).toDouble();
    QTest::mouseClick(strip, Qt::LeftButton, {}, bar->mapToScene(QPointF(x, 5)).toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(host->canvas()->is_first_frame_shown(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(find_item(strip, QStringLiteral("rate1"))->isEnabled(), 10000);
    QTest::qWait(500);
    QVERIFY(screen_fit::save_shot(QStringLiteral("player_playing"), window_shot, wm));
    wrong = strip_in_view(host);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("with a recording: ") + wrong));
    c->pause_button();

    // The ruler's labels at both edges, drawn whole at every zoom: the ink
    // at each edge is as wide as its label's text.
    QQuickItem* ruler = find_item(strip, QStringLiteral("ruler"));
    QVERIFY(ruler);
    for (const double zoom : {1.0, 1.7, 3.0, 7.5, 20.0, 45.0, 100.0}) {
        for (const double at : {0.0, 0.13, 0.5, 0.87, 1.0}) {
            timeline->setProperty("zoomFactor", zoom);
            // The day's part at the left edge, bounded as a drag bounds it.
            const double width = timeline->property("barWidth").toDouble();
            timeline->setProperty("timelineOffsetX", -at * (width * zoom - width));
            QTest::qWait(120);  // drawn
            const QRect band = on_screen(strip, ruler).adjusted(0, 10, 0, 0);
            const QImage image = screen_pattern::grab_screen(band);
            QList<QQuickItem*> labels;
            for (QQuickItem* label : find_items(strip, QStringLiteral("rulerLabel")))
                labels << label;
            std::sort(labels.begin(), labels.end(), [&](QQuickItem* l, QQuickItem* r) {
                return l->mapToItem(ruler, QPointF()).x() < r->mapToItem(ruler, QPointF()).x();
            });
            QVERIFY2(labels.size() >= 2, qPrintable(QStringLiteral("zoom %1: %2 labels").arg(zoom).arg(labels.size())));
            for (QQuickItem* label : {labels.first(), labels.last()}) {
                const QRectF r = label->mapRectToItem(ruler, QRectF(0, 0, label->width(), label->height()));
                const QString text = label->property("text").toString();
                const double wanted = QFontMetricsF(label->property("font").value<QFont>()).tightBoundingRect(text).width();
                const auto [first, last] = ink_between(image, int(r.left()) - 3, int(r.right()) + 3);
                const double drawn = first < 0 ? 0 : last - first + 1;
                if (qAbs(drawn - wanted) > 2) {
                    screen_fit::save_shot(QStringLiteral("ruler_zoom_%1_at_%2").arg(zoom).arg(at), band.adjusted(0, -30, 0, 0), wm);
                    QFAIL(qPrintable(QStringLiteral("zoom %1 at %2: %3 drawn %4 px wide from %5, its text %6 px")
                                         .arg(zoom).arg(at).arg(text).arg(drawn).arg(first).arg(wanted)));
                }
            }
        }
    }
    timeline->setProperty("zoomFactor", 1.0);
    timeline->setProperty("timelineOffsetX", 0.0);

    // The export window, from the export button.
    click(strip, find_item(strip, QStringLiteral("export")));
    auto* popup = find_item(strip, QStringLiteral("timelineView"))->property("exportPopup").value<QQuickWindow*>();
    QVERIFY(popup);
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible() && popup->isExposed(), 10000);
    QTest::qWait(500);
    QVERIFY(screen_fit::save_shot(QStringLiteral("player_export"), popup->frameGeometry().adjusted(-10, -10, 10, 10)
                                      & QGuiApplication::primaryScreen()->geometry(), wm));
    wrong = screen_fit::outside(popup->frameGeometry(), screen_fit::free_area());
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the export window ") + wrong));
    for (const char* name : {"exportButton", "cancelButton", "nameField", "beginField"}) {
        auto* it = popup->property(name).value<QQuickItem*>();
        QVERIFY2(it, name);
        const QRectF r = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
        const QRect global(popup->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
        const QRect shown = popup->geometry().intersected(screen_fit::free_area());
        wrong = screen_fit::outside(global, shown);
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromLatin1(name) + QLatin1Char(' ') + wrong));
    }
    popup->close();
}

void tst_PlayerScreens_xvfb::alarmViewerFitsTheScreen_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::newRow("a 320 x 240 camera") << QSize(320, 240);
    QTest::newRow("a 1080p camera") << QSize(1920, 1080);
    QTest::newRow("a 4K camera") << QSize(3840, 2160);
}

// A snapshot's viewer, as the screenshot button opens it: inside the
// screen with its menu, whatever the camera's size.
void tst_PlayerScreens_xvfb::alarmViewerFitsTheScreen()
{
    QFETCH(QSize, picture);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    auto* viewer = new AlarmViewer(image, QStringLiteral("snapshot.jpg"));
    QPointer<AlarmViewer> guard(viewer);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    const QRect area = screen_fit::free_area();
    // Placed by the window manager once it has framed it.
    if (wm.running())
        (void)QTest::qWaitFor([&] { return area.contains(viewer->frameGeometry()); }, kPlacedMs);
    QTest::qWait(200);
    QVERIFY(screen_fit::save_shot(QStringLiteral("viewer_%1x%2").arg(picture.width()).arg(picture.height()),
                                  viewer->frameGeometry() & QGuiApplication::primaryScreen()->geometry(), wm));
    const QString wrong = screen_fit::outside(viewer->frameGeometry(), area);
    viewer->close();
    QTRY_VERIFY(!guard);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the viewer ") + wrong));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_PlayerScreens_xvfb>(argc, argv);
}

#include "tst_PlayerScreens_xvfb.moc"
