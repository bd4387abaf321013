#include "export/ExportController.h"

#include "app/Log.h"

#include <QDir>
#include <QStandardPaths>

namespace {
void not_available(const QString& operation)
{
    log_message(log_form("WARN", QStringLiteral("ExportController"), operation,
                         QStringLiteral("the export from the player is not available in this build")));
}

const QStringList& extensions()
{
    static const QStringList list{QStringLiteral(".mp4"), QStringLiteral(".mp4"), QStringLiteral(".avi"),
                                  QStringLiteral(".webm"), QStringLiteral(".brivane")};
    return list;
}
} // namespace

ExportController::ExportController(QObject* parent) : QObject(parent) {}

void ExportController::set_export_context(const QList<QFileInfo>&, int, const QString&, const QString&,
                                          const QString&)
{
    not_available(QStringLiteral("set export context"));
}

QString ExportController::durationText() const
{
    return QStringLiteral("Plage horaire invalide");
}

QStringList ExportController::formatModel() const
{
    return {tr("H.264 (.mp4)"), tr("H.265 (.mp4)"), tr("MJPEG (.avi)"), tr("VP9 (.webm)"), tr("RAW (brivane format)")};
}

QStringList ExportController::overlaySizeModel() const
{
    return {tr("Petit"), tr("Moyen"), tr("Grand"), tr("XL")};
}

QString ExportController::directory() const
{
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents.first();
}

QString ExportController::extension() const
{
    // The H.264 row when the index is out of range.
    return extensions().value(m_format_index, extensions().first());
}

void ExportController::setCameraIndex(int value)
{
    if (value == m_camera_index)
        return;
    m_camera_index = value;
    emit cameraIndexChanged();
}

void ExportController::setStreamIndex(int)
{
    // No stream is listed, so no index lies within the list.
}

void ExportController::setBeginTime(const QString& value)
{
    if (value == m_begin_time)
        return;
    m_begin_time = value;
    emit beginTimeChanged();
    emit rangeChanged();
}

void ExportController::setEndTime(const QString& value)
{
    if (value == m_end_time)
        return;
    m_end_time = value;
    emit endTimeChanged();
    emit rangeChanged();
}

void ExportController::setFormatIndex(int value)
{
    if (value == m_format_index)
        return;
    m_format_index = value;
    emit formatIndexChanged();
}

void ExportController::setAudioEnabled(bool value)
{
    if (value == m_audio_enabled)
        return;
    m_audio_enabled = value;
    emit audioEnabledChanged();
}

void ExportController::setOverlayEnabled(bool value)
{
    if (value == m_overlay_enabled)
        return;
    m_overlay_enabled = value;
    emit overlayEnabledChanged();
}

void ExportController::setOverlaySizeIndex(int value)
{
    if (value == m_overlay_size_index)
        return;
    m_overlay_size_index = value;
    emit overlaySizeIndexChanged();
}

void ExportController::setFileBaseName(const QString& value)
{
    if (value == m_file_base_name)
        return;
    m_file_base_name = value;
    emit fileBaseNameChanged();
}

void ExportController::chooseDirectory()
{
    not_available(QStringLiteral("choose directory"));
}

bool ExportController::doExport()
{
    not_available(QStringLiteral("do export"));
    return false;
}
