#include "video/BandeauTile.h"

#include "video/TileBorder.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

BandeauTile::BandeauTile(QWidget* content_, const QString& name, bool show_name, bool clickable_, QWidget* parent)
    : QFrame(parent), clickable(clickable_), content(content_)
{
    setObjectName(QStringLiteral("bandeauTile"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    if (content) {
        content->setParent(this);
        content->setMinimumSize(40, 40);
        content->installEventFilter(this);
        if (clickable)
            content->setCursor(Qt::PointingHandCursor);
        layout->addWidget(content);
    }
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    border = new TileBorder(this);
    if (show_name)
        border->set_name(name);
    update_style();
}

void BandeauTile::set_offline(bool value)
{
    offline = value;
    update_style();
}

void BandeauTile::update_style()
{
    QString colour = QStringLiteral("#333333");
    if (offline)
        colour = QStringLiteral("#2A2A2A");
    else if (hovered && clickable)
        colour = QStringLiteral("#2196F3");
    border->set_color(QColor(colour));
    const QString background = offline ? QStringLiteral("#161616") : QStringLiteral("#202020");
    setStyleSheet(QStringLiteral("QFrame#bandeauTile { background:%1; border:0; border-radius:6px; }"
                                 "QLabel#bandeauTileOffline { background:#161616; color:#888888; font-size:11px; }")
                      .arg(background));
}

void BandeauTile::set_hovered(bool value)
{
    if (value == hovered)
        return;
    hovered = value;
    update_style();
}

bool BandeauTile::cursor_inside() const
{
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

void BandeauTile::enterEvent(QEnterEvent* event)
{
    if (clickable)
        set_hovered(true);
    QFrame::enterEvent(event);
}

void BandeauTile::leaveEvent(QEvent* event)
{
    if (clickable)
        set_hovered(cursor_inside());
    QFrame::leaveEvent(event);
}

void BandeauTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    border->setGeometry(rect());
    border->raise();
}

bool BandeauTile::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content && clickable) {
        if (event->type() == QEvent::Enter)
            set_hovered(true);
        else if (event->type() == QEvent::Leave)
            set_hovered(cursor_inside());
    }
    return QFrame::eventFilter(watched, event);
}

BandeauTile* make_offline_tile(const QString& name, bool show_name, QWidget* parent)
{
    auto* label = new QLabel(BandeauTile::tr("Hors ligne"));
    label->setObjectName(QStringLiteral("bandeauTileOffline"));
    label->setAlignment(Qt::AlignCenter);
    auto* tile = new BandeauTile(label, name, show_name, false, parent);
    tile->set_offline(true);
    return tile;
}
