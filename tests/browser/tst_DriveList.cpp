#include "browser/DriveList.h"
#include "support/FakeMountTable.h"

#include <QTest>

// The Linux drive layer: mount tables and /sys/block trees as the kernel
// writes them, read into drive roots of a kind.
class tst_DriveList : public QObject
{
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void escapedMountPoints();
    void rootFileSystem();
    void unreadableTable();
    void systemReadsTheInstalledTable();
};

Q_DECLARE_METATYPE(DriveKind)

namespace {
// "mount kind" for each drive, the mount relative to the fake root.
QStringList described(const QList<Drive>& drives, const QString& root)
{
    QStringList out;
    for (const Drive& d : drives) {
        QString where = d.root.startsWith(root + QLatin1Char('/')) ? d.root.mid(root.size() + 1) : d.root;
        out << where + QLatin1Char(' ') + DriveList::kind_name(d.kind);
    }
    return out;
}
} // namespace

void tst_DriveList::kinds_data()
{
    // Each mount: "device disk mount type removable"; disk "-" for no block device.
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("fixed, CD-ROM and removable")
        << QStringList{"/dev/sda2 sda c ext4 0", "/dev/sr0 sr0 d iso9660 1", "/dev/sdb1 sdb e vfat 1"}
        << QStringList{"c fixed", "d cdrom", "e removable"};
    QTest::newRow("sorted by mount point, usb before usb2")
        << QStringList{"/dev/sdc1 sdc media/usb2 vfat 1", "/dev/sdb1 sdb media/usb vfat 1", "/dev/sda1 sda data ext4 0"}
        << QStringList{"data fixed", "media/usb removable", "media/usb2 removable"};
    QTest::newRow("network shares")
        << QStringList{"srv:/export - n1 nfs 0", "srv:/e4 - n2 nfs4 0", "//srv/share - n3 cifs 0",
                       "//srv/s3 - n4 smb3 0", "op@srv: - n5 fuse.sshfs 0"}
        << QStringList{"n1 network", "n2 network", "n3 network", "n4 network", "n5 network"};
    QTest::newRow("RAM disks") << QStringList{"tmpfs - r1 tmpfs 0", "ramfs - r2 ramfs 0"}
                               << QStringList{"r1 ramdisk", "r2 ramdisk"};
    QTest::newRow("pseudo file systems and devices the kernel does not list")
        << QStringList{"proc - p proc 0", "overlay - o overlay 0", "/dev/zd0 - z ext4 0"}
        << QStringList{"o unknown", "p unknown", "z unknown"};
    QTest::newRow("an optical disc's file system on a stick") << QStringList{"/dev/sdd sdd dvd udf 1"}
                                                               << QStringList{"dvd cdrom"};
    QTest::newRow("whole-disk and numbered partition names")
        << QStringList{"/dev/nvme0n1p2 nvme0n1 nv ext4 0", "/dev/mmcblk0p1 mmcblk0 sd vfat 1", "/dev/sde sde raw vfat 1"}
        << QStringList{"nv fixed", "raw removable", "sd removable"};
    QTest::newRow("a device mounted twice is listed once")
        << QStringList{"/dev/sdb1 sdb z-bind vfat 1", "/dev/sdb1 sdb a-usb vfat 1"}
        << QStringList{"a-usb removable"};
    QTest::newRow("RAM disks share a device name, each is listed")
        << QStringList{"tmpfs - t1 tmpfs 0", "tmpfs - t2 tmpfs 0"} << QStringList{"t1 ramdisk", "t2 ramdisk"};
    QTest::newRow("a folder mounted over shows the last")
        << QStringList{"/dev/sda1 sda m ext4 0", "/dev/sdb1 sdb m vfat 1"} << QStringList{"m removable"};
}

void tst_DriveList::kinds()
{
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, expected);
    FakeMountTable table;
    for (const QString& m : mounts) {
        const QStringList f = m.split(QLatin1Char(' '));
        if (f.at(1) == QLatin1String("-"))
            table.add_mount(f.at(0), f.at(2), f.at(3));
        else
            table.add_block(f.at(0), f.at(1), f.at(2), f.at(3), f.at(4) == QLatin1String("1"));
    }
    const QList<Drive> drives = DriveList::read(table.mounts_path(), table.block_path());
    QCOMPARE(described(drives, table.root()), expected);
    for (const Drive& d : drives)
        QCOMPARE(d.label, d.root.section(QLatin1Char('/'), -1));
}

void tst_DriveList::escapedMountPoints()
{
    FakeMountTable table;
    const QString path = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"),
                                         QStringLiteral("Clé USB\\1"), QStringLiteral("vfat"), true);
    const QList<Drive> drives = DriveList::read(table.mounts_path(), table.block_path());
    QCOMPARE(drives.size(), 1);
    QCOMPARE(drives.first().root, path);
    QCOMPARE(drives.first().label, QStringLiteral("Clé USB\\1"));
    QVERIFY(QFileInfo(drives.first().root).isDir());
    QCOMPARE(DriveList::unescape_field("a\\040b\\011c\\134d\\12"), QStringLiteral("a b\tc\\d\\12"));
}

void tst_DriveList::rootFileSystem()
{
    FakeMountTable table;
    table.add_block(QStringLiteral("/dev/sda1"), QStringLiteral("sda"), QStringLiteral("unused"), QStringLiteral("ext4"),
                    false);
    table.add_line("/dev/sda2 / ext4 rw,relatime 0 0");
    QDir(table.block_path()).mkpath(QStringLiteral("sda/sda2"));
    const QList<Drive> drives = DriveList::read(table.mounts_path(), table.block_path());
    QVERIFY(!drives.isEmpty());
    QCOMPARE(drives.first().root, QStringLiteral("/"));
    QCOMPARE(drives.first().label, QStringLiteral("/"));
    QCOMPARE(drives.first().kind, DriveKind::Fixed);
}

void tst_DriveList::unreadableTable()
{
    FakeMountTable table;
    QVERIFY(DriveList::read(table.root() + QStringLiteral("/none"), table.block_path()).isEmpty());
    // Lines that are not mounts are passed over.
    table.add_line("garbage");
    table.add_line("");
    table.add_line("dev relative/point ext4 rw 0 0");
    QVERIFY(DriveList::read(table.mounts_path(), table.block_path()).isEmpty());
}

void tst_DriveList::systemReadsTheInstalledTable()
{
    const QList<Drive> real = DriveList::system();
    {
        FakeMountTable table;
        const QString usb = table.add_block(QStringLiteral("/dev/sdb1"), QStringLiteral("sdb"), QStringLiteral("usb"),
                                            QStringLiteral("vfat"), true);
        table.install();
        const QList<Drive> drives = DriveList::system();
        QCOMPARE(drives.size(), 1);
        QCOMPARE(drives.first().root, usb);
    }
    // Put back when the table goes.
    QCOMPARE(DriveList::system().size(), real.size());
}

QTEST_GUILESS_MAIN(tst_DriveList)

#include "tst_DriveList.moc"
