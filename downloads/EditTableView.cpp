#include "downloads/EditTableView.h"

#include <QKeyEvent>

EditTableView::EditTableView(QWidget* parent) : QTableView(parent) {}

void EditTableView::keyPressEvent(QKeyEvent* event)
{
    if (model() && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        removeOne();
        return;
    }
    QTableView::keyPressEvent(event);
}

void EditTableView::removeOne()
{
    if (!model() || !selectionModel())
        return;
    const int row = currentIndex().row();
    model()->removeRow(row, rootIndex());
    QModelIndex index = model()->index(row, 0, rootIndex());
    if (!index.isValid())
        index = model()->index(row - 1, 0, rootIndex());
    selectionModel()->select(index, QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
}
