#pragma once

#include <QFrame>
#include <QString>

class TileBorder;

// One cell of the camera banner: a rounded frame around its content (a live
// view, or the offline label), with the highlight border on top; a
// clickable tile turns its border blue while the mouse is over it.
class BandeauTile : public QFrame
{
    Q_OBJECT
public:
    BandeauTile(QWidget* content, const QString& name, bool show_name, bool clickable, QWidget* parent);

    bool is_hovered() const { return hovered; }
    bool is_clickable() const { return clickable; }
    bool is_offline() const { return offline; }
    void set_offline(bool value);
    TileBorder* get_border() const { return border; }
    QWidget* get_content() const { return content; }

    void update_style();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_hovered(bool value);
    bool cursor_inside() const;

    bool hovered = false;
    bool clickable = false;
    bool offline = false;
    QWidget* content = nullptr;
    TileBorder* border = nullptr;
};

// A tile showing "Hors ligne" for a camera that cannot be shown.
BandeauTile* make_offline_tile(const QString& name, bool show_name, QWidget* parent);
