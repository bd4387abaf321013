/*
 * Tests how a banner layout is written to the settings and read back, with no page and no network.
 * A table row takes one of two ways in, the settings' own setters or save_bandeau_layout, and both
 * end in load_bandeau_layout. The cells read are turned into text and compared with the row's
 * expectation, which gives 6 fields per cell, or 11 when the cell's own options matter too. The
 * last test saves twice, to show that the stored count decides which cells are read.
 */
#include "app/Http_singleton.h"
#include "app/Settings.h"
#include "video/BandeauLayout.h"

#include <QSettings>
#include <QTest>

// The banner layout in the settings: what the reader makes of layouts stored
// with and without a grid, and what a save of the configuration page writes
// (read back through the same reader).
class tst_BandeauLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void layoutInTheStore_data();
    void layoutInTheStore();
    void cellGroupsBeyondTheCountAreIgnored();
};

namespace {

const QString kScope = QStringLiteral("https://10.0.0.5:443-admin");

// "row,col,rowSpan,colSpan,cameraId,cameraIndex[,quality,timestamp,aspect,motion,overlay];..."
QString cell_text(const BandeauCell& c, int fields)
{
    // The order here is the field order of the text: six values for place and camera, then the
    // five options of the cell. There are 11 of them, so fields must not exceed 11.
    const int all[] = {c.row, c.col, c.row_span, c.col_span, c.camera_id, c.camera_index,
                       c.quality, c.timestamp, c.aspect, c.motion, c.overlay};
    QStringList parts;
    for (int i = 0; i < fields; ++i)
        parts << QString::number(all[i]);
    return parts.join(QLatin1Char(','));
}

// The cells in the same form, each with as many fields as the expectation gives.
QString cells_text(const QList<BandeauCell>& cells, const QStringList& expected)
{
    QStringList out;
    // Stops at the shorter list, so an expectation may name just the first cells: the row with 32
    // cells gives two. The number of cells is therefore compared separately.
    for (int i = 0; i < cells.size() && i < expected.size(); ++i)
        out << cell_text(cells.at(i), int(expected.at(i).split(QLatin1Char(',')).size()));
    return out.join(QLatin1Char(';'));
}

QList<CameraRecord> cameras(int n)
{
    QList<CameraRecord> list;
    for (int i = 0; i < n; ++i) {
        CameraRecord c;
        // Ids start at 100 while indexes start at 0, so a test that mixed up the two would fail:
        // index 4 is camera 104.
        c.camera_id = QString::number(100 + i);
        c.camera_name = QStringLiteral("Caméra %1").arg(i);
        list.append(c);
    }
    return list;
}

// Builds a tile with the keys the page uses. For the options -1 means that the tile has no value
// of its own, and the two spans come last because few rows set them.
QVariantMap tile(int row, int col, int camera_index, int quality = -1, int timestamp = -1, int rs = 1, int cs = 1)
{
    return {{"row", row},         {"col", col},   {"rowSpan", rs},       {"colSpan", cs},
            {"cameraIndex", camera_index}, {"quality", quality}, {"timestamp", timestamp},
            {"aspect", -1},       {"motion", -1}, {"overlay", -1}};
}

} // namespace

void tst_BandeauLayout::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
}

void tst_BandeauLayout::init()
{
    QSettings(QStringLiteral("ZeApp"), QStringLiteral("config")).clear();
}

void tst_BandeauLayout::layoutInTheStore_data()
{
    // Either cells stored through the settings' own writers ("stored", with
    // the count, orientation and grid), or a save of the configuration page
    // ("tiles" against "serverCameras" cameras, the page's columns x rows in "grid").
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("orientation");
    // Columns are the width and rows the height, so QSize(3, 2) is 3 columns by 2 rows. The same
    // holds for gridRead.
    QTest::addColumn<QSize>("grid");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QVariantList>("tiles");
    QTest::addColumn<int>("serverCameras");
    QTest::addColumn<QSize>("gridRead");
    QTest::addColumn<int>("cellsRead");
    QTest::addColumn<QString>("cellsExpected");

    const QVariantList none;
    // No grid is stored, so the cells' own places (9, 9) are ignored and the orientation decides.
    // With 0 the cells go to columns 0, 1 and 2 of a single row.
    QTest::newRow("strip of three as one row")
        << 3 << 0 << QSize(0, 0) << "9,9,1,1,11,0;9,9,1,1,12,1;9,9,1,1,13,2" << false << none << 0 << QSize(3, 1)
        << 3 << "0,0,1,1,11,0,-1,-1,-1,-1,-1;0,1,1,1,12,1;0,2,1,1,13,2";
    // Orientation 1 puts the same three cells in rows 0, 1 and 2 of a single column.
    QTest::newRow("strip of three as one column")
        << 3 << 1 << QSize(0, 0) << "9,9,1,1,11,0;9,9,1,1,12,1;9,9,1,1,13,2" << false << none << 0 << QSize(1, 3)
        << 3 << "0,0,1,1,11,0;1,0,1,1,12,1;2,0,1,1,13,2";
    // Even without a cell the grid read is 1 x 1, so the caller does not get a size of zero.
    QTest::newRow("strip with a count of 0") << 0 << 0 << QSize(0, 0) << "" << false << none << 0 << QSize(1, 1)
                                             << 0 << "";
    // The fifth cell has row -1, so it is placed by its number: 4 / 3 = row 1 and 4 % 3 = column
    // 1. Its stored column 2 and its 2 x 2 span are dropped as well.
    QTest::newRow("grid cell without a row takes its reading place")
        << 5 << 0 << QSize(3, 2) << "0,0,1,1,1,0;0,1,1,1,2,1;0,2,1,1,3,2;1,0,1,1,4,3;-1,2,2,2,5,4" << false << none
        << 0 << QSize(3, 2) << 5 << "0,0,1,1,1,0;0,1,1,1,2,1;0,2,1,1,3,2;1,0,1,1,4,3;1,1,1,1,5,4";
    QTest::newRow("grid spans below 1 read as 1") << 1 << 0 << QSize(2, 2) << "1,1,0,-3,7,0" << false << none << 0
                                                  << QSize(2, 2) << 1 << "1,1,1,1,7,0";

    QVariantList forty;
    // Fills an 8-column grid row by row: tile 9 is at (1, 1) and tile 39 at (4, 7).
    for (int i = 0; i < 40; ++i)
        forty << tile(i / 8, i % 8, i);
    QTest::newRow("saving 40 tiles writes 32") << 0 << 0 << QSize(8, 8) << "" << true << forty << 40 << QSize(8, 8)
                                               << 32 << "0,0,1,1,100,0;0,1,1,1,101,1";
    // With 5 cameras, index 7 is unknown and its tile is skipped, as is the last one, which has no
    // camera index. The third tile is kept and corrected: row -2 becomes 0, the row span 0 becomes
    // 1, and quality 9 and timestamp 5 become -1. The two kept tiles take cells 0 and 1, with no
    // gap.
    QTest::newRow("a tile with an unknown camera is skipped")
        << 0 << 0 << QSize(3, 2) << "" << true
        << QVariantList{tile(0, 0, 1, 3, 1), tile(0, 1, 7), tile(-2, 2, 4, 9, 5, 0, 2), QVariantMap{{"row", 1}}}
        << 5 << QSize(3, 2) << 2 << "0,0,1,1,101,1,3,1,-1,-1,-1;0,2,1,2,104,4,-1,-1,-1,-1,-1";
    // QSize(0, 12) stands for 0 columns and 12 rows. The rows are limited to 8 and the columns
    // raised to 1.
    QTest::newRow("a grid of 12 x 0 is saved as 8 x 1")
        << 0 << 0 << QSize(0, 12) << "" << true << QVariantList{tile(0, 0, 0)} << 1 << QSize(1, 8) << 1 << "0,0,1,1,100,0";
}

void tst_BandeauLayout::layoutInTheStore()
{
    QFETCH(int, count);
    QFETCH(int, orientation);
    QFETCH(QSize, grid);
    QFETCH(QString, stored);
    QFETCH(bool, save);
    QFETCH(QVariantList, tiles);
    QFETCH(int, serverCameras);
    QFETCH(QSize, gridRead);
    QFETCH(int, cellsRead);
    QFETCH(QString, cellsExpected);

    Settings settings{QString()};
    // Written in both cases, so that the save branch can show that it resets the geometry to -1.
    settings.set_bandeau_geometry(kScope, 40, 50, 600, 400);
    if (!save) {
        settings.set_bandeau_options(kScope, count, orientation, 2, 1, 1, 0);
        // A width of 0 leaves the grid out of the store, which makes the reader treat the cells as
        // a strip.
        if (grid.width() > 0)
            settings.set_bandeau_grid(kScope, grid.height(), grid.width());
        int n = 0;
        // Fields 0 to 3 are row, column and the two spans, 4 is the camera id kept as text and 5
        // its index. The cell number n is the position in the list.
        for (const QString& c : stored.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList v = c.split(QLatin1Char(','));
            settings.set_bandeau_camera(kScope, n, QStringLiteral("cam"), v.at(4), v.at(5).toInt());
            settings.set_bandeau_cell(kScope, n, v.at(0).toInt(), v.at(1).toInt(), v.at(2).toInt(), v.at(3).toInt(),
                                      -1, -1, -1, -1, -1);
            ++n;
        }
    } else {
        BandeauOptions options;
        options.quality = 7;  // limited to 3
        // Rows come before columns in this call, so the height is passed first. The result is the
        // number of cells written, not of tiles given: 32 for 40 tiles.
        const int written = save_bandeau_layout(settings, kScope, cameras(serverCameras), grid.height(),
                                                grid.width(), options, tiles);
        QCOMPARE(written, cellsRead);
        QCOMPARE(settings.get_bandeau_geometry(kScope), QRect(-1, -1, -1, -1));
        QCOMPARE(settings.get_bandeau_qualite(kScope), 3);
        QCOMPARE(settings.get_bandeau_orientation(kScope), 0);
    }

    const BandeauLayout layout = load_bandeau_layout(settings, kScope);
    QCOMPARE(QSize(layout.grid_cols, layout.grid_rows), gridRead);
    QCOMPARE(layout.cells.size(), cellsRead);
    const QStringList expected = cellsExpected.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QCOMPARE(cells_text(layout.cells, expected), expected.join(QLatin1Char(';')));
    // Holds for the row of 40 tiles alone. Tile 31 is the last one written: 31 / 8 = row 3, 31 % 8
    // = column 7, camera 100 + 31 = 131.
    if (save && cellsRead == 32) {
        QCOMPARE(cell_text(layout.cells.last(), 6), QStringLiteral("3,7,1,1,131,31"));
        QCOMPARE(settings.get_bandeau_camera(kScope, 32), -1);  // nothing beyond cell 31
    }
    if (!save)
        QCOMPARE(layout.default_quality, 2);
}

void tst_BandeauLayout::cellGroupsBeyondTheCountAreIgnored()
{
    Settings settings{QString()};
    QVariantList three{tile(0, 0, 0), tile(0, 1, 1), tile(0, 2, 2)};
    // The first save fills cells 0 to 2. The second writes cell 0 and a count of 1, and does not
    // erase the two others.
    save_bandeau_layout(settings, kScope, cameras(3), 1, 3, BandeauOptions(), three);
    save_bandeau_layout(settings, kScope, cameras(3), 1, 3, BandeauOptions(), QVariantList{tile(0, 2, 2)});
    // Cell 1 still holds camera 101 from the first save. The reader has to stop at the count and
    // not at the first empty cell, or the old tiles would come back.
    QCOMPARE(settings.get_bandeau_camera(kScope, 1), 101);  // still stored
    const BandeauLayout layout = load_bandeau_layout(settings, kScope);
    QCOMPARE(layout.cells.size(), 1);
    // The cell read is the one from the second save: camera index 2, id 102, in column 2.
    QCOMPARE(cell_text(layout.cells.first(), 6), QStringLiteral("0,2,1,1,102,2"));
}

// These tests create no window, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_BandeauLayout)
#include "tst_BandeauLayout.moc"
