#pragma once

#include <QDragEnterEvent>
#include <QPointer>
#include <QString>

class MainConnectionWidget;

// The page a drop target belongs to, held without its header (the page's
// own header names the drop targets).
class FavorisPageLink
{
public:
    void set(MainConnectionWidget* page);
    MainConnectionWidget* page() const;
    // The key of the favourite the page is dragging; empty when none.
    QString dragged_key() const;

private:
    QPointer<QObject> m_page;
};

// What the connection page's drop targets share: a favourite travels as its
// settings key, which the page holds while it is dragged (not the drag's
// data). The key is taken when a drag comes in; a target says what the drag
// does over it and what a drop of a favourite does.
template <typename Widget>
class FavorisDropTarget : public Widget
{
public:
    using Widget::Widget;

    void set_connection_page(MainConnectionWidget* page) { m_link.set(page); }
    MainConnectionWidget* connection_page() const { return m_link.page(); }
    QString dragged_key() const { return m_dragged; }
    void set_dragged_key(const QString& key) { m_dragged = key; }

protected:
    // A drag comes in with this key (empty: not one of the page's
    // favourites): accept it?
    virtual bool enter_favoris(const QString& key) { return connection_page() && !key.trimmed().isEmpty(); }
    // The drag is at this point: accept it there?
    virtual bool move_favoris(const QPoint&) { return connection_page() && !m_dragged.trimmed().isEmpty(); }
    // The drag went away or was dropped: undo what showed it.
    virtual void clear_feedback() {}
    virtual void leave_favoris() {}
    // A favourite of the page dropped here; accepts or ignores the event.
    virtual void drop_favoris(const QString& key, QDropEvent* event) = 0;

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        m_dragged = m_link.dragged_key();
        answer(event, enter_favoris(m_dragged));
    }
    void dragMoveEvent(QDragMoveEvent* event) override { answer(event, move_favoris(event->position().toPoint())); }
    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        clear_feedback();
        leave_favoris();
        event->accept();
    }
    void dropEvent(QDropEvent* event) override
    {
        clear_feedback();
        // A copy: the listeners clear the page's key while they run.
        const QString key = m_dragged;
        if (!connection_page() || key.trimmed().isEmpty()) {
            // Nothing of ours is being dragged (a file from outside, say).
            event->ignore();
            return;
        }
        drop_favoris(key, event);
    }

private:
    static void answer(QDropEvent* event, bool accept)
    {
        if (accept)
            event->acceptProposedAction();
        else
            event->ignore();
    }

    FavorisPageLink m_link;
    QString m_dragged;
};
