#include "browser/TabBar.h"

TabBar::TabBar(QWidget* parent) : QTabBar(parent) {}

// The in-page search is not built yet: nothing to relay the text to.
void TabBar::get_search_text(const QString&) {}
void TabBar::get_search_next_text(const QString&) {}
void TabBar::get_search_previous_text(const QString&) {}
