#pragma once

#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

// The sidebar look of the folder choosers: the home folder's row gets the
// home icon, any other row without an icon the folder icon.
class HomeSidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit HomeSidebarDelegate(QObject* parent);

    // The row's folder: its Qt::UserRole URL as a local file, else its tool tip.
    static QString row_path(const QModelIndex& index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QString m_home;
    QIcon m_home_icon;
    QIcon m_folder_icon;
};
