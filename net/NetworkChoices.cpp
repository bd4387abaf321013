/*
 * Gathers the IPv4 networks a machine sits on or can reach through a router, as raw material for a
 * network drop-down. Interfaces are copied into plain structs and filtered; the routing table goes
 * through a filter, a duplicate check and a sort. localNetworkKeys and routeKey write the same
 * "network/prefix" text, so a caller can drop a route to a network that an interface already
 * covers.
 */
#include "net/NetworkChoices.h"

#include <QHostAddress>

#include <algorithm>

namespace {

// Length 0 is kept apart because shifting a 32-bit value by 32 is undefined; length 24 gives
// 0xFFFFFF00.
quint32 prefixMask(int length)
{
    return length <= 0 ? 0u : 0xFFFFFFFFu << (32 - length);
}

} // namespace

QList<NetworkInterfaceInfo> systemNetworkInterfaces()
{
    QList<NetworkInterfaceInfo> list;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        NetworkInterfaceInfo info;
        info.name = iface.name();
        info.humanReadableName = iface.humanReadableName();
        info.flags = iface.flags();
        info.hardwareAddress = iface.hardwareAddress();
        info.addressEntries = iface.addressEntries();
        list.append(info);
    }
    return list;
}

bool isUsableInterface(const NetworkInterfaceInfo& iface)
{
    return iface.flags.testFlag(QNetworkInterface::IsUp)
        && !iface.flags.testFlag(QNetworkInterface::IsLoopBack)
        && iface.hardwareAddress != QLatin1String("00:00:00:00:00:00");
}

QStringList localNetworkKeys(const QList<NetworkInterfaceInfo>& interfaces)
{
    QStringList keys;
    for (const NetworkInterfaceInfo& iface : interfaces) {
        if (!isUsableInterface(iface))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            int length = entry.prefixLength();
            if (length < 0 || length == 32)
                length = 24;
            const quint32 network = entry.ip().toIPv4Address() & prefixMask(length);
            keys.append(QStringLiteral("%1/%2").arg(network).arg(length));
        }
    }
    return keys;
}

QString routeKey(const RouteEntry& route)
{
    return QStringLiteral("%1/%2").arg(route.network).arg(route.prefix);
}

bool isScannableRoute(const RouteEntry& route)
{
    // A /24 has 254 hosts, the cap Scan sets for routed networks, so no route kept here is cut
    // down.
    if (route.prefix < 24 || route.prefix > 30)
        return false;
    if (route.network < 0x01000000u || (route.network >> 24) == 127u || route.network > 0xDFFFFFFFu)
        return false;
    return (route.network & 0xFFFF0000u) != 0xA9FE0000u; // 169.254.0.0/16
}

QList<RouteEntry> readRoutedNetworks(const QList<RouteEntry>& table)
{
    QList<RouteEntry> kept;
    for (const RouteEntry& route : table) {
        if (!isScannableRoute(route))
            continue;
        // The first entry wins, and with it its alias.
        const bool seen = std::any_of(kept.cbegin(), kept.cend(), [&route](const RouteEntry& k) {
            return k.network == route.network && k.prefix == route.prefix;
        });
        if (!seen)
            kept.append(route);
    }
    std::sort(kept.begin(), kept.end(), [](const RouteEntry& a, const RouteEntry& b) {
        return a.network != b.network ? a.network < b.network : a.prefix < b.prefix;
    });
    return kept;
}

QList<RouteEntry> readRoutedNetworks()
{
    return readRoutedNetworks(readIpv4ForwardTable());
}
