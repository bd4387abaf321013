#pragma once

#include "net/FavorisDropTarget.h"

#include <QString>
#include <QWidget>

// The title bar of a group section; a favourite dropped on it goes to the
// end of that group.
class TitleDropWidget : public FavorisDropTarget<QWidget>
{
    Q_OBJECT
public:
    TitleDropWidget(MainConnectionWidget* page, const QString& group, QWidget* parent = nullptr);

    QString group_name() const { return m_group; }
    bool is_highlighted() const { return m_highlighted; }

signals:
    void dropOnTitle(const QString& favoriteName, const QString& targetGroup);

protected:
    bool enter_favoris(const QString& key) override;
    void clear_feedback() override { set_highlight(false); }
    void drop_favoris(const QString& key, QDropEvent* event) override;

private:
    void set_highlight(bool on);

    QString m_group;
    bool m_highlighted = false;
};
