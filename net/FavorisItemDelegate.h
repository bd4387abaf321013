#pragma once

#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"

#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>

// Paints the favourite cards and turns clicks into signals: the three-dot
// zone opens the favourite's menu, the rest of the cell connects.
class FavorisItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FavorisItemDelegate(FavorisModel* model, FavorisTableView* view);

    void set_accent_color(const QColor& color) { m_accent = color; }
    QColor accent_color() const { return m_accent; }

    // The three-dot zone of a cell.
    static QRect menu_zone(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void connect(const QModelIndex& index, FavorisModel* model);
    void option_menu(const QPoint& pos, FavorisModel* model, FavorisTableView* view);

private:
    QPointer<FavorisModel> m_model;
    QPointer<FavorisTableView> m_view;
    QColor m_accent;
};
