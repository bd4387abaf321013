#include "net/TitleDropWidget.h"

#include "net/MainConnectionWidget.h"

#include <QDragEnterEvent>

TitleDropWidget::TitleDropWidget(MainConnectionWidget* page, const QString& group, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
    , m_group(group)
{
    setObjectName(QStringLiteral("favTitleBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAcceptDrops(true);
}

bool TitleDropWidget::acceptable() const
{
    return m_page && !m_page->get_dragged_favoris().trimmed().isEmpty();
}

void TitleDropWidget::set_highlight(bool on)
{
    m_highlighted = on;
    setStyleSheet(on ? QStringLiteral("QWidget#favTitleBar { background:rgba(33,150,243,0.10); border:1px solid "
                                      "#2196F3; border-radius:6px; }")
                     : QStringLiteral("QWidget#favTitleBar { background:transparent; border:0px; }"));
}

void TitleDropWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptable()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    set_highlight(true);
}

void TitleDropWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptable())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TitleDropWidget::dragLeaveEvent(QDragLeaveEvent*)
{
    set_highlight(false);
}

void TitleDropWidget::dropEvent(QDropEvent* event)
{
    set_highlight(false);
    const QString key = m_page ? m_page->get_dragged_favoris().trimmed() : QString();
    if (key.isEmpty()) {
        event->ignore();
        return;
    }
    emit dropOnTitle(key, m_group);
    event->acceptProposedAction();
}
