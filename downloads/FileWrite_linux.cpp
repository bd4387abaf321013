#include "downloads/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_output(QFile& file, QIODevice::OpenMode mode)
{
    errno = 0;
    if (file.open(mode | QIODevice::Unbuffered))
        return 0;
    return errno != 0 ? errno : EIO;
}

// Straight to the file's descriptor: QFile reports a write that stops
// short as done and loses the error number of the one that fails next.
int write_all(QFile& file, const char* data, qint64 size)
{
    const int fd = file.handle();
    if (fd < 0)
        return EBADF;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

int close_output(QFile& file)
{
    if (!file.isOpen())
        return 0;
    file.unsetError();
    errno = 0;
    file.close();
    if (file.error() == QFileDevice::NoError)
        return 0;
    return errno != 0 ? errno : EIO;
}

QString file_error_text(int error_number)
{
    switch (error_number) {
    case ENOSPC: return QObject::tr("Espace disque insuffisant");
    case EDQUOT: return QObject::tr("Quota d'espace disque dépassé");
    case EFBIG: return QObject::tr("Fichier trop volumineux pour ce disque");
    case EROFS: return QObject::tr("Disque en lecture seule");
    case EACCES:
    case EPERM: return QObject::tr("Accès refusé");
    case ENOENT: return QObject::tr("Dossier introuvable");
    case ENOTDIR: return QObject::tr("Un élément du chemin n'est pas un dossier");
    case EISDIR: return QObject::tr("Un dossier porte ce nom");
    case EEXIST: return QObject::tr("Un fichier ou un dossier porte déjà ce nom");
    case ENAMETOOLONG: return QObject::tr("Nom de fichier trop long");
    case EMFILE:
    case ENFILE: return QObject::tr("Trop de fichiers ouverts");
    case EIO: return QObject::tr("Erreur d'entrée-sortie du disque");
    case ENXIO:
    case ENODEV: return QObject::tr("Disque déconnecté");
    default: return QObject::tr("Erreur système n° %1").arg(error_number);
    }
}

QString file_error_text(int error_number, const QString& path)
{
    if (error_number == ENOENT && !path.isEmpty())
        return vanished_text(path);
    return file_error_text(error_number);
}

QString system_error_text(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QString vanished_text(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QObject::tr("Dossier « %1 » introuvable").arg(QDir::toNativeSeparators(folder));
    return QObject::tr("Fichier « %1 » introuvable").arg(QDir::toNativeSeparators(path));
}

QString changed_text(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return vanished_text(path);
    return QObject::tr("Fichier « %1 » modifié pendant l'écriture").arg(QDir::toNativeSeparators(path));
}

FileIdentity file_identity(const QString& path)
{
    struct stat st;
    FileIdentity id;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.valid = true;
    return id;
}

bool remove_written_file(const QString& path)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::unlink(name.constData()) == 0;
}

namespace {
// Closes fd on every road out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
constexpr size_t kCopyBlock = size_t(1) << 16;
} // namespace

int copy_new_file(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    Descriptor in;
    in.fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return errno;
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        return errno;
    Descriptor out;
    out.fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out.fd < 0)
        return errno;
    // From here on a failure leaves nothing of the copy.
    auto drop = [&](int why) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(to.constData());
        return why;
    };
    QByteArray block(qsizetype(kCopyBlock), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.fd, block.data(), kCopyBlock);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return drop(errno);
        }
        if (n == 0)
            break;
        const char* data = block.constData();
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(out.fd, data, size_t(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return drop(errno);
            }
            if (w == 0)
                return drop(EIO);
            data += w;
            left -= w;
        }
    }
    // A disk that takes the bytes may still refuse them when they are written out.
    if (::fsync(out.fd) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return drop(errno);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0)
        return drop(errno);
    return 0;
}

int move_file(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (std::rename(from.constData(), to.constData()) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    if (::unlink(to.constData()) != 0 && errno != ENOENT)
        return errno;
    if (const int why = copy_new_file(source, destination))
        return why;
    ::unlink(from.constData());
    return 0;
}
