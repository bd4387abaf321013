#include "net/NetworkChoices.h"

#include <QFile>
#include <QtEndian>

#include <bit>

// The kernel's main IPv4 table: one row per route, addresses and masks as
// the hexadecimal of the 32-bit value in network byte order as it sits in
// memory, so qFromBigEndian gives the host-order address on any machine.
QList<RouteEntry> parseProcNetRoute(const QByteArray& text, const QStringList& loopbackInterfaces)
{
    QList<RouteEntry> routes;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty())
        return routes;

    const QList<QByteArray> header = lines.first().simplified().split(' ');
    const qsizetype ifaceCol = header.indexOf("Iface");
    const qsizetype destCol = header.indexOf("Destination");
    const qsizetype maskCol = header.indexOf("Mask");
    if (ifaceCol < 0 || destCol < 0 || maskCol < 0)
        return routes;
    const qsizetype needed = std::max({ifaceCol, destCol, maskCol}) + 1;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).simplified();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> cols = line.split(' ');
        if (cols.size() < needed)
            continue;
        const QString iface = QString::fromUtf8(cols.at(ifaceCol));
        // "*": blackhole and unreachable routes, which lead through no interface.
        if (iface == QLatin1String("*") || loopbackInterfaces.contains(iface))
            continue;
        bool destOk = false;
        bool maskOk = false;
        const quint32 dest = qFromBigEndian(cols.at(destCol).toUInt(&destOk, 16));
        const quint32 mask = qFromBigEndian(cols.at(maskCol).toUInt(&maskOk, 16));
        if (!destOk || !maskOk)
            continue;
        const int prefix = std::popcount(mask);
        const quint32 contiguous = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
        if (mask != contiguous)
            continue;
        RouteEntry entry;
        entry.network = dest & mask;
        entry.prefix = prefix;
        entry.alias = iface; // the kernel's interface name, as QNetworkInterface::name gives it
        routes.append(entry);
    }
    return routes;
}

QList<RouteEntry> readIpv4ForwardTable()
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList loopback;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            loopback.append(iface.name());
    }
    // A /proc file reports no size: read until its end.
    return parseProcNetRoute(file.readAll(), loopback);
}
