#include "downloads/ArchiveExtractor.h"

#include "app/Log.h"
#include "downloads/ArchiveHandles.h"
#include "downloads/FileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <string>

namespace {
QString libarchive_text(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}
} // namespace

ArchiveExtractor::ArchiveExtractor(const QString& archive_file, const QString& destination, QObject* parent)
    : QObject(parent), m_archive_file(archive_file), m_destination(destination)
{
}

void ArchiveExtractor::startExtraction()
{
    m_error_text.clear();
    m_written.clear();
    m_extracted = extract();
    if (!m_extracted) {
        emit extractionFinished(false);
        return;
    }
    bool result = true;
    if (m_remove_archive)
        remove_archive_file(&result);
    if (m_hash_files)
        hash_extracted_files(m_destination);
    emit extractionFinished(result);
}

bool ArchiveExtractor::extract()
{
    ArchiveReadPtr reader(archive_read_new());
    ArchiveWritePtr writer(archive_write_disk_new());
    if (!reader || !writer) {
        m_error_text = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
        return false;
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    const std::wstring wide = m_archive_file.toStdWString();
    if (archive_read_open_filename_w(reader.get(), wide.c_str(), 10240) != ARCHIVE_OK) {
        m_error_text = libarchive_text(reader.get());
        return false;
    }

    const QString dest = QDir(m_destination).absolutePath();
    QSet<QString> written;
    bool ok = true;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            m_error_text = libarchive_text(reader.get());
            if (m_error_text.isEmpty())
                m_error_text = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
            ok = false;
            break;
        }
        const char* raw_name = archive_entry_pathname_utf8(entry);
        if (!raw_name)
            raw_name = archive_entry_pathname(entry);
        const QString name = QString::fromUtf8(raw_name ? raw_name : "");
        // A hard link names another path, possibly outside: not a plain file.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            log_message(QStringLiteral("[WARN] ArchiveExtractor :: entree ignoree (type non regulier) :: ") + name);
            continue;
        }
        const QString target = QDir::cleanPath(dest + QLatin1Char('/') + name);
        const bool inside = target == dest || target.startsWith(dest + QLatin1Char('/'));
        if (!inside || QDir::isAbsolutePath(name)) {
            log_message(QStringLiteral("[WARN] ArchiveExtractor :: entree hors du dossier de destination, ignoree :: ")
                        + name);
            continue;
        }
        QDir().mkpath(QFileInfo(target).path());
        const std::wstring wide_target = target.toStdWString();
        archive_entry_copy_pathname_w(entry, wide_target.c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            m_error_text = libarchive_text(writer.get());
            ok = false;
            break;
        }
        if (!written.contains(target)) {
            written.insert(target);
            m_written.append(target);
        }
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read != ARCHIVE_OK) {
                // A damaged entry: keep libarchive's own words, the reader
                // only repeats that it is in a fatal state afterwards.
                if (read < ARCHIVE_WARN) {
                    m_error_text = libarchive_text(reader.get());
                    if (m_error_text.isEmpty())
                        m_error_text = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
                    ok = false;
                }
                break;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                m_error_text = libarchive_text(writer.get());
                ok = false;
                break;
            }
        }
        archive_write_finish_entry(writer.get());
        if (!ok)
            break;
    }
    archive_read_close(reader.get());
    archive_write_close(writer.get());
    return ok;
}

void ArchiveExtractor::remove_archive_file(bool* result)
{
    if (QFile::remove(m_archive_file))
        return;
    QThread::msleep(500);
    if (QFile::remove(m_archive_file))
        return;
    const QFileInfo info(m_archive_file);
    const QString hidden = info.absolutePath() + QStringLiteral("/.") + info.fileName();
    if (QFile::rename(m_archive_file, hidden))
        m_error_text = QStringLiteral("Extraction réussie. Archive non supprimable (verrouillée ?), neutralisée en « .")
            + info.fileName() + QStringLiteral(" ».");
    else
        m_error_text = QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
    *result = false;
}

void ArchiveExtractor::hash_extracted_files(const QString& folder)
{
    // Only what this extraction wrote: files already in the folder are not
    // this download's to vouch for. Archives and hidden files or folders
    // stay out, as a walk of the folder would leave them.
    const QString dest = QDir(folder).absolutePath();
    for (const QString& path : std::as_const(m_written)) {
        const QFileInfo info(path);
        if (info.suffix().compare(QLatin1String("zetar"), Qt::CaseInsensitive) == 0 || !info.isFile())
            continue;
        const QStringList parts = path.mid(dest.size() + 1).split(QLatin1Char('/'));
        if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.startsWith(QLatin1Char('.')); }))
            continue;
        const QString digest = file_sha256(path);
        if (!digest.isEmpty())
            emit fileHashed(path, digest);
    }
}
