#include "downloads/EditTableView.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTest>

namespace {
// A model that may refuse removals, as the downloads page refuses running rows.
class Model : public QStandardItemModel
{
public:
    bool refuse = false;
    QList<int> asked;
    bool removeRows(int row, int count, const QModelIndex& parent) override
    {
        asked.append(row);
        return !refuse && QStandardItemModel::removeRows(row, count, parent);
    }
};
} // namespace

class tst_EditTableView : public QObject
{
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
};

void tst_EditTableView::keys_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");  // -1: no current row
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("selected");  // -1: nothing selected

    const QStringList abc = {"a", "b", "c"};
    QTest::newRow("delete a middle row") << 3 << 1 << int(Qt::Key_Delete) << false << QStringList{"a", "c"} << 1;
    QTest::newRow("backspace too") << 3 << 0 << int(Qt::Key_Backspace) << false << QStringList{"b", "c"} << 0;
    QTest::newRow("last row: the one above is selected") << 3 << 2 << int(Qt::Key_Delete) << false
                                                         << QStringList{"a", "b"} << 1;
    QTest::newRow("only row: nothing selected") << 1 << 0 << int(Qt::Key_Delete) << false << QStringList() << -1;
    QTest::newRow("refused: the row stays selected") << 3 << 1 << int(Qt::Key_Delete) << true << abc << 1;
    QTest::newRow("no current row") << 3 << -1 << int(Qt::Key_Delete) << false << abc << -1;
    QTest::newRow("arrow keys move as usual") << 3 << 0 << int(Qt::Key_Down) << false << abc << 1;
}

void tst_EditTableView::keys()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(int, key);
    QFETCH(bool, refuse);
    QFETCH(QStringList, left);
    QFETCH(int, selected);

    Model model;
    for (int i = 0; i < rows; ++i)
        model.appendRow(new QStandardItem(QString(QChar('a' + i))));
    EditTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    if (current >= 0)
        view.setCurrentIndex(model.index(current, 0));
    model.refuse = refuse;
    QTest::keyClick(&view, Qt::Key(key));

    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i)
        names.append(model.item(i)->text());
    QCOMPARE(names, left);
    const QModelIndexList rows_selected = view.selectionModel()->selectedRows();
    QCOMPARE(rows_selected.isEmpty() ? -1 : rows_selected.first().row(), selected);
    if (key == Qt::Key_Delete && current < 0)
        QCOMPARE(model.asked, QList<int>{-1});  // the model's bounds decide
}

QTEST_MAIN(tst_EditTableView)
#include "tst_EditTableView.moc"
