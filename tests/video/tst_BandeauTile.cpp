#include "support/PaintRecorder.h"
#include "video/BandeauTile.h"
#include "video/TileBorder.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

// The banner's tiles: the hover highlight of a clickable tile, the offline
// tile, and when the border draws the camera name.
class tst_BandeauTile : public QObject
{
    Q_OBJECT
private slots:
    void hoverTurnsAClickableTileBlue_data();
    void hoverTurnsAClickableTileBlue();
    void offlineTileShowsHorsLigneAndNeverTurnsBlue();
    void caption_data();
    void caption();
};

namespace {

void enter(QWidget* w)
{
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

} // namespace

void tst_BandeauTile::hoverTurnsAClickableTileBlue_data()
{
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<bool>("onContent");
    QTest::addColumn<QString>("hovered");
    QTest::newRow("clickable, over the tile") << true << false << "#2196f3";
    QTest::newRow("clickable, over its view") << true << true << "#2196f3";
    QTest::newRow("not clickable") << false << false << "#333333";
}

void tst_BandeauTile::hoverTurnsAClickableTileBlue()
{
    QFETCH(bool, clickable);
    QFETCH(bool, onContent);
    QFETCH(QString, hovered);
    QWidget top;
    top.resize(400, 300);
    top.move(0, 0);
    auto* content = new QWidget;
    auto* tile = new BandeauTile(content, QStringLiteral("Quai"), true, clickable, &top);
    tile->setGeometry(200, 150, 160, 120);  // far from the cursor
    top.show();
    QCOMPARE(content->parentWidget(), tile);
    QCOMPARE(content->minimumSize(), QSize(40, 40));
    QCOMPARE(tile->get_border()->get_color().name(), QStringLiteral("#333333"));
    QCOMPARE(tile->cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);

    QWidget* target = onContent ? content : static_cast<QWidget*>(tile);
    enter(target);
    QCOMPARE(tile->get_border()->get_color().name(), hovered);
    QCursor::setPos(tile->mapToGlobal(QPoint(-50, -50)));  // the cursor is elsewhere
    leave(target);
    QCOMPARE(tile->get_border()->get_color().name(), QStringLiteral("#333333"));
    QVERIFY(!tile->is_hovered());
}

void tst_BandeauTile::offlineTileShowsHorsLigneAndNeverTurnsBlue()
{
    QWidget top;
    BandeauTile* tile = make_offline_tile(QStringLiteral("Parking"), true, &top);
    QVERIFY(tile->is_offline());
    QVERIFY(!tile->is_clickable());
    auto* label = tile->findChild<QLabel*>(QStringLiteral("bandeauTileOffline"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Hors ligne"));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(tile->styleSheet().contains(QLatin1String("QFrame#bandeauTile { background:#161616;")));
    QVERIFY(tile->styleSheet().contains(QLatin1String("color:#888888")));
    enter(tile);
    enter(label);
    QCOMPARE(tile->get_border()->get_color().name(), QStringLiteral("#2a2a2a"));
    QCOMPARE(tile->get_border()->get_name(), QStringLiteral("Parking"));
}

void tst_BandeauTile::caption_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("showName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("drawn");  // empty: no caption
    QTest::newRow("tile large enough") << QSize(160, 120) << true << "Quai 1" << "Quai 1";
    QTest::newRow("smallest tile with a caption") << QSize(60, 50) << true << "A" << "A";
    QTest::newRow("55 wide: border only") << QSize(55, 120) << true << "Quai 1" << "";
    QTest::newRow("45 high: border only") << QSize(160, 45) << true << "Quai 1" << "";
    QTest::newRow("name off") << QSize(300, 300) << false << "Quai 1" << "";
    const QString long_name = QStringLiteral("Entrée principale du dépôt nord, côté quai de chargement");
    QTest::newRow("long name elided") << QSize(120, 90) << true << long_name << "…";
}

void tst_BandeauTile::caption()
{
    QFETCH(QSize, size);
    QFETCH(bool, showName);
    QFETCH(QString, name);
    QFETCH(QString, drawn);
    QWidget top;
    auto* tile = new BandeauTile(new QWidget, name, showName, true, &top);
    tile->resize(size);
    top.show();
    QCOMPARE(tile->get_border()->geometry(), QRect(QPoint(0, 0), size));
    PaintRecorder rec(size);
    rec.render(tile->get_border());
    // The border is drawn in every case: its colour at the middle of the left edge.
    QCOMPARE(QColor(rec.image().pixel(1, size.height() / 2)).name(), QStringLiteral("#333333"));
    if (drawn.isEmpty()) {
        QVERIFY2(rec.texts().isEmpty(), qPrintable(rec.text_lines().join(QLatin1Char('|'))));
        return;
    }
    QCOMPARE(rec.texts().size(), 1);
    const QString text = rec.texts().first().text;
    if (drawn == QStringLiteral("…")) {
        QVERIFY2(text.endsWith(QStringLiteral("…")) && text.size() < name.size(), qPrintable(text));
        QVERIFY(name.startsWith(text.chopped(1)));
    } else {
        QCOMPARE(text, drawn);
    }
    // The caption band's black sits over the bottom of the tile.
    const QColor band(rec.image().pixel(size.width() / 2, size.height() - 5));
    QVERIFY2(band.red() < 80 && band.green() < 80, qPrintable(band.name()));
}

QTEST_MAIN(tst_BandeauTile)
#include "tst_BandeauTile.moc"
