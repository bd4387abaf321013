#include "downloads/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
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
    case ENAMETOOLONG: return QObject::tr("Nom de fichier trop long");
    case EMFILE:
    case ENFILE: return QObject::tr("Trop de fichiers ouverts");
    case EIO: return QObject::tr("Erreur d'entrée-sortie du disque");
    case ENXIO:
    case ENODEV: return QObject::tr("Disque déconnecté");
    default: return QObject::tr("Erreur système n° %1").arg(error_number);
    }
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
