/*
 * Builds a mount table and a block-device tree as plain files in a temporary folder, and points
 * DriveList at them. add_block() writes the disk's folder and removable flag, then goes through
 * add_mount(), which makes the mount folder and appends a table line with add_line(). The
 * destructor resets DriveList just when install() was called.
 */
#include "support/FakeMountTable.h"

#include "browser/DriveList.h"

#include <QDir>
#include <QFile>

namespace {
// The kernel's escapes for blanks, tabs, new lines and backslashes.
QByteArray escape_field(const QString& text)
{
    QByteArray out;
    for (char c : text.toUtf8()) {
        // Octal, padded to three digits: a blank is 32, so it becomes a backslash and 040; a tab
        // becomes 011.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}
} // namespace

FakeMountTable::FakeMountTable()
{
    QDir(dir.path()).mkpath(QStringLiteral("mnt"));
    QDir(dir.path()).mkpath(QStringLiteral("sys/block"));
    // Opening for writing creates the empty table, so it can be read before the first mount.
    QFile table(mounts_path());
    table.open(QIODevice::WriteOnly);
}

FakeMountTable::~FakeMountTable()
{
    if (installed)
        DriveList::set_sources(QString(), QString());
}

QString FakeMountTable::root() const { return dir.path() + QStringLiteral("/mnt"); }
QString FakeMountTable::mounts_path() const { return dir.path() + QStringLiteral("/mounts"); }
QString FakeMountTable::block_path() const { return dir.path() + QStringLiteral("/sys/block"); }

void FakeMountTable::install()
{
    DriveList::set_sources(mounts_path(), block_path());
    installed = true;
}

void FakeMountTable::add_line(const QByteArray& line)
{
    QFile table(mounts_path());
    table.open(QIODevice::Append);
    table.write(line + '\n');
}

QString FakeMountTable::make_mount_point(const QString& mount)
{
    // cleanPath() folds the double slash when mount starts with one.
    const QString path = QDir::cleanPath(root() + QLatin1Char('/') + mount);
    QDir().mkpath(path);
    return path;
}

QString FakeMountTable::add_mount(const QString& device, const QString& mount, const QString& type)
{
    const QString path = make_mount_point(mount);
    add_line(escape_field(device) + ' ' + escape_field(path) + ' ' + type.toUtf8() + " rw,relatime 0 0");
    return path;
}

QString FakeMountTable::add_block(const QString& device, const QString& disk, const QString& mount,
                                  const QString& type, bool removable)
{
    const QDir blocks(block_path());
    blocks.mkpath(disk);
    QFile flag(blocks.filePath(disk + QStringLiteral("/removable")));
    flag.open(QIODevice::WriteOnly);
    flag.write(removable ? "1\n" : "0\n");
    flag.close();
    const QString name = device.section(QLatin1Char('/'), -1);
    // For /dev/sdb1 on sdb this makes sdb/sdb1; a whole disk gets no partition folder.
    if (name != disk)
        blocks.mkpath(disk + QLatin1Char('/') + name);
    return add_mount(device, mount, type);
}
