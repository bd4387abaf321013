#include "support/ReadOnlyFolder.h"

#include "support/Command.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace {
// The folder and what it holds; links are left alone (the attribute and the
// permissions would reach what they lead to).
QStringList entries_of(const QString& path)
{
    QStringList out{path};
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString e = it.next();
        if (!QFileInfo(e).isSymLink())
            out << e;
    }
    return out;
}

bool chattr(const char* flag, const QStringList& paths, QString* why)
{
    constexpr int kPerCall = 400;
    for (qsizetype i = 0; i < paths.size(); i += kPerCall) {
        QByteArray output;
        if (!run_command(QStringLiteral("chattr"), QStringList{QLatin1String(flag)} + paths.mid(i, kPerCall),
                         QByteArray(), &output, 60000)) {
            if (why)
                *why = QStringLiteral("chattr %1 refused: ").arg(QLatin1String(flag)) + QString::fromLocal8Bit(output);
            return false;
        }
    }
    return true;
}

void set_writable(const QStringList& paths, bool writable)
{
    const QFileDevice::Permissions write =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    for (const QString& p : paths) {
        const QFileDevice::Permissions perms = QFile::permissions(p);
        QFile::setPermissions(p, writable ? perms | QFileDevice::WriteOwner | QFileDevice::WriteUser : perms & ~write);
    }
}
} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& path) : m_path(path)
{
    const QStringList paths = entries_of(path);
    set_writable(paths, false);
    if (::geteuid() == 0) {
        m_immutable = true;  // undone even when only part of it took
        if (!chattr("+i", paths, &m_why))
            return;
    }
    // Proven, not assumed: a file may not be added.
    QFile probe(path + QStringLiteral("/.read-only-probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        m_why = QStringLiteral("the folder stays writable here");
        return;
    }
    m_ok = true;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    const QStringList paths = entries_of(m_path);
    if (m_immutable)
        chattr("-i", paths, nullptr);
    set_writable(paths, true);
}
