/*
 * Sends synthetic mouse and drag events to a real favourites page and checks how its cards, title
 * bars, scroll area and painter respond. One fixture server lasts the whole run, while each test
 * fills the cleared settings store and builds its own page on it. What ties a drag together is the
 * key held by the page: a press on a card puts it there, and the drop targets go by it rather than
 * by the mime data. Tests that aim at cells first wait for the column count to settle, as cell
 * positions depend on it.
 */
#include "FavorisFixture.h"
#include "net/DropableScrollArea.h"
#include "net/FavorisItemDelegate.h"
#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"
#include "net/TitleDropWidget.h"
#include "support/FixtureServer.h"

#include <QDragEnterEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace favoris_fixture;

namespace {

// The path sits at the root of the server, although the favourites themselves point to pages such
// as /s1/index.php: the check does not keep the path of the favourite.
const QString kCheckPath = QStringLiteral("/bin/zeservercheck.php");

// Synthetic drag events, as the platform's drag and drop delivers them.
struct Dragging {
    // Stays empty when a favourite is dragged, since the page holds its key; only the test of a
    // foreign file fills it. It must outlive the events, which keep a pointer to it.
    QMimeData mime;

    bool enter(QWidget* target, QPoint pos)
    {
        // Qt creates drag and drop events as ignored, so the result is true only if a handler
        // accepted this one. A drag has to begin here: Qt passes later moves, leaves and drops to
        // the widget that accepted the enter event.
        QDragEnterEvent e(pos, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
    bool move(QWidget* target, QPoint pos)
    {
        QDragMoveEvent e(pos, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
    void leave(QWidget* target)
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(target, &e);
    }
    bool drop(QWidget* target, QPoint pos)
    {
        QDropEvent e(QPointF(pos), Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
};

// The name must match exactly. An empty name finds the section of favourites without a group, and
// an unknown one gives null, which callers check before use when the group may be absent.
FavorisTableView* view_of(MainConnectionWidget* page, const QString& group)
{
    for (FavorisTableView* v : page->sections())
        if (v->group_name() == group)
            return v;
    return nullptr;
}

// The point is in viewport coordinates, so the events have to be sent to view->viewport() and not
// to the view. It works for a cell without a card too, as long as the model has an index there.
QPoint centre(FavorisTableView* view, int row, int column)
{
    return view->visualRect(view->model()->index(row, column)).center();
}

// First row in [y0, y1) with a nearly white pixel between x0 and x1; -1 when none.
int first_white_row(const QImage& image, int x0, int x1, int y0, int y1)
{
    // Rows form the outer loop, so the result is the topmost match whatever its column. Both upper
    // bounds are excluded.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // An untouched pixel of a transparent image reads as black with alpha 0 and fails the
            // test, and so does the blue dot (33, 150, 243), whose red is too low.
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200 && c.alpha() > 200)
                return y;
        }
    return -1;
}

} // namespace

// The cards of one group: presses, clicks in and out of the menu zone, the
// drop targets and their positions, auto-scroll during a drag, and the painter.
class tst_FavorisTableView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pressHoldsTheKeyOnThePage();
    void clickZones_data();
    void clickZones();
    void cursorOverCards();
    void dropOnCells_data();
    void dropOnCells();
    void dropWithoutDraggedKeyIsIgnored();
    void dropOnFreeSpace();
    void dropOnTitleBar();
    void autoScroll_data();
    void autoScroll();
    void cardPainting();

private:
    void make_group(int count);
    // Started once and shared by the tests, so the requests it has recorded must be cleared
    // between them.
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<Host> m_host;
    // Keys in card order: with three columns, the card at row r and column c has the key at r * 3
    // + c.
    QStringList m_keys;
};

void tst_FavorisTableView::initTestCase()
{
    m_server = std::make_unique<FixtureServer>();
    // Answers the check that a click on a card sends.
    m_server->route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(m_server->start());
}

// Runs before each data row as well. The request list is emptied because clickZones() expects a
// count of exactly zero when nothing connects.
void tst_FavorisTableView::init()
{
    clear_store();
    m_keys.clear();
    m_server->clear_requests();
}

void tst_FavorisTableView::cleanup()
{
    // The page goes before the next init() clears the store, so no page is left showing favourites
    // that have been removed.
    m_host.reset();
}

// count favourites in group G, shown on a page 800 wide: three columns.
void tst_FavorisTableView::make_group(int count)
{
    // A single arg() call replaces both %1 markers: favourite 2 gets /s2/index.php?key=k2.
    // Distinct addresses keep the favourites apart.
    for (int i = 0; i < count; ++i)
        add(QStringLiteral("Site %1").arg(i), m_server->url(QStringLiteral("/s%1/index.php?key=k%1").arg(i)),
            QStringLiteral("G"));
    Settings s{QString()};
    QStringList keys = s.get_favoris_list_for_group(QStringLiteral("G"));
    // The store's list is put in the order of the positions within the group, which is the order
    // of the cards. Without this, an index in m_keys would not tell which card it belongs to.
    std::sort(keys.begin(), keys.end(), [&s](const QString& a, const QString& b) {
        return s.get_favoris(a).group_position < s.get_favoris(b).group_position;
    });
    m_keys = keys;
    // Built last, when the favourites are already stored. With a count of 0 this is all the method
    // does, and m_keys stays empty.
    m_host = std::make_unique<Host>(800, 700);
}

void tst_FavorisTableView::pressHoldsTheKeyOnThePage()
{
    make_group(4);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QVERIFY(view);
    // The column count follows the width given by the layout, which takes a few turns of the event
    // loop. A position computed earlier could fall on another cell.
    QTRY_COMPARE(view->model()->columnCount(), 3);

    // Row 0, column 1 is card 0 * 3 + 1 = 1. The page and the view must both report its key while
    // the button is down.
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, centre(view, 0, 1));
    QCOMPARE(m_host->page->get_dragged_favoris(), m_keys.at(1));
    QCOMPARE(view->dragged_key(), m_keys.at(1));
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, centre(view, 0, 1));

    // A press on an empty cell replaces it with the empty key.
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, centre(view, 1, 2));
    // Cell 1 * 3 + 2 = 5 lies beyond the four cards, 0 to 3. Were the former key kept, a drag from
    // there would move a card that was not pressed.
    QCOMPARE(m_host->page->get_dragged_favoris(), QString());
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, centre(view, 1, 2));
}

void tst_FavorisTableView::clickZones_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("inZone");
    QTest::addColumn<bool>("connects");  // a check request reaches the server

    QTest::newRow("card, three dots: the menu") << 0 << 1 << true << false;
    QTest::newRow("card, elsewhere: connects") << 0 << 1 << false << true;
    QTest::newRow("empty cell, three dots: menu signal") << 1 << 2 << true << false;
    QTest::newRow("empty cell, elsewhere: connect signal, nothing to connect") << 1 << 2 << false << false;
}

void tst_FavorisTableView::clickZones()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, inZone);
    QFETCH(bool, connects);
    make_group(4);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QTRY_COMPARE(view->model()->columnCount(), 3);
    auto* delegate = qobject_cast<FavorisItemDelegate*>(view->itemDelegate());
    QVERIFY(delegate);
    // The delegate emits these signals for empty cells too; it is the page that decides whether
    // there is something to open or to connect.
    QSignalSpy menu(delegate, &FavorisItemDelegate::option_menu);
    QSignalSpy connect(delegate, &FavorisItemDelegate::connect);

    // Both points lie at the edge of the zone. In a cell 260 wide the zone covers x 218 to 245 and
    // y 12 to 39: the inner point is (245, 13), in its last column, and the outer one (217, 26),
    // one pixel to its left.
    const QRect cell = view->visualRect(view->model()->index(row, column));
    // The zone: 28 x 28, 42 px left of the cell's right edge, 12 px below its top.
    const QPoint point = inZone ? QPoint(cell.left() + cell.width() - 42 + 27, cell.top() + 12 + 1)
                                : QPoint(cell.left() + cell.width() - 43, cell.top() + 12 + 14);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);

    QCOMPARE(menu.count(), inZone ? 1 : 0);
    QCOMPARE(connect.count(), inZone ? 0 : 1);
    if (inZone) {
        QCOMPARE(menu.first().at(0).toPoint(), point);
        QCOMPARE(menu.first().at(2).value<FavorisTableView*>(), view);
        // The page's option menu opens over a card only.
        const bool card = view->model()->data(view->model()->index(row, column), Qt::DisplayRole).isValid();
        // The click has returned while the menu is still there to be found, so it must open
        // without blocking; a modal call would hold the test here.
        QMenu* options = view->findChild<QMenu*>();
        QCOMPARE(options != nullptr, card);
        if (options)
            options->close();
    } else {
        QCOMPARE(connect.first().at(0).toModelIndex(), view->model()->index(row, column));
    }
    if (connects) {
        // The request goes out asynchronously, so the test waits for it before reading its path.
        QVERIFY(m_server->wait_for_requests(1));
        QCOMPARE(m_server->last_request().path, kCheckPath);
        QCOMPARE(m_host->page->selected_favoris_key(), m_keys.at(row * 3 + column));
    } else {
        // Lets the event loop run for a moment: a request sent by mistake would not have arrived
        // yet, and the zero below would prove nothing.
        QTest::qWait(50);
        QCOMPARE(m_server->request_count(), 0);
    }
}

void tst_FavorisTableView::cursorOverCards()
{
    make_group(4);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QTRY_COMPARE(view->model()->columnCount(), 3);
    QTest::mouseMove(view->viewport(), centre(view, 0, 0));
    // The hand marks a cell that can be clicked to connect. Moving on to the empty cell 5 must
    // bring the arrow back, not leave the hand from the previous card.
    QTRY_COMPARE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(view->viewport(), centre(view, 1, 2));
    QTRY_COMPARE(view->viewport()->cursor().shape(), Qt::ArrowCursor);
}

void tst_FavorisTableView::dropOnCells_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("targetRow");
    QTest::addColumn<int>("targetColumn");
    // Equals targetRow * 3 + targetColumn: 0 * 3 + 2 = 2 for a card, 1 * 3 + 1 = 4 for the place
    // after the last one.
    QTest::addColumn<int>("position");

    // Four cards in three columns: cells 4 and 5 are empty.
    QTest::newRow("card at position 2") << 0 << 2 << 0 << 2 << 2;
    QTest::newRow("the cell right after the last card") << 1 << 1 << 1 << 1 << 4;
    QTest::newRow("a later empty cell stands for the same place") << 1 << 2 << 1 << 1 << 4;
}

void tst_FavorisTableView::dropOnCells()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, targetRow);
    QFETCH(int, targetColumn);
    QFETCH(int, position);
    make_group(4);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QTRY_COMPARE(view->model()->columnCount(), 3);
    QSignalSpy moved(view, &FavorisTableView::change_favoris_group);

    // The drag begins with a press on the card: the page holds its key.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, centre(view, 0, 0));
    // If the press had not registered, the drop would be refused for want of a key; checking here
    // tells the two failures apart.
    QCOMPARE(m_host->page->get_dragged_favoris(), m_keys.at(0));

    Dragging drag;
    const QPoint over = centre(view, row, column);
    QVERIFY(drag.enter(view->viewport(), over));
    QVERIFY(drag.move(view->viewport(), over));
    // Cell 5 is brought back to cell 4, so cards never leave a gap between them.
    QCOMPARE(QModelIndex(view->drop_target()), view->model()->index(targetRow, targetColumn));
    QVERIFY(drag.drop(view->viewport(), over));
    // The target belongs to the drag in progress and must not stay marked once it is over.
    QVERIFY(!view->drop_target().isValid());

    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.first().at(0).toString(), m_keys.at(0));
    QCOMPARE(moved.first().at(1).toString(), QStringLiteral("G"));
    // The position counts the cards as they stand before the move, the dragged one included: card
    // 0 dropped after the last of four gives 4, not 3.
    QCOMPARE(moved.first().at(2).toInt(), position);
}

void tst_FavorisTableView::dropWithoutDraggedKeyIsIgnored()
{
    make_group(4);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QTRY_COMPARE(view->model()->columnCount(), 3);
    QSignalSpy moved(view, &FavorisTableView::change_favoris_group);
    // No press comes before this drag, and clearing the key makes that explicit.
    m_host->page->set_dragged_favoris(QString());

    Dragging drag;  // a file dragged in from outside, say
    drag.mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.zefav"))});
    const QPoint over = centre(view, 0, 1);
    // The answers to the enter and move events are left open; what counts is that the drop is
    // refused and no signal sent.
    drag.enter(view->viewport(), over);
    drag.move(view->viewport(), over);
    QVERIFY(!drag.drop(view->viewport(), over));
    QCOMPARE(moved.count(), 0);
}

void tst_FavorisTableView::dropOnFreeSpace()
{
    make_group(2);
    QVERIFY(m_host->ok);
    DropableScrollArea* area = m_host->page->scroll_area();
    QSignalSpy moved(area, &DropableScrollArea::change_favoris_group);
    // Two cards fill a single row at the top of a page 700 high, so a point 5 px above the bottom
    // edge is clear of the table.
    const QPoint free_space(area->viewport()->width() / 2, area->viewport()->height() - 5);

    m_host->page->set_dragged_favoris(m_keys.at(1));
    Dragging drag;
    QVERIFY(drag.enter(area->viewport(), free_space));
    QVERIFY(drag.move(area->viewport(), free_space));
    QVERIFY(drag.drop(area->viewport(), free_space));
    QCOMPARE(moved.count(), 1);
    // An empty group name and position 0: dropping on free space takes the favourite out of its
    // group.
    QCOMPARE(moved.first(), (QList<QVariant>{m_keys.at(1), QString(), 0}));

    // Without a dragged favourite (after a reload, say) the drop is refused.
    m_host->page->set_dragged_favoris(QString());
    Dragging other;
    other.enter(area->viewport(), free_space);
    QVERIFY(!other.drop(area->viewport(), free_space));
    QCOMPARE(moved.count(), 1);
}

void tst_FavorisTableView::dropOnTitleBar()
{
    make_group(2);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    // The view keeps its title bar in a dynamic property as a guarded pointer. If the bar were
    // gone, data() would give null, the cast too, and the next check would fail cleanly.
    auto* title = qobject_cast<TitleDropWidget*>(view->property("titleWidget").value<QPointer<QWidget>>().data());
    QVERIFY(title);
    QCOMPARE(title->objectName(), QStringLiteral("favTitleBar"));
    QSignalSpy dropped(title, &TitleDropWidget::dropOnTitle);
    const QPoint at(20, title->height() / 2);

    // A blank key is no favourite: the bar takes no part in the drag.
    m_host->page->set_dragged_favoris(QStringLiteral("   "));
    Dragging blank;
    blank.enter(title, at);
    QVERIFY(!title->is_highlighted());
    blank.drop(title, at);
    QCOMPARE(dropped.count(), 0);

    // The blanks around the key are there on purpose: the signal below must carry the key without
    // them.
    m_host->page->set_dragged_favoris(QStringLiteral(" ") + m_keys.at(0) + QStringLiteral(" "));
    Dragging drag;
    QVERIFY(drag.enter(title, at));
    QVERIFY(title->is_highlighted());
    QVERIFY(title->styleSheet().contains(QLatin1String("border:1px solid #2196F3")));
    drag.leave(title);
    QVERIFY(!title->is_highlighted());
    // The leave event ended the drag for this widget, so a new enter event is needed before the
    // drop can reach it.
    QVERIFY(drag.enter(title, at));
    QVERIFY(drag.drop(title, at));
    QVERIFY(!title->is_highlighted());
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first(), (QList<QVariant>{m_keys.at(0), QStringLiteral("G")}));
    // The page moved it to the end of the group and let go of the key.
    QCOMPARE(m_host->page->get_dragged_favoris(), QString());
}

void tst_FavorisTableView::autoScroll_data()
{
    QTest::addColumn<bool>("nearTop");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("step");
    QTest::newRow("near the top: up by 18 until the start") << true << 100 << -18;
    QTest::newRow("near the bottom: down by 18 until the end") << false << 0 << 18;
}

void tst_FavorisTableView::autoScroll()
{
    QFETCH(bool, nearTop);
    QFETCH(int, start);
    QFETCH(int, step);
    // Eight groups of three cards, at two cards a row, take two rows each, which makes the page
    // much taller than its 500 px and gives the bar room to move.
    for (int g = 0; g < 8; ++g)
        for (int i = 0; i < 3; ++i)
            add(QStringLiteral("S%1-%2").arg(g).arg(i), m_server->url(QStringLiteral("/%1/%2").arg(g).arg(i)),
                QStringLiteral("Groupe %1").arg(g));
    m_host = std::make_unique<Host>(800, 500);
    QVERIFY(m_host->ok);
    DropableScrollArea* area = m_host->page->scroll_area();
    QScrollBar* bar = area->verticalScrollBar();
    // Laid out on the tables' own width: the vertical bar takes 10 px of
    // the 800, which leave two cards a row.
    QTRY_VERIFY(!m_host->page->sections().isEmpty()
                && m_host->page->sections().first()->model()->columnCount() == 2);
    // The nested layouts settle before the bar's range is read.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The start value of 100 must lie inside the range, or setValue() would cut it down, and each
    // direction needs room for several steps of 18.
    QTRY_VERIFY(bar->maximum() > 200);
    bar->setValue(start);

    // A point of a table lying within 48 px of the area's top or bottom edge.
    FavorisTableView* view = nullptr;
    QPoint point;
    const int height = area->viewport()->height();
    // Scans inwards from the edge, since a title bar or a gap may lie there instead of a table.
    // Near the top y runs from 2 to 46; near the bottom, for a height of 500, from 497 down to
    // 454. Finding a view ends both loops.
    for (int y = nearTop ? 2 : height - 3; (nearTop ? y < 47 : y > height - 47) && !view; y += nearTop ? 1 : -1) {
        // The area and each table have their own origin, so the point goes through global
        // coordinates.
        const QPoint global = area->viewport()->mapToGlobal(QPoint(100, y));
        for (FavorisTableView* v : m_host->page->sections()) {
            const QPoint local = v->viewport()->mapFromGlobal(global);
            if (v->isVisible() && v->viewport()->rect().contains(local)) {
                view = v;
                point = local;
                break;
            }
        }
    }
    QVERIFY(view);
    // Any stored favourite will do, as nothing is dropped in this test.
    m_host->page->set_dragged_favoris(Settings{QString()}.get_favoris_list().first());
    // Created after the bar was set to its start, so that value is not among those recorded.
    QSignalSpy values(bar, &QScrollBar::valueChanged);
    Dragging drag;
    drag.enter(view->viewport(), point);
    drag.move(view->viewport(), point);
    // Read before the event loop runs again, hence before the first tick can change anything.
    QCOMPARE(view->auto_scroll_step(), step);
    // No further move event is sent: the scrolling has to go on while the pointer stays still.
    QVERIFY(view->auto_scroll_running());
    // It stops by itself at the end of the bar.
    QTRY_VERIFY_WITH_TIMEOUT(!view->auto_scroll_running(), 20000);
    const int end = nearTop ? 0 : bar->maximum();
    QCOMPARE(bar->value(), end);
    QCOMPARE(view->auto_scroll_step(), 0);
    // One step per tick; only the last one is cut short by the end of the bar.
    int previous = start;
    // From 100 upwards the values are 82, 64, 46, 28, 10 and 0: five full steps, then one of 10
    // where the bar ends.
    for (int i = 0; i < values.count(); ++i) {
        const int value = values.at(i).at(0).toInt();
        if (i + 1 < values.count())
            QCOMPARE(value - previous, step);
        else
            QVERIFY(std::abs(value - previous) <= 18 && value == end);
        previous = value;
    }
    // With a single value the loop would have compared no full step at all.
    QVERIFY(values.count() >= 2);
}

void tst_FavorisTableView::cardPainting()
{
    // The same label on both, so that only the place differs.
    const QString automatic = add(QStringLiteral("Nord"), m_server->url(QStringLiteral("/a")));
    add(QStringLiteral("Nord"), m_server->url(QStringLiteral("/b")), QString(), QStringLiteral("gardien"));
    set_auto(automatic);
    make_group(0);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QString());
    QVERIFY(view);
    auto* model = qobject_cast<FavorisModel*>(view->model());
    // Loads both favourites in two columns, so that index (0, 0) is the automatic one, (0, 1) the
    // plain one, and row 1 has no card.
    model->load_group_filtered(QString(), 2, QString());
    auto* delegate = qobject_cast<FavorisItemDelegate*>(view->itemDelegate());

    const auto paint = [&](int column, const QColor& accent) {
        QImage image(260, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The accent stays in the delegate from one call to the next, so it is set for each image;
        // an invalid colour means no accent.
        delegate->set_accent_color(accent);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 260, 100);
        QPainter painter(&image);
        delegate->paint(&painter, option, model->index(0, column));
        // Painting must be finished before the image is converted and returned.
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage with_auto = paint(0, QColor());
    const QImage plain = paint(1, QColor());

    // The blue dot of an automatic favourite, and its label 14 px lower.
    QCOMPARE(with_auto.pixelColor(21, 19).rgb(), QColor(33, 150, 243).rgb());
    QVERIFY(plain.pixelColor(21, 19).rgb() != QColor(33, 150, 243).rgb());
    // The columns stop at 200, short of the menu zone at 218, so that only the label can match.
    // The second window starts lower because that label does.
    const int plain_top = first_white_row(plain, 18, 200, 10, 60);
    const int auto_top = first_white_row(with_auto, 18, 200, 30, 75);
    // Rejects the -1 of a label not found, which could otherwise slip into the difference below.
    QVERIFY(plain_top > 0 && auto_top > 0);
    QCOMPARE(auto_top - plain_top, 14);

    // The three dots of the menu zone, grey when not hovered.
    QCOMPARE(plain.pixelColor(218 + 14, 12 + 14).rgb(), QColor(154, 154, 154).rgb());

    // The fill takes the group's accent; without one it is neutral grey.
    const QColor neutral = plain.pixelColor(150, 80);
    QCOMPARE(neutral.red(), neutral.green());
    const QColor red = paint(1, QColor(255, 0, 0)).pixelColor(150, 80);
    QVERIFY(red.red() > 0);
    QCOMPARE(red.green(), 0);
    QCOMPARE(red.blue(), 0);

    // An empty cell paints nothing.
    QImage empty(260, 100, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 260, 100);
        QPainter painter(&empty);
        // The delegate still has the red accent from the last image, so a fill painted by mistake
        // would show in the alpha value.
        delegate->paint(&painter, option, model->index(1, 0));
    }
    QCOMPARE(empty.pixelColor(130, 50).alpha(), 0);
}

// Provides the application object that widgets need. The class is declared in a source file, so
// its moc output has to be included after it.
QTEST_MAIN(tst_FavorisTableView)
#include "tst_FavorisTableView.moc"
