#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class MainConnectionWidget;

// The title bar of a group section; a favourite dropped on it goes to the
// end of that group.
class TitleDropWidget : public QWidget
{
    Q_OBJECT
public:
    TitleDropWidget(MainConnectionWidget* page, const QString& group, QWidget* parent = nullptr);

    QString group_name() const { return m_group; }
    bool is_highlighted() const { return m_highlighted; }

signals:
    void dropOnTitle(const QString& favoriteName, const QString& targetGroup);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool acceptable() const;
    void set_highlight(bool on);

    QPointer<MainConnectionWidget> m_page;
    QString m_group;
    bool m_highlighted = false;
};
