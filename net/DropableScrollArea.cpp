#include "net/DropableScrollArea.h"

#include "net/MainConnectionWidget.h"

#include <QDragEnterEvent>

DropableScrollArea::DropableScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void DropableScrollArea::dragEnterEvent(QDragEnterEvent* event)
{
    m_dragged = m_page ? m_page->get_dragged_favoris() : QString();
    event->acceptProposedAction();
}

void DropableScrollArea::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void DropableScrollArea::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void DropableScrollArea::dropEvent(QDropEvent* event)
{
    if (m_dragged.isEmpty()) {
        // Nothing of ours is being dragged (a file from outside, say).
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A copy: the listeners clear the dragged key while the signal runs.
    const QString dragged = m_dragged;
    emit change_favoris_group(dragged, QString(), 0);
}
