#include "export/ExportController.h"

#include "app/ExportCodec.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "export/EncodeItem_Presentation.h"
#include "export/RawExport.h"
#include "export/export_error.h"
#include "export/ff_export.h"
#include "player/ZeFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTime>
#include <algorithm>

namespace {
const QString kTimeForm = QStringLiteral("HH:mm:ss");

void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] ViViviva Export Controller :: ") + text);
}

// The number after the last "_" of a recording's complete base name (HHmmss).
int start_number(const QFileInfo& file)
{
    const QString base = file.completeBaseName();
    bool ok = false;
    const int n = base.mid(base.lastIndexOf(QLatin1Char('_')) + 1).toInt(&ok);
    return ok ? n : 0;
}

// The camera id written before the first "_" of a file name.
QString first_part(const QFileInfo& file)
{
    return file.fileName().split(QLatin1Char('_')).first();
}

QString seek_file_of(const QFileInfo& file)
{
    return file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".zeseek");
}
} // namespace

ExportController::ExportController(QObject* parent) : QObject(parent) {}

ExportController::~ExportController()
{
    if (m_error_presenter)
        m_error_presenter->deleteLater();
}

// ------------------------------------------------------------------ context

void ExportController::set_export_context(const QList<QFileInfo>& day_files, int camera_id, const QString& stream_id,
                                          const QString& day_folder, const QString& position)
{
    m_camera_id = camera_id;
    m_stream_id = stream_id;
    m_day_files = day_files;
    m_day_folder = day_folder;

    m_position = QDateTime::fromString(position, QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
    if (!m_position.isValid())
        m_position = QDateTime::fromString(position, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!m_position.isValid())
        m_position = QDateTime::currentDateTime();

    m_last_directory = QSettings(m_settings_organisation, m_settings_application)
                           .value(QStringLiteral("export/lastDir"))
                           .toString();
    m_cameras = ZeFile::hash_cameras_list(m_day_folder, {});

    m_camera_labels.clear();
    m_camera_ids.clear();
    for (const QFileInfo& file : m_day_files) {
        const QString part = first_part(file);
        if (part.isEmpty())
            continue;
        QString label = m_cameras.isEmpty() ? QString() : m_cameras.value(part.toInt());
        if (label.isEmpty())
            label = QStringLiteral("CAMERA ") + part;
        if (m_camera_labels.contains(label))
            continue;
        int id = part.toInt();
        if (!m_cameras.isEmpty()) {
            const int named = camera_id_for_name(label);
            if (named != -1)
                id = named;
        }
        m_camera_labels.append(label);
        m_camera_ids.append(id);
    }
    m_camera_index = std::max<qsizetype>(0, m_camera_ids.indexOf(camera_id));

    m_date = m_position.date().toString(QStringLiteral("yyyy-MM-dd"));
    m_begin_time = m_position.time().toString(kTimeForm);
    m_end_time = m_position.time().addSecs(60).toString(kTimeForm);
    m_format_index = 0;
    m_audio_enabled = false;
    m_overlay_enabled = true;
    m_overlay_size_index = 1;

    list_streams();
    m_file_base_name = default_file_base_name();

    emit cameraModelChanged();
    emit cameraIndexChanged();
    emit dateChanged();
    emit beginTimeChanged();
    emit endTimeChanged();
    emit rangeChanged();
    emit formatIndexChanged();
    emit audioEnabledChanged();
    emit overlayEnabledChanged();
    emit overlaySizeIndexChanged();
    emit directoryChanged();
    emit fileBaseNameChanged();
}

int ExportController::camera_id_for_name(const QString& name) const
{
    for (auto it = m_cameras.cbegin(); it != m_cameras.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return -1;
}

void ExportController::list_streams()
{
    const QString remembered = m_stream_id;
    m_stream_labels.clear();
    m_stream_ids.clear();
    const int camera = m_camera_ids.value(m_camera_index, -1);

    for (const QFileInfo& file : m_day_files) {
        if (first_part(file).toInt() != camera || !QFileInfo::exists(seek_file_of(file)))
            continue;
        QFile seek(seek_file_of(file));
        if (seek.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&seek);
            while (!in.atEnd()) {
                const QStringList fields = in.readLine().trimmed().split(QLatin1Char(':'));
                if (fields.size() < 4 || !fields.at(1).startsWith(QLatin1String("video")))
                    continue;
                const QString id = fields.at(1).mid(5);
                if (id.isEmpty() || m_stream_ids.contains(id))
                    continue;
                QString label = tr("Flux %1").arg(id);
                const QString size = fields.at(3).trimmed().replace(QLatin1Char('x'), QChar(0x00D7));
                if (!size.isEmpty())
                    label += QStringLiteral(" — %1").arg(size);
                const QString type = fields.at(2).trimmed();
                if (!type.isEmpty())
                    label += QStringLiteral(" (%1)").arg(type);
                m_stream_ids.append(id);
                m_stream_labels.append(label);
            }
        }
        break;
    }
    if (m_stream_ids.isEmpty()) {
        const QString id = remembered.isEmpty() ? QStringLiteral("1") : remembered;
        m_stream_ids.append(id);
        m_stream_labels.append(tr("Flux %1").arg(id));
    }
    m_stream_index = std::max<qsizetype>(0, m_stream_ids.indexOf(remembered));
    m_stream_id = m_stream_ids.at(m_stream_index);
    emit streamModelChanged();
    emit streamIndexChanged();
}

// ------------------------------------------------------------------ derived values

QString ExportController::selected_format() const
{
    return formatModel().value(m_format_index);
}

const ExportCodec& ExportController::codec_row(const QString& label)
{
    return find_export_codec(label);
}

QString ExportController::default_file_base_name() const
{
    QString camera = m_camera_labels.value(m_camera_index);
    camera.remove(QLatin1Char(' '));
    const QString begin = QTime::fromString(m_begin_time, kTimeForm).toString(QStringLiteral("HHmmss"));
    QString name = QStringLiteral("%1_%2_%3_%4").arg(camera, m_date, begin, codec_row(selected_format()).tag);
    if (m_stream_ids.size() > 1 && !m_stream_id.isEmpty())
        name += QStringLiteral("_S") + m_stream_id;
    return name;
}

void ExportController::regenerate_file_base_name()
{
    m_file_base_name = default_file_base_name();
    emit fileBaseNameChanged();
}

QString ExportController::output_file_path() const
{
    QString name = m_file_base_name.trimmed();
    if (name.isEmpty())
        name = default_file_base_name();
    return directory() + QLatin1Char('/') + name + extension();
}

QString ExportController::durationText() const
{
    if (!rangeValid())
        return tr("Plage horaire invalide");
    const int s = QTime::fromString(m_begin_time, kTimeForm).secsTo(QTime::fromString(m_end_time, kTimeForm));
    if (s < 60)
        return tr("Durée : %1 s").arg(s);
    return tr("Durée : %1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool ExportController::rangeValid() const
{
    const QTime begin = QTime::fromString(m_begin_time, kTimeForm);
    const QTime end = QTime::fromString(m_end_time, kTimeForm);
    return begin.isValid() && end.isValid() && begin.secsTo(end) >= 1;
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
    if (!m_last_directory.isEmpty())
        return m_last_directory;
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents.first();
}

QString ExportController::extension() const
{
    return codec_row(selected_format()).extension;
}

// ------------------------------------------------------------------ setters

void ExportController::setCameraIndex(int value)
{
    if (value == m_camera_index)
        return;
    m_camera_index = value;
    emit cameraIndexChanged();
    list_streams();
    regenerate_file_base_name();
}

void ExportController::setStreamIndex(int value)
{
    if (value == m_stream_index || value < 0 || value >= m_stream_ids.size())
        return;
    m_stream_index = value;
    m_stream_id = m_stream_ids.at(value);
    emit streamIndexChanged();
    regenerate_file_base_name();
}

void ExportController::setBeginTime(const QString& value)
{
    const QTime parsed = QTime::fromString(value, kTimeForm);
    const QString stored = parsed.isValid() ? parsed.toString(kTimeForm) : value;
    if (stored == m_begin_time)
        return;
    m_begin_time = stored;
    emit beginTimeChanged();
    emit rangeChanged();
    regenerate_file_base_name();
}

void ExportController::setEndTime(const QString& value)
{
    const QTime parsed = QTime::fromString(value, kTimeForm);
    const QString stored = parsed.isValid() ? parsed.toString(kTimeForm) : value;
    if (stored == m_end_time)
        return;
    m_end_time = stored;
    emit endTimeChanged();
    emit rangeChanged();
}

void ExportController::setFormatIndex(int value)
{
    if (value == m_format_index)
        return;
    m_format_index = value;
    emit formatIndexChanged();
    regenerate_file_base_name();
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
    const QString chosen = Prompt::existing_directory(nullptr, tr("Choix du dossier d'export"), directory());
    if (chosen.isEmpty())
        return;
    m_last_directory = chosen;
    QSettings(m_settings_organisation, m_settings_application).setValue(QStringLiteral("export/lastDir"), chosen);
    emit directoryChanged();
}

// ------------------------------------------------------------------ files of the period

bool ExportController::recording_start_less(const QFileInfo& a, const QFileInfo& b)
{
    return start_number(a) < start_number(b);
}

QString ExportController::last_seek_timestamp(const QString& seek_path)
{
    QFile seek(seek_path);
    if (!seek.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log_message(QStringLiteral("Decoder :: Error Opening Seek File ") + seek_path);
        return QString();
    }
    QString last;
    QTextStream in(&seek);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            last = line.left(colon).trimmed();
    }
    return last;
}

QString ExportController::file_for_time(int t, bool begin_search) const
{
    for (qsizetype i = 0; i < m_selected_files.size(); ++i) {
        const QFileInfo& file = m_selected_files.at(i);
        const int e = start_number(file);
        if (i + 1 < m_selected_files.size()) {
            if (e <= t && t < start_number(m_selected_files.at(i + 1)))
                return file.completeBaseName();
            continue;
        }
        const QDateTime stamp =
            QDateTime::fromString(last_seek_timestamp(seek_file_of(file)), QStringLiteral("yyyyMMddHHmmsszzz"));
        if (!begin_search)
            return file.completeBaseName();
        if (stamp.isValid()) {
            const int m = stamp.time().toString(QStringLiteral("HHmmss")).toInt();
            if (e <= t && t <= m)
                return file.completeBaseName();
        } else if (e <= t) {
            return file.completeBaseName();
        }
    }
    return QString();
}

// ------------------------------------------------------------------ export

bool ExportController::doExport()
{
    info(QStringLiteral("do export"));
    if (!m_error_presenter) {
        m_error_presenter = new export_error(nullptr);
        // The box tells the raw export's cause with its code; the others have none.
        connect(this, &ExportController::error, m_error_presenter.data(), [this](int code) {
            const QString cause = m_pending_raw_cause;
            m_pending_raw_cause.clear();
            if (m_error_presenter)
                m_error_presenter->error_parse(code, cause);
        });
    }
    const QString output = output_file_path();

    const QTime begin = QTime::fromString(m_begin_time, kTimeForm);
    const QTime end = QTime::fromString(m_end_time, kTimeForm);
    if (!begin.isValid()) {
        emit error(-1);
        return false;
    }
    if (!end.isValid()) {
        emit error(-2);
        return false;
    }
    if (begin.msecsTo(end) < 1) {
        emit error(-13);
        return false;
    }
    const QString begin_text = begin.toString(QStringLiteral("HHmmss"));
    const QString end_text = end.toString(QStringLiteral("HHmmss"));

    int id = m_camera_ids.value(m_camera_index, -1);
    if (id < 1) {
        const QString label = m_camera_labels.value(m_camera_index);
        if (!m_cameras.isEmpty())
            id = camera_id_for_name(label);
        if (id == -1 && label.contains(QLatin1String("CAMERA")))
            id = QString(label).remove(QStringLiteral("CAMERA ")).toInt();
    }
    m_camera_id = id;

    m_selected_files.clear();
    for (const QFileInfo& file : m_day_files) {
        const int number = first_part(file).toInt();
        if (m_camera_id == -1)
            m_camera_id = number;
        if (number == m_camera_id)
            m_selected_files.append(file);
    }
    std::stable_sort(m_selected_files.begin(), m_selected_files.end(), recording_start_less);

    const QString begin_file = file_for_time(begin_text.toInt(), true);
    if (begin_file.isEmpty()) {
        emit error(-1);
        return false;
    }
    const QString end_file = file_for_time(end_text.toInt(), false);
    if (end_file.isEmpty()) {
        emit error(-2);
        return false;
    }
    QList<QFileInfo> range;
    bool inside = false;
    for (const QFileInfo& file : m_selected_files) {
        if (!inside && file.completeBaseName() == begin_file)
            inside = true;
        if (inside) {
            range.append(file);
            if (file.completeBaseName() == end_file)
                break;
        }
    }

    const ExportCodec& row = codec_row(selected_format());
    const bool raw = row.encoder == QLatin1String("raw");
    if (!raw && QFileInfo::exists(output)) {
        const int answer = Prompt::message(PromptQuestion::choice(
            QMessageBox::Question, tr("Exportation"),
            tr("Le fichier « %1 » existe déjà.\nVoulez-vous l'écraser ?").arg(QFileInfo(output).fileName()),
            {tr("Oui"), tr("Non")}, {QMessageBox::YesRole, QMessageBox::NoRole}, 1, 1));
        if (answer != 0) {
            info(QStringLiteral("écrasement refusé par l'utilisateur"));
            return false;
        }
    }
    const QString folder = QFileInfo(output).absolutePath();
    if (!QDir().mkpath(folder)) {
        log_message(QStringLiteral("[ERROR] ViViviva Export Controller :: impossible de créer le dossier de sortie ")
                    + folder);
        emit error(-9);
        return false;
    }
    if (raw)
        start_raw_export(range, output);
    else if (!start_encoded_export(range, begin_text, end_text, output))
        return false;
    emit requestClose();
    return true;
}

bool ExportController::start_encoded_export(const QList<QFileInfo>& range, const QString& begin, const QString& end,
                                            const QString& output)
{
    const QString size_label = overlaySizeModel().value(m_overlay_size_index);
    QString preset = QStringLiteral("extralarge");
    if (size_label.contains(tr("Petit")))
        preset = QStringLiteral("small");
    else if (size_label.contains(tr("Moyen")))
        preset = QStringLiteral("normal");
    else if (size_label.contains(tr("Grand")))
        preset = QStringLiteral("large");

    const ExportCodec& row = codec_row(selected_format());
    auto* job = new ff_export();
    job->set_files(range);
    job->set_begin_time(begin);
    job->set_end_time(end);
    job->set_cameras_hash(m_cameras);
    job->set_stream_id(m_stream_id);
    job->init(output, row.encoder, 2048, m_overlay_enabled, preset);
    job->set_audio(m_audio_enabled && row.extension == QLatin1String(".mp4"));

    auto* item = new EncodeItem_Presentation(nullptr, output);
    item->setType(QStringLiteral("viviviva"));
    item->set_exporter(job);
    BrowserApplication* app = BrowserApplication::instance();
    MainWindow* window = app ? app->get_window() : nullptr;
    if (!window) {
        // Nowhere to show it: the row and its job go together, unstarted.
        log_message(QStringLiteral("[ERROR] ViViviva Export Controller :: no window to show the export"));
        delete item;
        return false;
    }
    window->display_download_details(QList<Presentation_Interface*>{item});
    return true;
}

void ExportController::start_raw_export(const QList<QFileInfo>& range, const QString& output)
{
    info(QStringLiteral("raw exportation"));
    auto* job = new RawExport();
    job->set_output(QFileInfo(output));
    job->set_files(range);
    m_pending_raw_error = 0;
    connect(job, &RawExport::valueChanged, this, &ExportController::getvalueChanged);
    connect(job, &RawExport::error, this, [this, job](int code) {
        // Queued before the job's own deletion: it is still there to ask.
        m_pending_raw_error = code;
        m_pending_raw_cause = job->error_cause();
    });
    connect(job, &RawExport::endingsignal, this, &ExportController::getendingsignal);
    job->start(QThread::InheritPriority);
}

void ExportController::getvalueChanged(int value)
{
    emit valueChanged(value);
}

void ExportController::getendingsignal()
{
    // The failure is told first; the end message follows once it is closed.
    if (m_pending_raw_error != 0) {
        const int code = m_pending_raw_error;
        m_pending_raw_error = 0;
        emit error(code);
    }
    emit endingsignal();
}
