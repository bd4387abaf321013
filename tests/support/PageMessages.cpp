#include "support/PageMessages.h"

#include <QJsonObject>

QStringList page_states(const QSignalSpy& spy, const QString& mesg_type)
{
    QStringList out;
    for (const QList<QVariant>& args : spy) {
        const QJsonObject m = args.at(0).toJsonObject();
        if (m.value(QStringLiteral("mesg_type")).toString() == mesg_type)
            out << m.value(QStringLiteral("state")).toString();
    }
    return out;
}
