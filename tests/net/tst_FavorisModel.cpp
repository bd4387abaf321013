/*
 * Checks the favourites model against a store that each test fills itself. Favourites are written
 * first with add() or a Settings object, then a FavorisModel loads one group with a column count
 * and a filter, and cells are read back by row and column. The model is loaded after the writes,
 * so the tests see the stored state and not live updates. The last test skips the store and checks
 * the grid size alone.
 */
#include "FavorisFixture.h"
#include "net/FavorisModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace favoris_fixture;

// The grid of one group: cells filled row by row, empty cells past the last
// card, the filter, the roles the card painter reads and the lookups.
class tst_FavorisModel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void grid_data();
    void grid();
    void filter_data();
    void filter();
    void rolesAndLookups();
    void addressShownWithoutUserKey_data();
    void addressShownWithoutUserKey();
    void orderFollowsGroupPosition();
    void gridSizeResetsOnlyOnChange();
};

// Qt Test calls this before each test and each data row. The expected counts, and the first()
// lookup used for the secure flag, rely on starting from an empty store.
void tst_FavorisModel::init()
{
    clear_store();
}

// Rows are favourites divided by columns, rounded up, and at least 1: 7 in 3 columns gives 3 rows,
// 0 still gives 1. A column count below 1 is raised to 1, so 2 favourites then take 2 rows.
void tst_FavorisModel::grid_data()
{
    QTest::addColumn<int>("favourites");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("expectedColumns");
    QTest::addColumn<int>("expectedRows");

    QTest::newRow("empty group keeps one row of empty cells") << 0 << 3 << 3 << 1;
    QTest::newRow("seven in three columns: three rows") << 7 << 3 << 3 << 3;
    QTest::newRow("six fill two rows exactly") << 6 << 3 << 3 << 2;
    QTest::newRow("zero columns count as one") << 2 << 0 << 1 << 2;
    QTest::newRow("negative columns count as one") << 2 << -4 << 1 << 2;
}

void tst_FavorisModel::grid()
{
    QFETCH(int, favourites);
    QFETCH(int, columns);
    QFETCH(int, expectedColumns);
    QFETCH(int, expectedRows);
    for (int i = 0; i < favourites; ++i)
        add(QStringLiteral("S%1").arg(i), QStringLiteral("https://10.0.0.%1/").arg(i + 1), QStringLiteral("G"));

    FavorisModel model;
    QCOMPARE(model.load_group_filtered(QStringLiteral("G"), columns, QString()), favourites);
    QCOMPARE(model.columnCount(), expectedColumns);
    QCOMPARE(model.rowCount(), expectedRows);

    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < model.columnCount(); ++c) {
            const QModelIndex cell = model.index(r, c);
            // Cells are numbered row by row. With 7 favourites in 3 columns, row 2 column 0 is
            // position 6, the last card, and row 2 column 1 is position 7, an empty cell.
            const int position = r * expectedColumns + c;
            const bool card = position < favourites;
            QCOMPARE(model.data(cell).isValid(), card);
            QCOMPARE(model.flags(cell).testFlag(Qt::ItemIsDragEnabled), card);
            // Empty cells accept drops as well, although they cannot be dragged and have neither
            // data nor a key.
            QVERIFY(model.flags(cell).testFlag(Qt::ItemIsDropEnabled));
            QCOMPARE(model.get_entry_position(cell), card ? position : -1);
            QCOMPARE(model.get_favoris_key(cell).isEmpty(), !card);
        }
    // Out of the grid: nothing, and the invalid index is still a drop target.
    QCOMPARE(model.get_entry_position(model.index(model.rowCount(), 0)), -1);
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(model.flags(QModelIndex()).testFlag(Qt::ItemIsDropEnabled));
    QVERIFY(!model.flags(QModelIndex()).testFlag(Qt::ItemIsDragEnabled));
}

void tst_FavorisModel::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("labels");

    const QStringList all{"Nord", "Sud", "Est"};
    QTest::newRow("no filter keeps all") << QString() << all;
    QTest::newRow("blanks only keep all") << "   " << all;
    // The favourite without an address also has Nord in its label, so this row shows that the
    // filter does not bring it back.
    QTest::newRow("label, any case") << "nORd" << QStringList{"Nord"};
    QTest::newRow("login matches though the label does not") << "gardien" << QStringList{"Sud"};
    QTest::newRow("server address") << "10.0.0.3" << QStringList{"Est"};
    // This word occurs only in the path of Est's connection address.
    QTest::newRow("connection address") << "entree" << QStringList{"Est"};
    QTest::newRow("trimmed before matching") << "  Sud " << QStringList{"Sud"};
    QTest::newRow("nothing matches") << "zzz" << QStringList();
}

void tst_FavorisModel::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, labels);
    add(QStringLiteral("Nord"), QStringLiteral("https://10.0.0.1/"), QString(), QStringLiteral("admin"));
    add(QStringLiteral("Sud"), QStringLiteral("https://10.0.0.2/"), QString(), QStringLiteral("gardien"));
    add(QStringLiteral("Est"), QStringLiteral("https://10.0.0.3/entree"), QString(), QStringLiteral("admin"));
    // Never shown: it has no connection address.
    add(QStringLiteral("Nord sans adresse"), QString(), QString(), QStringLiteral("admin"));

    FavorisModel model;
    const int shown = model.load_group_filtered(QString(), 2, filter);
    QStringList got;
    // The grid is loaded with 2 columns, so position p sits at row p / 2, column p % 2.
    for (int p = 0; p < shown; ++p)
        got << model.data(model.index(p / 2, p % 2)).toString();
    QCOMPARE(got, labels);
    // Half the labels rounded up, but at least one row: 3 labels give 2 rows, 1 gives 1, and no
    // match still gives 1.
    QCOMPARE(model.rowCount(), std::max(1, int((labels.size() + 1) / 2)));

    model.load_group(QString());  // without filter: the grid stays as it was
    QCOMPARE(model.columnCount(), 2);
}

void tst_FavorisModel::rolesAndLookups()
{
    const QString key = add(QStringLiteral("Entrepôt"), QStringLiteral("https://10.0.0.5:8443/index.php?key=0123abcd"),
                            QString(), QStringLiteral("gardien"));
    set_auto(key);

    FavorisModel model;
    model.load_group_filtered(QString(), 3, QString());
    const QModelIndex card = model.index(0, 0);
    QCOMPARE(model.data(card, Qt::DisplayRole).toString(), QStringLiteral("Entrepôt"));
    // The roles carry plain text for the card painter, not what Qt usually expects: the login
    // here, and the auto connect flag as the word "true" below.
    QCOMPARE(model.data(card, Qt::BackgroundRole).toString(), QStringLiteral("gardien"));
    QCOMPARE(model.data(card, Qt::WhatsThisRole).toString(), QStringLiteral("true"));
    QVERIFY(!model.data(card, Qt::DecorationRole).isValid());
    // The lookup returns the complete address with its query, unlike the tooltip, which is checked
    // in addressShownWithoutUserKey().
    QCOMPARE(model.get_connection_url(card), QStringLiteral("https://10.0.0.5:8443/index.php?key=0123abcd"));
    QCOMPARE(model.get_favoris_key(card), key);
    QCOMPARE(model.get_favoris_id(card), QString::number(Settings{QString()}.read_favoris_id(key)));
    QCOMPARE(model.get_group_name(), QString());
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(250, 140));
    // The model refuses to handle a drop itself, even though its flags and supported actions allow
    // dropping.
    QVERIFY(!model.dropMimeData(nullptr, Qt::MoveAction, 0, 0, card));
    QCOMPARE(model.supportedDropActions(), Qt::CopyAction | Qt::MoveAction);

    // One favourite in three columns leaves this cell inside the grid but without a card, so the
    // lookups must return empty values.
    const QModelIndex empty = model.index(0, 1);
    QVERIFY(model.get_connection_url(empty).isEmpty());
    QVERIFY(model.get_favoris_id(empty).isEmpty());
    QVERIFY(!model.data(empty, Qt::ToolTipRole).isValid());
}

void tst_FavorisModel::addressShownWithoutUserKey_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("shown");

    // User name, password, path, query and fragment are all dropped; scheme, host and port remain.
    QTest::newRow("scheme, host and port only") << "https://user:pw@10.0.0.5:8443/index.php?key=0123abcd#top"
                                                << "10.0.0.5:8443" << false << "https://10.0.0.5:8443";
    // This url has no host, so the shown address comes from the stored server address. A scheme
    // already in it is kept; otherwise the secure flag decides between https and http.
    QTest::newRow("no host: the address with its own scheme") << "index.php?key=0123abcd"
                                                              << "http://10.0.0.6" << false << "http://10.0.0.6";
    QTest::newRow("no host: the scheme from the secure flag") << "index.php?key=0123abcd" << "10.0.0.7" << true
                                                              << "https://10.0.0.7";
    QTest::newRow("no host, not secure") << "index.php?key=0123abcd" << "10.0.0.7" << false << "http://10.0.0.7";
}

void tst_FavorisModel::addressShownWithoutUserKey()
{
    QFETCH(QString, url);
    QFETCH(QString, address);
    QFETCH(bool, secure);
    QFETCH(QString, shown);
    {
        Settings s{QString()};
        s.set_favoris(QStringLiteral("L"), address, QStringLiteral("admin"), url, QString());
        // The flag is written directly under the favourite's own key, as the text "true". first()
        // finds the right favourite because it is the only one stored.
        if (secure)
            s.store().setValue(s.favoris_group() + QLatin1Char('/') + s.get_favoris_list().first()
                                   + QStringLiteral("/serv_ishttps"),
                               QStringLiteral("true"));
    }
    FavorisModel model;
    model.load_group_filtered(QString(), 1, QString());
    const QModelIndex card = model.index(0, 0);
    QCOMPARE(model.data(card, Qt::ToolTipRole).toString(), shown);
    // The status bar shows the same: the user key never reaches it.
    QCOMPARE(model.data(card, Qt::StatusTipRole).toString(), shown);
    QVERIFY(!model.data(card, Qt::StatusTipRole).toString().contains(QLatin1String("key=")));
}

void tst_FavorisModel::orderFollowsGroupPosition()
{
    add(QStringLiteral("A"), QStringLiteral("https://10.0.0.1/"), QStringLiteral("G"));
    add(QStringLiteral("B"), QStringLiteral("https://10.0.0.2/"), QStringLiteral("G"));
    const QString c = add(QStringLiteral("C"), QStringLiteral("https://10.0.0.3/"), QStringLiteral("G"));
    {
        Settings s{QString()};
        // C was added last, but position 0 puts it ahead of A and B, so the grid must follow the
        // group's positions and not the order of creation.
        s.add_favoris_to_group(c, QStringLiteral("G"), 0);  // C first
    }
    FavorisModel model;
    model.load_group_filtered(QStringLiteral("G"), 3, QString());
    QStringList order;
    for (int col = 0; col < 3; ++col)
        order << model.data(model.index(0, col)).toString();
    QCOMPARE(order, (QStringList{"C", "A", "B"}));
    QCOMPARE(model.get_group_name(), QStringLiteral("G"));
}

void tst_FavorisModel::gridSizeResetsOnlyOnChange()
{
    FavorisModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The first call changes the size and resets the model once; repeating the same size must not
    // reset it again, as the count of 1 below confirms.
    model.set_grid_size(3, 2);
    QCOMPARE(resets.count(), 1);
    model.set_grid_size(3, 2);
    QCOMPARE(resets.count(), 1);
    // Negative sizes become 0 here, whereas load_group_filtered() raises the column count to at
    // least 1. Going from the earlier size to 0 by 0 is a change, hence the second reset.
    model.set_grid_size(-1, -7);
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.count(), 2);
}

QTEST_MAIN(tst_FavorisModel)
#include "tst_FavorisModel.moc"
