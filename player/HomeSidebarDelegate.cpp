#include "player/HomeSidebarDelegate.h"

#include <QApplication>
#include <QDir>
#include <QStyle>
#include <QUrl>

HomeSidebarDelegate::HomeSidebarDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_home(QDir(QDir::homePath()).absolutePath()),
      m_home_icon(QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon)),
      m_folder_icon(QApplication::style()->standardIcon(QStyle::SP_DirIcon))
{
}

QString HomeSidebarDelegate::row_path(const QModelIndex& index)
{
    QString path = index.data(Qt::UserRole).toUrl().toLocalFile();
    if (path.isEmpty())
        path = index.data(Qt::ToolTipRole).toString();
    return path;
}

void HomeSidebarDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString path = row_path(index);
    if (!path.isEmpty() && QDir::cleanPath(QDir(path).absolutePath()).compare(m_home, Qt::CaseInsensitive) == 0)
        option->icon = m_home_icon;
    else if (option->icon.isNull())
        option->icon = m_folder_icon;
    if (!option->icon.isNull())
        option->features |= QStyleOptionViewItem::HasDecoration;
}
