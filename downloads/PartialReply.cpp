#include "downloads/PartialReply.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>

QString partial_reply_text(int status, const QByteArray& content_range)
{
    if (status == 206)
        return QObject::tr("Réponse partielle du serveur (HTTP 206) au lieu du fichier entier");
    if (status > 200 && status < 300)
        return QObject::tr("Réponse HTTP %1 du serveur au lieu du fichier entier").arg(status);
    const QString range = QString::fromLatin1(content_range).trimmed();
    if (range.isEmpty())
        return QString();
    // "bytes 0-<last>/<length>" with last + 1 == length is the whole file.
    static const QRegularExpression whole(QStringLiteral("^bytes\\s+0-(\\d{1,18})/(\\d{1,18})$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = whole.match(range);
    if (m.hasMatch() && m.captured(1).toLongLong() + 1 == m.captured(2).toLongLong())
        return QString();
    return QObject::tr("Réponse partielle du serveur (%1) au lieu du fichier entier").arg(range);
}

void abort_out_of_signal(QObject* context, QNetworkReply* reply)
{
    QPointer<QNetworkReply> kept(reply);
    QMetaObject::invokeMethod(
        context,
        [kept] {
            if (kept && kept->isRunning())
                kept->abort();
        },
        Qt::QueuedConnection);
}
