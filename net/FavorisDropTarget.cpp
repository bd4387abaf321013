/*
 * Keeps the page behind a guarded QObject pointer, so a destroyed page reads as null and its key
 * as empty.
 */
#include "net/FavorisDropTarget.h"

#include "net/MainConnectionWidget.h"

void FavorisPageLink::set(MainConnectionWidget* page)
{
    m_page = page;
}

MainConnectionWidget* FavorisPageLink::page() const
{
    return static_cast<MainConnectionWidget*>(m_page.data());
}

QString FavorisPageLink::dragged_key() const
{
    const MainConnectionWidget* p = page();
    return p ? p->get_dragged_favoris() : QString();
}
