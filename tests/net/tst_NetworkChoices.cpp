/*
 * Checks the path from kernel route text to the rows of the network drop-down in ScanWidget.
 * Helpers build route lines and interface records, so the input is fixed rather than taken from
 * the machine running the tests. One test parses text into RouteEntry values, another passes
 * hand-made entries to readRoutedNetworks(), and the table-driven rows() test sends text and
 * interfaces through parser and panel, then compares complete row lists. The last two look at the
 * panel with no interface and at row appearance. Tests share nothing but constants, since panels
 * are built on the stack.
 */
#include "net/NetworkChoices.h"
#include "net/ScanWidget.h"

#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QtEndian>

// Lets the list travel through a QTest data column, from addColumn() in rows_data() to QFETCH in
// rows(). The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<NetworkInterfaceInfo>)

namespace {

// The kernel's hexadecimal form of an address in /proc/net/route.
QByteArray kernelHex(const char* dotted)
{
    const quint32 host = QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
    // On a little-endian machine the swap gives 0x0001A8C0, which number() prints as "1a8c0".
    // Padding restores the lost leading zeros, for "0001A8C0". On a big-endian machine nothing is
    // swapped, matching a kernel that prints the stored word as a native integer.
    return QByteArray::number(qToBigEndian(host), 16).rightJustified(8, '0').toUpper();
}

QByteArray routeHeader()
{
    // Keeps the space after "Gateway" and the run of blanks before the newline, so the parser
    // meets padded text as well as plain tabs.
    return "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
           "                                                       \n";
}

// The defaults describe an on-link route. The values must follow the column order of
// routeHeader(), because the parser locates fields through that header.
QByteArray routeLine(const char* iface, const char* destination, const char* mask,
                     const char* gateway = "0.0.0.0", const char* flags = "0001")
{
    return QByteArray(iface) + '\t' + kernelHex(destination) + '\t' + kernelHex(gateway) + '\t'
        + flags + "\t0\t0\t100\t" + kernelHex(mask) + "\t0\t0\t0"
        + "                                                                               \n";
}

QNetworkAddressEntry addressEntry(const char* ip, int prefix)
{
    QNetworkAddressEntry entry;
    // The address goes in first: QNetworkAddressEntry interprets the prefix length according to
    // the protocol of the address it already holds.
    entry.setIp(QHostAddress(QString::fromLatin1(ip)));
    entry.setPrefixLength(prefix);
    return entry;
}

// By default the hardware address is non-zero; the bridge case passes an all-zero one to get its
// interface left out of the rows. A down interface keeps its broadcast and multicast flags, so it
// differs from an up one just by IsUp and IsRunning.
NetworkInterfaceInfo iface(const char* name, const char* human, bool up,
                           const QList<QNetworkAddressEntry>& entries,
                           const char* hardware = "52:54:00:12:34:56")
{
    NetworkInterfaceInfo info;
    info.name = QString::fromLatin1(name);
    info.humanReadableName = QString::fromUtf8(human);
    info.flags = QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;
    if (up)
        info.flags |= QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    info.hardwareAddress = QString::fromLatin1(hardware);
    info.addressEntries = entries;
    return info;
}

NetworkInterfaceInfo ethernet()
{
    return iface("eth0", "Ethernet", true, {addressEntry("192.168.1.20", 24)});
}

// One drop-down row as "label | address | prefix | routed | tool tip".
QString describe(const QComboBox* combo, int row)
{
    // An unset prefix prints as "-", while a stored -1 prints as "-1". Testing the variant's
    // validity keeps the two apart, where toInt() would turn an unset prefix into 0.
    const QVariant prefix = combo->itemData(row, PrefixRole);
    return QStringList{combo->itemText(row), combo->itemData(row, NetworkAddressRole).toString(),
                       prefix.isValid() ? prefix.toString() : QStringLiteral("-"),
                       combo->itemData(row, RoutedRole).toBool() ? QStringLiteral("routed") : QString(),
                       combo->itemData(row, Qt::ToolTipRole).toString()}
        .join(QStringLiteral(" | "));
}

// Expected last row of each list in rows_data(): no address, no prefix, not routed, no tool tip.
const QString kOther = QStringLiteral("Autre réseau… |  | - |  | ");

} // namespace

// QTest runs the private slots in declaration order and pairs a test with its table by the _data
// suffix, so renaming one of a pair means renaming the other.
class tst_NetworkChoices : public QObject
{
    Q_OBJECT
private slots:
    void parseProcNetRoute_data();
    void parseProcNetRoute();
    void routedNetworksFilteredSortedFirstWins();
    void rows_data();
    void rows();
    void noInterfaceSelectsOtherNetwork();
    void everyRowHasIconAndSizeHint();
};

void tst_NetworkChoices::parseProcNetRoute_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected"); // "alias network/prefix"

    // The parser keeps the default route and the order of the text; filtering and sorting are left
    // to readRoutedNetworks().
    QTest::newRow("default, on-link and gateway routes")
        << routeHeader() + routeLine("eth0", "0.0.0.0", "0.0.0.0", "192.168.1.1", "0003")
               + routeLine("eth0", "192.168.1.0", "255.255.255.0")
               + routeLine("eth0", "10.20.0.0", "255.255.255.0", "192.168.1.254", "0003")
        << QStringList{"eth0 0.0.0.0/0", "eth0 192.168.1.0/24", "eth0 10.20.0.0/24"};
    QTest::newRow("destination masked, host route kept raw")
        << routeHeader() + routeLine("wlan0", "10.3.0.77", "255.255.255.128")
               + routeLine("wlan0", "10.9.9.9", "255.255.255.255", "0.0.0.0", "0005")
        << QStringList{"wlan0 10.3.0.0/25", "wlan0 10.9.9.9/32"};
    QTest::newRow("loopback interface and interface-less routes left out")
        << routeHeader() + routeLine("lo", "127.0.0.0", "255.0.0.0")
               + routeLine("*", "10.66.0.0", "255.255.255.0", "0.0.0.0", "0201")
               + routeLine("eth1", "172.16.4.0", "255.255.252.0")
        << QStringList{"eth1 172.16.4.0/22"};
    QTest::newRow("non-contiguous mask and broken lines skipped")
        << routeHeader() + routeLine("eth0", "10.1.0.0", "255.0.255.0") + "eth0\tZZZZ\n"
               + "garbage\n" + routeLine("eth0", "10.2.0.0", "255.255.0.0")
        << QStringList{"eth0 10.2.0.0/16"};
    // Gateway and Flags are absent here, so the parser must manage with Iface, Destination and
    // Mask in whatever order the header gives.
    QTest::newRow("columns found by name, not position")
        << QByteArray("Mask\tIface\tDestination\n") + kernelHex("255.255.255.0") + "\teth2\t"
               + kernelHex("10.5.6.0") + "\n"
        << QStringList{"eth2 10.5.6.0/24"};
    // With no header line the columns can't be located, and the result is an empty list.
    QTest::newRow("no header") << QByteArray("eth0\t0000A8C0\n") << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void tst_NetworkChoices::parseProcNetRoute()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);

    QStringList got;
    // The leading :: is required: inside this member function the plain name would find the test
    // slot of the same name instead of the parser.
    const QList<RouteEntry> routes = ::parseProcNetRoute(text, {QStringLiteral("lo")});
    for (const RouteEntry& r : routes)
        got.append(r.alias + QLatin1Char(' ') + QHostAddress(r.network).toString() + QLatin1Char('/')
                   + QString::number(r.prefix));
    QCOMPARE(got, expected);
}

void tst_NetworkChoices::routedNetworksFilteredSortedFirstWins()
{
    auto route = [](const char* net, int prefix, const char* alias) {
        return RouteEntry{QHostAddress(QString::fromLatin1(net)).toIPv4Address(), prefix,
                          QString::fromLatin1(alias)};
    };
    const QList<RouteEntry> table = {
        route("10.20.0.0", 24, "eth0"),     route("0.0.0.0", 0, "eth0"),
        route("10.3.0.0", 25, "eth0"),      route("10.20.0.0", 24, "eth1"),
        route("10.4.0.0", 16, "eth0"),      route("10.5.0.0", 23, "eth0"),
        route("10.6.0.0", 31, "eth0"),      route("10.7.0.1", 32, "eth0"),
        route("127.0.0.0", 24, "eth0"),     route("169.254.10.0", 24, "eth0"),
        route("224.1.2.0", 24, "eth0"),     route("223.255.255.0", 24, "eth0"),
        route("1.0.0.0", 24, "eth0"),       route("0.255.255.0", 24, "eth0"),
        route("10.3.0.0", 24, "eth0"),      route("10.30.0.0", 30, "eth0"),
    };
    QStringList got;
    for (const RouteEntry& r : readRoutedNetworks(table))
        got.append(QHostAddress(r.network).toString() + QLatin1Char('/') + QString::number(r.prefix)
                   + QLatin1Char(' ') + r.alias);
    QCOMPARE(got, (QStringList{"1.0.0.0/24 eth0", "10.3.0.0/24 eth0", "10.3.0.0/25 eth0",
                               "10.20.0.0/24 eth0", "10.30.0.0/30 eth0", "223.255.255.0/24 eth0"}));
}

void tst_NetworkChoices::rows_data()
{
    QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("interface, its routed network, on-link route hidden")
        << QList<NetworkInterfaceInfo>{ethernet()}
        << routeHeader() + routeLine("eth0", "0.0.0.0", "0.0.0.0", "192.168.1.1", "0003")
               + routeLine("eth0", "192.168.1.0", "255.255.255.0")
               + routeLine("eth0", "10.20.0.0", "255.255.255.0", "192.168.1.254", "0003")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ",
                       "    ↳ 10.20.0.0/24 | 10.20.0.0 | 24 | routed | Réseau routé via eth0", kOther};

    // eth1 comes first in the route table, so it owns the network although eth0 comes first among
    // the interfaces.
    QTest::newRow("same network twice: one row, under the interface of the first")
        << QList<NetworkInterfaceInfo>{ethernet(),
                                       iface("eth1", "Wi-Fi", true, {addressEntry("172.16.0.9", 24)})}
        << routeHeader() + routeLine("eth1", "10.20.0.0", "255.255.255.0")
               + routeLine("eth0", "10.20.0.0", "255.255.255.0")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ",
                       "Wi-Fi - 172.16.0.9 | 172.16.0.9 | 24 |  | ",
                       "    ↳ 10.20.0.0/24 | 10.20.0.0 | 24 | routed | Réseau routé via eth1", kOther};

    QTest::newRow("routes of one interface in unsigned network order")
        << QList<NetworkInterfaceInfo>{ethernet()}
        << routeHeader() + routeLine("eth0", "10.20.0.0", "255.255.255.0")
               + routeLine("eth0", "10.3.0.0", "255.255.255.128")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ",
                       "    ↳ 10.3.0.0/25 | 10.3.0.0 | 25 | routed | Réseau routé via eth0",
                       "    ↳ 10.20.0.0/24 | 10.20.0.0 | 24 | routed | Réseau routé via eth0", kOther};

    QTest::newRow("unscannable routes never shown")
        << QList<NetworkInterfaceInfo>{ethernet()}
        << routeHeader() + routeLine("eth0", "10.4.0.0", "255.255.0.0")
               + routeLine("eth0", "10.5.0.0", "255.255.254.0")
               + routeLine("eth0", "10.6.0.0", "255.255.255.254")
               + routeLine("eth0", "10.7.0.1", "255.255.255.255")
               + routeLine("eth0", "127.0.0.0", "255.255.255.0")
               + routeLine("eth0", "169.254.10.0", "255.255.255.0")
               + routeLine("eth0", "224.1.2.0", "255.255.255.0")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ", kOther};

    QTest::newRow("route of a down or zero-hardware interface after all interface rows")
        << QList<NetworkInterfaceInfo>{iface("tun0", "VPN", false, {addressEntry("10.8.0.2", 24)}),
                                       ethernet(),
                                       iface("br0", "Bridge", true, {addressEntry("10.9.0.1", 24)},
                                             "00:00:00:00:00:00")}
        << routeHeader() + routeLine("tun0", "10.50.0.0", "255.255.255.0")
               + routeLine("eth0", "10.60.0.0", "255.255.255.0")
               + routeLine("br0", "10.40.0.0", "255.255.255.0")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ",
                       "    ↳ 10.60.0.0/24 | 10.60.0.0 | 24 | routed | Réseau routé via eth0",
                       "br0 → 10.40.0.0/24 | 10.40.0.0 | 24 | routed | Réseau routé via br0",
                       "tun0 → 10.50.0.0/24 | 10.50.0.0 | 24 | routed | Réseau routé via tun0", kOther};

    QTest::newRow("two addresses of one interface, then its routes once; IPv6 left out")
        << QList<NetworkInterfaceInfo>{iface("eth0", "Ethernet", true,
                                             {addressEntry("192.168.1.20", 24),
                                              addressEntry("fe80::1", 64),
                                              addressEntry("10.1.1.5", 16)})}
        << routeHeader() + routeLine("eth0", "10.1.0.0", "255.255.0.0")
               + routeLine("eth0", "10.1.7.0", "255.255.255.0")
               + routeLine("eth0", "192.168.1.0", "255.255.255.0")
        << QStringList{"Ethernet - 192.168.1.20 | 192.168.1.20 | 24 |  | ",
                       "Ethernet - 10.1.1.5 | 10.1.1.5 | 16 |  | ",
                       "    ↳ 10.1.7.0/24 | 10.1.7.0 | 24 | routed | Réseau routé via eth0", kOther};

    QTest::newRow("matched by human-readable name; unknown prefix keeps -1 and keys as /24")
        << QList<NetworkInterfaceInfo>{iface("enp3s0", "Ethernet", true,
                                             {addressEntry("192.168.5.7", -1)})}
        << routeHeader() + routeLine("Ethernet", "10.70.0.0", "255.255.255.0")
               + routeLine("Ethernet", "192.168.5.0", "255.255.255.0")
        << QStringList{"Ethernet - 192.168.5.7 | 192.168.5.7 | -1 |  | ",
                       "    ↳ 10.70.0.0/24 | 10.70.0.0 | 24 | routed | Réseau routé via Ethernet", kOther};

    QTest::newRow("/32 interface address keys as its /24")
        << QList<NetworkInterfaceInfo>{iface("ppp0", "Modem", true, {addressEntry("10.80.0.9", 32)})}
        << routeHeader() + routeLine("ppp0", "10.80.0.0", "255.255.255.0")
               + routeLine("ppp0", "10.81.0.0", "255.255.255.0")
        << QStringList{"Modem - 10.80.0.9 | 10.80.0.9 | 32 |  | ",
                       "    ↳ 10.81.0.0/24 | 10.81.0.0 | 24 | routed | Réseau routé via ppp0", kOther};

    // A usable route is enough to suppress the no-interface row, and it becomes the current
    // choice.
    QTest::newRow("no usable interface but a route: the route is row 0")
        << QList<NetworkInterfaceInfo>{iface("eth0", "Ethernet", false, {addressEntry("192.168.1.20", 24)})}
        << routeHeader() + routeLine("eth0", "10.20.0.0", "255.255.255.0")
        << QStringList{"eth0 → 10.20.0.0/24 | 10.20.0.0 | 24 | routed | Réseau routé via eth0", kOther};

    QTest::newRow("no interface, no route")
        << QList<NetworkInterfaceInfo>{} << routeHeader()
        << QStringList{"Aucune interface IPv4 détectée |  | - |  | ", kOther};
}

void tst_NetworkChoices::rows()
{
    QFETCH(QList<NetworkInterfaceInfo>, interfaces);
    QFETCH(QByteArray, table);
    QFETCH(QStringList, expected);

    ScanWidget panel(interfaces, ::parseProcNetRoute(table, {QStringLiteral("lo")}));
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("networks"));
    // QVERIFY returns from the test on failure, so a missing combo box is reported before the
    // pointer is used.
    QVERIFY(combo);
    QStringList got;
    for (int row = 0; row < combo->count(); ++row)
        got.append(describe(combo, row));
    QCOMPARE(got, expected);
    // The flag is checked apart from the text because describe() doesn't include OtherNetworkRole.
    // It must be set on the last row and on no other.
    QVERIFY(combo->itemData(combo->count() - 1, OtherNetworkRole).toBool());
    for (int row = 0; row + 1 < combo->count(); ++row)
        QVERIFY(!combo->itemData(row, OtherNetworkRole).toBool());
    // Row 0 is current unless only the no-interface row precedes "Autre réseau…".
    const bool none = got.first().startsWith(QLatin1String("Aucune interface"));
    // With neither interface nor route there are two rows, so the expected index is 1.
    QCOMPARE(combo->currentIndex(), none ? combo->count() - 1 : 0);
}

void tst_NetworkChoices::noInterfaceSelectsOtherNetwork()
{
    ScanWidget panel({}, {});
    // Child widgets report isVisible() as false until their window is shown, so the visibility
    // checks below depend on this call.
    panel.show();
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("networks"));
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("range"));
    auto* status = panel.findChild<QLabel*>(QStringLiteral("status"));
    auto* scan = panel.findChild<QPushButton*>(QStringLiteral("scan"));
    QVERIFY(combo && edit && status && scan);

    QCOMPARE(combo->currentText(), QStringLiteral("Autre réseau…"));
    QVERIFY(edit->isVisible());
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(edit->placeholderText(), QStringLiteral("192.168.0.0/24"));
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QStringLiteral("Aucune interface IPv4 détectée. Saisissez le réseau à balayer."));
    // Scanning stays disabled while the range is empty; the placeholder is a hint and doesn't
    // count as text.
    QVERIFY(!scan->isEnabled());

    // Going to the no-interface row: no address, so no scan and the hint to type one.
    combo->setCurrentIndex(0);
    // No events are processed after the index change, so the panel has to update the field, button
    // and message before setCurrentIndex() returns.
    QVERIFY(!edit->isVisible());
    QVERIFY(!scan->isEnabled());
    QCOMPARE(status->text(),
             QStringLiteral("Aucune interface IPv4 détectée. Choisissez « Autre réseau… » pour saisir la plage."));
}

void tst_NetworkChoices::everyRowHasIconAndSizeHint()
{
    ScanWidget panel({ethernet()}, ::parseProcNetRoute(routeHeader() + routeLine("eth0", "10.20.0.0", "255.255.255.0"), {}));
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("networks"));
    QVERIFY(combo);
    // One interface row, one routed row and the "Autre réseau…" row, so the loop below covers
    // three kinds of row.
    QCOMPARE(combo->count(), 3);
    for (int row = 0; row < combo->count(); ++row) {
        QCOMPARE(combo->itemData(row, Qt::SizeHintRole).toSize(), QSize(30, 28));
        // An icon whose image can't be loaded yields a null pixmap, so rendering it catches a
        // resource that an icon object alone would not reveal.
        QVERIFY2(!combo->itemIcon(row).pixmap(16, 16).isNull(), "network icon missing from the resources");
    }
    QCOMPARE(combo->sizeAdjustPolicy(), QComboBox::AdjustToContents);
    // The preferred width follows the longest row, while this bound lets the box shrink to 200
    // pixels or less. The minimum must also be above 0, since 0 means unset and a layout would
    // then fall back on the widget's own minimum size hint.
    QVERIFY(combo->minimumWidth() <= 200);
    QVERIFY(combo->minimumWidth() > 0);
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(tst_NetworkChoices)
#include "tst_NetworkChoices.moc"
