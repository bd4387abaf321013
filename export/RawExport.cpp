#include "export/RawExport.h"

#include "app/Log.h"
#include "downloads/FileDigest.h"
#include "downloads/FileWrite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>


namespace {
const QString kLog = QStringLiteral("ViViviva Raw Exporter :: ");
const QString kMarker = QStringLiteral("/brivane_");

void info(const QString& text) { log_message(QStringLiteral("[INFO] ") + kLog + text); }
void fail(const QString& text) { log_message(QStringLiteral("[ERROR] ") + kLog + text); }

qsizetype marker_in(const QString& path)
{
    return path.toLower().indexOf(kMarker);
}
} // namespace

RawExport::RawExport()
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

QString RawExport::destination_of(const QString& source_path, qsizetype marker) const
{
    return m_output.path() + source_path.mid(marker);
}

bool RawExport::copy_file(const QString& source, const QString& destination)
{
    info(QStringLiteral("copy File ") + source + QStringLiteral(" to ") + destination);
    const QFileInfo from(source);
    if (!from.exists()) {
        fail(QStringLiteral("copy File :: ") + source + QStringLiteral(" missing."));
        note_cause(vanished_text(source));
        return false;
    }
    const QFileInfo to(destination);
    const QString folder = to.absolutePath();
    if (!QDir(folder).exists()) {
        // The export folder itself is made once, at the start: one gone
        // since (a drive pulled out) is not made again somewhere else.
        if (!m_export_folder.isEmpty() && !QFileInfo(m_export_folder).isDir()) {
            fail(QStringLiteral("copy File :: export folder gone :: ") + m_export_folder);
            note_cause(vanished_text(QDir(m_export_folder).filePath(to.fileName())));
            return false;
        }
        info(QStringLiteral("copy File :: create dir ") + folder);
        if (!QDir().mkpath(folder)) {
            fail(QStringLiteral("copy File :: failed to create ") + folder);
            note_cause(QObject::tr("Dossier « %1 » impossible à créer").arg(QDir::toNativeSeparators(folder)));
            return false;
        }
    }
    // A second run into the same folder: what is already there whole is kept.
    if (to.exists() && to.isFile() && to.size() == from.size()) {
        const QString there = file_sha256(to.absoluteFilePath());
        if (!there.isEmpty() && there == file_sha256(from.absoluteFilePath())) {
            info(QStringLiteral("copy File :: already there :: ") + destination);
            return true;
        }
    }
    // Into a new file only, and nothing of it left when the copy fails.
    if (const int why = copy_new_file(from.absoluteFilePath(), to.absoluteFilePath())) {
        fail(QStringLiteral("copy File :: failed to copy ") + source + QStringLiteral(" to ") + destination
             + QStringLiteral(" :: ") + system_error_text(why));
        note_cause(file_error_text(why, to.absoluteFilePath()));
        return false;
    }
    m_copied.append(to.absoluteFilePath());
    return true;
}

void RawExport::note_cause(const QString& text)
{
    if (m_first_cause.isEmpty())
        m_first_cause = text;
}

bool RawExport::copy_counted(const QString& source, const QString& destination)
{
    const bool ok = copy_file(source, destination);
    if (!ok)
        ++m_failed;
    return ok;
}

void RawExport::run()
{
    m_failed = 0;
    m_copied.clear();
    m_first_cause.clear();
    m_cause.set(QString());
    m_export_folder.clear();
    info(QStringLiteral("export path ") + m_output.path());
    const qsizetype n = m_files.size();
    if (n == 0) {
        fail(QStringLiteral("liste de fichiers vide, rien à exporter"));
        emit endingsignal();
        return;
    }
    const QString export_folder = QFileInfo(m_output.path()).absoluteFilePath();
    if (!QDir().mkpath(export_folder))
        fail(QStringLiteral("copy File :: failed to create ") + export_folder);
    m_export_folder = export_folder;
    qsizetype r = 200;
    for (const QFileInfo& file : m_files) {
        const QString path = file.absoluteFilePath();
        const qsizetype marker = marker_in(path);
        if (marker < 0) {
            fail(QStringLiteral("'/brivane_' introuvable dans ") + path + QStringLiteral(" -> fichier ignoré"));
            ++m_failed;
            continue;
        }
        copy_counted(path, destination_of(path, marker));
        emit valueChanged(int((r - 100) / (2 * n)));
        QString seek = path;
        seek.replace(QLatin1String(".zevideo"), QLatin1String(".zeseek"));
        copy_counted(seek, destination_of(seek, marker));
        emit valueChanged(int(r / (2 * n)));
        QString sound = path;
        sound.replace(QLatin1String(".zevideo"), QLatin1String(".zeaudio"));
        if (QFileInfo::exists(sound)) {
            copy_counted(sound, destination_of(sound, marker));
            QString sound_seek = path;
            sound_seek.replace(QLatin1String(".zevideo"), QLatin1String(".zeaudioseek"));
            if (QFileInfo::exists(sound_seek))
                copy_counted(sound_seek, destination_of(sound_seek, marker));
        }
        r += 200;
    }

    const QString first = m_files.first().absoluteFilePath();
    const qsizetype marker = marker_in(first);
    if (marker < 0) {
        fail(QStringLiteral("'/brivane_' introuvable -> .zenfo non copiés"));
    } else {
        const qsizetype end = first.indexOf(QLatin1Char('/'), marker + 1);
        const QString root = end < 0 ? first : first.left(end);
        QDirIterator it(root, {QStringLiteral("*.zenfo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString info_file = it.next();
            const qsizetype at = marker_in(info_file);
            if (at >= 0)
                copy_counted(info_file, destination_of(info_file, at));
        }
    }
    // Copied is not yet there: a folder removed meanwhile took its files.
    for (const QString& copy : std::as_const(m_copied)) {
        if (!QFileInfo(copy).isFile()) {
            fail(QStringLiteral("copy File :: copy gone :: ") + copy);
            note_cause(changed_text(copy));
            ++m_failed;
        }
    }
    m_export_folder.clear();
    if (m_failed > 0) {
        fail(QString::number(m_failed) + QStringLiteral(" fichiers non copiés"));
        m_cause.set(m_first_cause);
        emit error(kIncompleteCode);
    }
    emit endingsignal();
}
