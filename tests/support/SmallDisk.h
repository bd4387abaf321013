#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of a few kilobytes mounted on a folder of its own while the
// object lives, as a nearly full disk is for the program: writes past its
// size fail with "No space left on device". A tmpfs, mounted only when the
// test runs as root; ok() is false otherwise (the test skips). The
// destructor unmounts it, lazily when something still holds it.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};
