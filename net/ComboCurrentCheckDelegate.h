#pragma once

#include <QComboBox>
#include <QPointer>
#include <QStyledItemDelegate>

// Items of the favourites-set selector, with a check mark on the current one.
class ComboCurrentCheckDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ComboCurrentCheckDelegate(QComboBox* combo);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPointer<QComboBox> m_combo;
};
