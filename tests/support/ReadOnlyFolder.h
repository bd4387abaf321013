#pragma once

#include <QString>

// A folder and everything in it made read-only while the object lives, as a
// write-protected stick or a read-only mount is for the program: no file
// changes, no entry is added, removed or renamed. The write permissions go;
// for the root user, whom permissions do not stop, the immutable attribute
// is set with the chattr command as well. The destructor undoes both, so the
// sandbox can be removed.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when this file system cannot hold the folder read-only for this
    // user (why() says why): the test skips.
    bool ok() const { return m_ok; }
    QString why() const { return m_why; }

private:
    QString m_path;
    bool m_ok = false;
    bool m_immutable = false;
    QString m_why;
};
