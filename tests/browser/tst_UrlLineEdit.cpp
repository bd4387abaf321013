/*
 * Drives the location bar and its clear button and reads the result from rendered pixels, geometry
 * and text. Two local servers, started once in initTestCase, deliver the same page over http and
 * https, so the scheme is what separates those two rows of the background test. That test binds a
 * view and waits for the page before it looks at a pixel; the other tests need no view, and the
 * painting test renders a button on its own.
 */
#include "WebFixture.h"

#include "browser/ClearButton.h"
#include "browser/UrlIconLabel.h"
#include "browser/UrlLineEdit.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWebEngineProfile>

using namespace web_fixture;

// The location bar, painted offscreen: the address of its view, the tint
// of an "https" page, the clear button and where its parts sit.
class tst_UrlLineEdit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void background_data();
    void background();
    void addressAndCursor();
    void clearButtonFollowsTheText();
    void clearButtonPainting_data();
    void clearButtonPainting();
    void layout();

private:
    FixtureServer http;
    std::unique_ptr<FixtureServer> https;
};

namespace {
QColor colour_at(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

// The strokes cross at point: smoothed, they colour the four pixels that
// touch it more in the cross's colour (blue) than in the circle's.
bool crossing_at(const QImage& image, QPoint point)
{
    // Sums over the four pixels: for (10, 10) these are (9, 9), (9, 10), (10, 9) and (10, 10). A
    // plain red or green circle gives blue 0 and other 1020, and an even mix gives 510 each, so
    // both fail the margin of 200.
    int blue = 0;
    int other = 0;
    for (int dx : {-1, 0}) {
        for (int dy : {-1, 0}) {
            const QColor c = image.pixelColor(point + QPoint(dx, dy));
            blue += c.blue();
            other += qMax(c.red(), c.green());
        }
    }
    return blue > other + 200;
}
} // namespace

void tst_UrlLineEdit::initTestCase()
{
    Page page;
    page.title = QStringLiteral("Page");
    http.route("GET", "/main.php", page.reply());
    QVERIFY(http.start());
    const TestCert& cert = TestCerts::instance().self_signed();
    https = std::make_unique<FixtureServer>(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    https->route("GET", "/main.php", page.reply());
    QVERIFY(https->start());
}

void tst_UrlLineEdit::background_data()
{
    QTest::addColumn<QString>("scheme");  // empty: no view bound
    QTest::addColumn<bool>("tinted");
    QTest::newRow("no view") << "" << false;
    QTest::newRow("http") << "http" << false;
    QTest::newRow("https") << "https" << true;
}

void tst_UrlLineEdit::background()
{
    QFETCH(QString, scheme);
    QFETCH(bool, tinted);
    // Declared before the view, so it is destroyed after the view and its page: Qt WebEngine needs
    // a profile to outlive its pages.
    QWebEngineProfile profile;
    WebView view(false, QString(), nullptr, false);
    view.set_web_page(new WebPage(&profile, &view));
    UrlLineEdit bar;
    bar.resize(600, 28);
    const QColor base = bar.palette().color(QPalette::Base);
    QVERIFY(base != UrlLineEdit::secure_tint());
    if (!scheme.isEmpty()) {
        bar.bindWebView(&view);
        ScriptedPrompt prompt;
        prompt.answer_index(0);  // the test server's own certificate
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.load(QUrl((scheme == QLatin1String("https") ? https->url("/main.php") : http.url("/main.php"))));
        QVERIFY(finished.wait(30000));
        // loadFinished also comes for a failed load, so the title is what shows that the test page
        // arrived.
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), QStringLiteral("Page"), 20000);
    }
    // Mid height, clear of the text and of the clear button.
    const QPoint probe(bar.width() - bar.height() - 4, bar.height() / 2);
    // For the 600 x 28 bar the probe is (568, 14), 4 pixels left of the clear button, which is a
    // 28-pixel square at the right end.
    const QColor seen = colour_at(&bar, probe);
    if (tinted) {
        const QColor tint = UrlLineEdit::secure_tint();
        QVERIFY2(qAbs(seen.red() - tint.red()) <= 3 && qAbs(seen.green() - tint.green()) <= 3
                     && qAbs(seen.blue() - tint.blue()) <= 3,
                 qPrintable(seen.name()));
        // Fading to the plain base colour at the edges.
        QVERIFY(colour_at(&bar, QPoint(probe.x(), 3)) != UrlLineEdit::secure_tint());
    } else {
        QCOMPARE(seen.rgb(), base.rgb());
    }
}

void tst_UrlLineEdit::addressAndCursor()
{
    UrlLineEdit bar;
    bar.innerLineEdit()->setText(QStringLiteral("typed"));
    bar.innerLineEdit()->setCursorPosition(5);
    bar.webViewUrlChanged(QUrl(QStringLiteral("http://127.0.0.1:8080/caméra/vue?id=1 2")));
    // The address is shown fully encoded: é becomes its UTF-8 bytes %C3%A9 and the space becomes
    // %20.
    QCOMPARE(bar.innerLineEdit()->text(), QStringLiteral("http://127.0.0.1:8080/cam%C3%A9ra/vue?id=1%202"));
    QCOMPARE(bar.innerLineEdit()->cursorPosition(), 0);
}

void tst_UrlLineEdit::clearButtonFollowsTheText()
{
    UrlLineEdit bar;
    bar.resize(400, 26);
    // isVisible() is false for a child of a hidden parent, so without show() the first check would
    // prove nothing.
    bar.show();
    ClearButton* clear = bar.clearButton();
    QVERIFY(!clear->isVisible());
    QCOMPARE(clear->toolTip(), QStringLiteral("Clear"));
    QCOMPARE(clear->focusPolicy(), Qt::NoFocus);
    QTest::keyClick(&bar, Qt::Key_A);
    QCOMPARE(bar.innerLineEdit()->text(), QStringLiteral("a"));
    QVERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(bar.innerLineEdit()->text(), QString());
    QVERIFY(!clear->isVisible());
}

void tst_UrlLineEdit::clearButtonPainting_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("20 x 20") << 20 << false;
    QTest::newRow("20 x 20, pressed") << 20 << true;
    QTest::newRow("20 x 30") << 30 << false;
}

void tst_UrlLineEdit::clearButtonPainting()
{
    QFETCH(int, height);
    QFETCH(bool, pressed);
    ClearButton button;
    QPalette p = button.palette();
    // One pure colour per role makes a pixel name its source: Mid fills the circle, Dark fills it
    // when pressed, Base draws the cross.
    p.setColor(QPalette::Mid, Qt::red);
    p.setColor(QPalette::Dark, Qt::green);
    p.setColor(QPalette::Base, Qt::blue);
    button.setPalette(p);
    button.resize(20, height);
    button.setDown(pressed);
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Without DrawWindowBackground the area outside the circle stays transparent, which the alpha
    // checks rely on.
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor fill = pressed ? QColor(Qt::green) : QColor(Qt::red);
    // d = 4: the circle spans 4..16, the cross runs from (8, 8) to (12, h - 8).
    QCOMPARE(image.pixelColor(2, 10).alpha(), 0);
    QCOMPARE(image.pixelColor(18, 10).alpha(), 0);
    QCOMPARE(image.pixelColor(10, 2).alpha(), 0);
    QCOMPARE(image.pixelColor(6, 10), fill);
    QCOMPARE(image.pixelColor(14, 10), fill);
    if (height == 20) {
        QVERIFY(crossing_at(image, QPoint(10, 10)));  // where the two strokes cross
        QCOMPARE(image.pixelColor(10, 13), fill);               // between the strokes' ends
    } else {
        // Taller than wide: the circle keeps its 12 pixels, the cross goes down to h - 8.
        QCOMPARE(image.pixelColor(10, 20).alpha(), 0);
        // For h = 30 the strokes run from y = 8 to 22 and cross at 15. At y = 20 they lie near x =
        // 8.6 and 11.4, so the pixel checked above is clear between them and below the circle.
        QVERIFY(crossing_at(image, QPoint(10, 15)));
    }
}

void tst_UrlLineEdit::layout()
{
    UrlLineEdit bar;
    bar.resize(300, 24);
    bar.show();
    // Rebuilds the frame option of a sunken line edit, so that the expected positions follow the
    // current style's own contents rectangle instead of fixed margins.
    QStyleOptionFrame panel;
    panel.initFrom(&bar);
    panel.rect = bar.contentsRect();
    panel.lineWidth = bar.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, &bar);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    const QRect contents = bar.style()->subElementRect(QStyle::SE_LineEditContents, &panel, &bar);
    QCOMPARE(bar.iconLabel()->geometry(),
             QRect(contents.x() + 2, contents.y() + (contents.height() - 16) / 2, 16, 16));
    // Of the contents width, 16 goes to the icon and 24, the bar's height, to the button. Contents
    // at x = 2 and 296 wide would put the edit at 20 with width 256, ending at 276, where the
    // button starts.
    QCOMPARE(bar.innerLineEdit()->geometry(),
             QRect(contents.x() + 2 + 16, 0, contents.width() - 24 - 16, 24));
    QCOMPARE(bar.clearButton()->geometry(), QRect(276, 0, 24, 24));
    QVERIFY(!bar.innerLineEdit()->hasFrame());
    QCOMPARE(bar.innerLineEdit()->focusProxy(), &bar);
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_UrlLineEdit>(argc, argv);
}

#include "tst_UrlLineEdit.moc"
