#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>

// Item data of the scanner's network drop-down rows.
enum NetworkChoiceRole : int {
    NetworkAddressRole = Qt::UserRole,  // QString: address handed to the scan
    PrefixRole = Qt::UserRole + 1,      // int: prefix length, -1 when unknown
    OtherNetworkRole = Qt::UserRole + 2, // bool: the typed-range row
    RoutedRole = Qt::UserRole + 3,      // bool: a network reached through a router
};

// One routed network of the system's IPv4 routing table.
struct RouteEntry
{
    quint32 network = 0; // host byte order, already masked
    int prefix = 0;
    QString alias; // name of the interface the route leaves through; may be empty
};

// What the drop-down needs of one network interface (a copy, so that tests
// can describe machines that are not this one).
struct NetworkInterfaceInfo
{
    QString name;
    QString humanReadableName;
    QNetworkInterface::InterfaceFlags flags;
    QString hardwareAddress;
    QList<QNetworkAddressEntry> addressEntries;
};

QList<NetworkInterfaceInfo> systemNetworkInterfaces();

// Up, not loopback, and not the all-zero hardware address.
bool isUsableInterface(const NetworkInterfaceInfo& iface);

// "network/prefix" keys of the networks the usable interfaces sit on.
QStringList localNetworkKeys(const QList<NetworkInterfaceInfo>& interfaces);
QString routeKey(const RouteEntry& route);

// Prefix 24 to 30, unicast, not loopback, not link-local.
bool isScannableRoute(const RouteEntry& route);

// The raw IPv4 routes of the system (loopback routes and host-less rows left out).
QList<RouteEntry> readIpv4ForwardTable();

// The scannable routes, first of each network/prefix kept, sorted by network then prefix.
QList<RouteEntry> readRoutedNetworks(const QList<RouteEntry>& table);
QList<RouteEntry> readRoutedNetworks();

// Linux: the text of "/proc/net/route" read into raw routes; routes through
// one of the loopback interfaces named are left out.
QList<RouteEntry> parseProcNetRoute(const QByteArray& text, const QStringList& loopbackInterfaces);
