#include "player/TreePaths.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tree_paths {

QString normalize(const QString& path)
{
    QString p = QDir::cleanPath(path);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

bool lies_under(const QString& path, const QString& base)
{
    if (base.isEmpty() || path.isEmpty())
        return false;
    if (path == base)
        return true;
    if (base.endsWith(QLatin1Char('/')))  // the file-system root
        return path.startsWith(base);
    return path.size() > base.size() && path.startsWith(base) && path.at(base.size()) == QLatin1Char('/');
}

QString canonical(const QString& path)
{
    if (path.isEmpty())
        return {};
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

namespace {
QString parent_of(const QString& normalized)
{
    const int cut = normalized.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QStringLiteral(".");
    return cut == 0 ? QStringLiteral("/") : normalized.left(cut);
}

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void set(QString* why, const QString& text)
{
    if (why)
        *why = text;
}
} // namespace

bool write_stays_inside(const QString& target, const QString& tree, QString* why)
{
    const QString inside = canonical(tree);
    if (inside.isEmpty()) {
        set(why, QStringLiteral("tree not found: ") + tree);
        return false;
    }
    const QString path = normalize(QDir::current().absoluteFilePath(target));
    const QString folder = canonical(parent_of(path));
    if (folder.isEmpty() || !lies_under(folder, inside)) {
        set(why, QStringLiteral("folder leads out of ") + inside + QStringLiteral(": ") + parent_of(path));
        return false;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const QString reached = canonical(path);
        if (reached.isEmpty() || !lies_under(reached, inside)) {
            set(why, QStringLiteral("link leads out of ") + inside + QStringLiteral(": ") + path);
            return false;
        }
    }
    return true;
}

bool make_folder_inside(const QString& folder, const QString& tree, QString* why)
{
    const QString base = normalize(QDir::current().absoluteFilePath(tree));
    const QString wanted = normalize(QDir::current().absoluteFilePath(folder));
    const QString inside = canonical(base);
    if (inside.isEmpty()) {
        set(why, QStringLiteral("tree not found: ") + tree);
        return false;
    }
    if (!lies_under(wanted, base)) {
        set(why, QStringLiteral("folder outside the tree: ") + folder);
        return false;
    }
    QString current = base;
    const QStringList parts = wanted.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        current = join(current, part);
        struct stat st;
        const QByteArray native = QFile::encodeName(current);
        if (::lstat(native.constData(), &st) != 0 && ::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            set(why, QStringLiteral("cannot create ") + current + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        // Also what another writer made meanwhile must stay inside.
        const QString reached = canonical(current);
        if (reached.isEmpty() || !lies_under(reached, inside)) {
            set(why, QStringLiteral("link leads out of ") + inside + QStringLiteral(": ") + current);
            return false;
        }
        if (::stat(QFile::encodeName(reached).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            set(why, QStringLiteral("not a folder: ") + current);
            return false;
        }
    }
    return true;
}

QString Resolver::folder(const QString& normalized_folder)
{
    auto it = m_folders.constFind(normalized_folder);
    if (it != m_folders.constEnd())
        return *it;
    const QString resolved = canonical(normalized_folder);
    m_folders.insert(normalized_folder, resolved);
    return resolved;
}

Resolver::~Resolver()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString Resolver::resolve(const QString& normalized_path)
{
    const QString parent = parent_of(normalized_path);
    const QString name = normalized_path.mid(normalized_path.lastIndexOf(QLatin1Char('/')) + 1);
    if (parent != m_open_folder || m_open_folder.isEmpty()) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_open_folder = parent;
        m_fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st;
    const bool there = m_fd >= 0 && !name.isEmpty()
        ? ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        : ::lstat(QFile::encodeName(normalized_path).constData(), &st) == 0;
    if (there && S_ISLNK(st.st_mode))
        return canonical(normalized_path);  // empty for a dangling link
    if (there && S_ISDIR(st.st_mode))
        return folder(normalized_path);
    const QString holder = folder(parent);
    if (holder.isEmpty())
        return {};
    return join(holder, name);
}

} // namespace tree_paths
