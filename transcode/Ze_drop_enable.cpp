/*
 * Turns whatever is dropped on the widget into text and emits drop_event once per line of it, so a
 * drop of several URLs reaches receivers as separate signals.
 */
#include "transcode/Ze_drop_enable.h"

#include "app/Log.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

Ze_drop_enable::Ze_drop_enable(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    log_message(QStringLiteral("[INFO] ZeDrop enable :: construct ") + (acceptDrops() ? QStringLiteral("1")
                                                                                       : QStringLiteral("0")));
}

QString Ze_drop_enable::drop_text(const QMimeData* data)
{
    if (!data)
        return QString();
    if (data->hasUrls()) {
        QStringList lines;
        for (const QUrl& url : data->urls())
            lines.append(QString::fromLatin1(url.toEncoded()));
        return lines.join(QLatin1Char('\n'));
    }
    return data->text();
}

void Ze_drop_enable::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this acceptance Qt would not deliver the later drop.
    event->acceptProposedAction();
    log_message(QStringLiteral("[INFO] ZeDrop enable :: dragEnterEvent"));
}

void Ze_drop_enable::dropEvent(QDropEvent* event)
{
    const QString text = drop_text(event->mimeData());
    log_message(QStringLiteral("[INFO] ZeDrop enable :: dropEvent ") + text);
    event->acceptProposedAction();
    if (!text.contains(QLatin1Char('\n'))) {
        emit drop_event(text);
        return;
    }
    // Empty pieces are kept: "a\nb\n" emits "a", "b" and "".
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        log_message(QStringLiteral("[INFO] ZeDrop enable :: multi drop event :: ") + piece);
        emit drop_event(piece);
    }
}
