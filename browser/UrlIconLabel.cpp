/*
 * Turns a left-button drag on the label into a drag of the bound view's current address, offered
 * both as text and as a URL.
 */
#include "browser/UrlIconLabel.h"

#include "browser/WebView.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

UrlIconLabel::UrlIconLabel(QWidget* parent) : QLabel(parent)
{
    setMinimumWidth(16);
    setMinimumHeight(16);
}

void UrlIconLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        drag_start = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

void UrlIconLabel::mouseMoveEvent(QMouseEvent* event)
{
    // Distance is horizontal plus vertical: with a start distance of 10, a move of 6 by 5 counts
    // as 11 and starts the drag.
    if (event->buttons() == Qt::LeftButton
        && (event->position().toPoint() - drag_start).manhattanLength() > QApplication::startDragDistance()
        && web_view) {
        const QUrl url = web_view->url();
        auto* data = new QMimeData;
        data->setText(QString::fromUtf8(url.toEncoded()));
        data->setUrls({url});
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }
}
