#pragma once

#include "net/FavorisDropTarget.h"

#include <QPersistentModelIndex>
#include <QString>
#include <QTableView>

class QTimer;

// The grid of favourite cards of one group section. A favourite is dragged
// by its settings key, which the connection page holds; drops onto a card
// or an empty cell report the group and the insertion position.
class FavorisTableView : public FavorisDropTarget<QTableView>
{
    Q_OBJECT
public:
    explicit FavorisTableView(MainConnectionWidget* page);

    void set_group_name(const QString& name) { m_group = name; }
    QString group_name() const { return m_group; }
    void set_dragged_key(const QString& key);

    QModelIndex drop_target() const { return m_drop_target; }
    QModelIndex drag_source() const { return m_drag_source; }
    int auto_scroll_step() const { return m_scroll_step; }
    bool auto_scroll_running() const;

    QSize sizeHint() const override;

signals:
    void change_favoris_group(const QString& favorisName, const QString& groupName, int insertId);

protected:
    // Any drag over the grid is followed (the cell it would drop on shown).
    bool enter_favoris(const QString&) override { return connection_page() != nullptr; }
    bool move_favoris(const QPoint& point) override;
    void clear_feedback() override;
    void leave_favoris() override;
    void drop_favoris(const QString& key, QDropEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void auto_scroll(const QPoint& viewportPoint);
    void auto_scroll_tick();
    void stop_auto_scroll();
    void set_drop_target(const QModelIndex& index);
    QColor accent_for(const QModelIndex& index) const;

    QString m_group;
    QPersistentModelIndex m_drop_target;
    QPersistentModelIndex m_drag_source;
    QTimer* m_scroll_timer = nullptr;
    int m_scroll_step = 0;
};
