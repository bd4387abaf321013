#include "player/FolderListing.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace folder_listing {

namespace {

struct Identity {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

const Identity& identity()
{
    static const Identity id = [] {
        Identity i;
        i.uid = geteuid();
        i.groups.push_back(getegid());
        const int n = getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> more(static_cast<size_t>(n));
            if (getgroups(n, more.data()) == n)
                i.groups.insert(i.groups.end(), more.begin(), more.end());
        }
        return i;
    }();
    return id;
}

// What access(R_OK) answers, from the status already read.
bool readable(const struct stat& st)
{
    const Identity& id = identity();
    if (id.uid == 0)
        return true;
    if (st.st_uid == id.uid)
        return st.st_mode & S_IRUSR;
    if (std::find(id.groups.begin(), id.groups.end(), st.st_gid) != id.groups.end())
        return st.st_mode & S_IRGRP;
    return st.st_mode & S_IROTH;
}

// Seconds as QFileInfo::lastModified().toSecsSinceEpoch() gives them.
qint64 seconds_of(const struct timespec& t)
{
    const qint64 ms = qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    return ms / 1000;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

namespace {

Listing read_all(const QString& folder)
{
    Listing out;
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return out;
    out.ok = true;
    const int fd = dirfd(dir.get());
    struct stat own;
    if (fstat(fd, &own) == 0)
        out.mtime = seconds_of(own.st_mtim);
    while (const dirent* e = readdir(dir.get())) {
        const char* name = e->d_name;
        if (name[0] == '.')
            continue;  // ".", ".." and hidden names
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat lst;
            if (fstatat(fd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            link = S_ISLNK(lst.st_mode);
        }
        struct stat st;
        if (fstatat(fd, name, &st, 0) != 0)
            continue;  // a dangling link is a system entry
        const bool is_file = S_ISREG(st.st_mode);
        const bool is_dir = S_ISDIR(st.st_mode);
        if (!is_file && !is_dir)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        entry.mtime = seconds_of(st.st_mtim);
        entry.size = qint64(st.st_size);
        entry.link = link;
        entry.readable = readable(st);
        (is_file ? out.files : out.dirs).append(std::move(entry));
    }
    const auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    std::sort(out.files.begin(), out.files.end(), by_name);
    std::sort(out.dirs.begin(), out.dirs.end(), by_name);
    return out;
}

Listing filtered(const Listing& all, int options)
{
    const auto keep = [options](const Entry& e) {
        return !((options & NoSymLinks) && e.link) && !((options & ReadableOnly) && !e.readable);
    };
    if ((options & (NoSymLinks | ReadableOnly)) == 0)
        return all;
    Listing out;
    out.ok = all.ok;
    out.mtime = all.mtime;
    for (const Entry& e : all.files)
        if (keep(e))
            out.files.append(e);
    for (const Entry& e : all.dirs)
        if (keep(e))
            out.dirs.append(e);
    return out;
}

} // namespace

Listing list(const QString& folder, int options)
{
    return filtered(read_all(folder), options);
}

Listing Memo::list(const QString& folder, int options)
{
    auto it = m_read.constFind(folder);
    if (it == m_read.constEnd())
        it = m_read.insert(folder, read_all(folder));
    return filtered(*it, options);
}

bool folder_mtime(const QString& folder, qint64* mtime)
{
    struct stat st;
    if (stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (mtime)
        *mtime = seconds_of(st.st_mtim);
    return true;
}

} // namespace folder_listing
