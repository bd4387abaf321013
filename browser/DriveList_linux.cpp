#include "browser/DriveList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>

namespace {

QMutex& sources_mutex()
{
    static QMutex m;
    return m;
}

QString& mount_table_source()
{
    static QString path;
    return path;
}

QString& block_devices_source()
{
    static QString path;
    return path;
}

bool is_network_type(const QString& type)
{
    static const QSet<QString> types = {QStringLiteral("nfs"),  QStringLiteral("nfs4"),       QStringLiteral("cifs"),
                                        QStringLiteral("smb3"), QStringLiteral("smbfs"),      QStringLiteral("sshfs"),
                                        QStringLiteral("fuse.sshfs")};
    return types.contains(type);
}

// The disk under block_devices that holds the device: the device itself
// when it is a whole disk, else the disk with a partition of that name.
QString disk_of(const QString& device_name, const QString& block_devices)
{
    const QDir root(block_devices);
    if (QFileInfo::exists(root.filePath(device_name + QStringLiteral("/removable"))))
        return device_name;
    const QStringList disks = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& disk : disks) {
        if (QFileInfo(root.filePath(disk + QLatin1Char('/') + device_name)).isDir())
            return disk;
    }
    return QString();
}

DriveKind kind_of(const QString& device, const QString& type, const QString& block_devices)
{
    if (is_network_type(type))
        return DriveKind::Network;
    if (type == QLatin1String("tmpfs") || type == QLatin1String("ramfs"))
        return DriveKind::RamDisk;
    if (!device.startsWith(QLatin1String("/dev/")))
        return DriveKind::Unknown;
    // /dev/mapper/... and /dev/disk/by-... name their device by a link.
    QString name = QFileInfo(device).fileName();
    const QFileInfo info(device);
    if (info.isSymLink())
        name = QFileInfo(info.symLinkTarget()).fileName();
    if (type == QLatin1String("iso9660") || type == QLatin1String("udf") || name.startsWith(QLatin1String("sr")))
        return DriveKind::CdRom;
    const QString disk = disk_of(name, block_devices);
    if (disk.isEmpty())
        return DriveKind::Unknown;
    QFile flag(QDir(block_devices).filePath(disk + QStringLiteral("/removable")));
    if (!flag.open(QIODevice::ReadOnly))
        return DriveKind::Unknown;
    return flag.readAll().trimmed() == "1" ? DriveKind::Removable : DriveKind::Fixed;
}

// Storage that the same device may show at several mount points (bind
// mounts); pseudo file systems share device names without being one.
bool is_storage(DriveKind kind)
{
    return kind == DriveKind::Removable || kind == DriveKind::Fixed || kind == DriveKind::CdRom
        || kind == DriveKind::Network;
}

} // namespace

QString DriveList::unescape_field(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

QList<Drive> DriveList::read(const QString& mount_table, const QString& block_devices)
{
    QFile table(mount_table);
    if (!table.open(QIODevice::ReadOnly))
        return {};
    struct Entry {
        QString device;
        Drive drive;
    };
    // A folder mounted over again shows the file system mounted last.
    QHash<QString, Entry> by_root;
    // The kernel's table has no size (its reads stream): read to the end.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        const QString mount_point = QDir::cleanPath(unescape_field(fields.at(1)));
        if (!mount_point.startsWith(QLatin1Char('/')))
            continue;
        Entry e;
        e.device = unescape_field(fields.at(0));
        e.drive.root = mount_point;
        e.drive.kind = kind_of(e.device, unescape_field(fields.at(2)).toLower(), block_devices);
        e.drive.label = mount_point == QLatin1String("/") ? mount_point : QFileInfo(mount_point).fileName();
        by_root.insert(mount_point, e);
    }
    QList<Entry> entries = by_root.values();
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.drive.root < b.drive.root; });
    QList<Drive> drives;
    QSet<QString> devices;
    for (const Entry& e : std::as_const(entries)) {
        if (is_storage(e.drive.kind)) {
            if (devices.contains(e.device))
                continue;
            devices.insert(e.device);
        }
        drives.append(e.drive);
    }
    return drives;
}

QList<Drive> DriveList::system()
{
    QString mounts;
    QString blocks;
    {
        QMutexLocker lock(&sources_mutex());
        mounts = mount_table_source();
        blocks = block_devices_source();
    }
    return read(mounts.isEmpty() ? QString::fromLatin1(kMountTable) : mounts,
                blocks.isEmpty() ? QString::fromLatin1(kBlockDevices) : blocks);
}

void DriveList::set_sources(const QString& mount_table, const QString& block_devices)
{
    QMutexLocker lock(&sources_mutex());
    mount_table_source() = mount_table;
    block_devices_source() = block_devices;
}

QString DriveList::kind_name(DriveKind kind)
{
    switch (kind) {
    case DriveKind::Removable:
        return QStringLiteral("removable");
    case DriveKind::Fixed:
        return QStringLiteral("fixed");
    case DriveKind::Network:
        return QStringLiteral("network");
    case DriveKind::CdRom:
        return QStringLiteral("cdrom");
    case DriveKind::RamDisk:
        return QStringLiteral("ramdisk");
    case DriveKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}
