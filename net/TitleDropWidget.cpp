#include "net/TitleDropWidget.h"

#include "net/MainConnectionWidget.h"

TitleDropWidget::TitleDropWidget(MainConnectionWidget* page, const QString& group, QWidget* parent)
    : FavorisDropTarget<QWidget>(parent)
    , m_group(group)
{
    set_connection_page(page);
    setObjectName(QStringLiteral("favTitleBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAcceptDrops(true);
}

void TitleDropWidget::set_highlight(bool on)
{
    m_highlighted = on;
    setStyleSheet(on ? QStringLiteral("QWidget#favTitleBar { background:rgba(33,150,243,0.10); border:1px solid "
                                      "#2196F3; border-radius:6px; }")
                     : QStringLiteral("QWidget#favTitleBar { background:transparent; border:0px; }"));
}

bool TitleDropWidget::enter_favoris(const QString& key)
{
    const bool accepted = FavorisDropTarget<QWidget>::enter_favoris(key);
    if (accepted)
        set_highlight(true);
    return accepted;
}

void TitleDropWidget::drop_favoris(const QString& key, QDropEvent* event)
{
    emit dropOnTitle(key.trimmed(), m_group);
    event->acceptProposedAction();
}
