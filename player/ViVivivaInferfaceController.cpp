#include "player/ViVivivaInferfaceController.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "export/ExportController.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"
#include "player/AlarmViewer.h"
#include "player/ZeDirectorySnapshot.h"
#include "player/ZeFile.h"
#include "player/ZeIndexController.h"
#include "player/ZeIndexManager.h"
#include "player/TreePaths.h"
#include "player/ZeStreamReadAndControl.h"
#include "video/Canvas.h"
#include "video/VideoClock.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
const QString kLog = QStringLiteral("ViViviva Interface Controller :: ");
constexpr qint64 kDayMs = 24 * 3600 * 1000;

void info(const QString& text) { log_message(QStringLiteral("[INFO] ") + kLog + text); }
void warn(const QString& text) { log_message(QStringLiteral("[WARN] ") + kLog + text); }

const QRegularExpression& root_pattern()
{
    static const QRegularExpression re(QStringLiteral("^brivane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& video_name_pattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})\\.zevideo"));
    return re;
}

const QRegularExpression& alarm_pattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d+)_(\\d+)_(\\d{8}_\\d{6})"));
    return re;
}

const QRegularExpression& preview_pattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})_(?:video)?preview\\.jpg"));
    return re;
}

template <typename Hook>
struct HookSlot {
    QMutex mutex;
    Hook hook;
    void set(Hook h)
    {
        QMutexLocker lock(&mutex);
        hook = std::move(h);
    }
    Hook get()
    {
        QMutexLocker lock(&mutex);
        return hook;
    }
};

HookSlot<std::function<void(const QString&)>>& listing_hook()
{
    static HookSlot<std::function<void(const QString&)>> slot;
    return slot;
}

HookSlot<std::function<void(IntegrityCheck*)>>& integrity_hook()
{
    static HookSlot<std::function<void(IntegrityCheck*)>> slot;
    return slot;
}

// A 14-digit local date and time, read without the time zone (a day's
// recordings are named in wall-clock time, gaps of daylight saving included).
bool is_date_time(const QString& text)
{
    if (text.size() != 14)
        return false;
    for (QChar c : text)
        if (!c.isDigit())
            return false;
    return QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd")).isValid()
        && QTime::fromString(text.mid(8), QStringLiteral("HHmmss")).isValid();
}

QString seek_file_of(const QString& media_path)
{
    if (media_path.endsWith(QLatin1String(".zevideo")))
        return media_path.left(media_path.size() - 8) + QStringLiteral(".zeseek");
    if (media_path.endsWith(QLatin1String(".zeaudio")))
        return media_path.left(media_path.size() - 8) + QStringLiteral(".zeaudioseek");
    return QString();
}

// Milliseconds since midnight of six digits "HHmmss", -1 for anything else.
qint64 six_digit_time_ms(QStringView text)
{
    if (text.size() != 6)
        return -1;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        const QChar a = text.at(2 * i);
        const QChar b = text.at(2 * i + 1);
        if (a < QLatin1Char('0') || a > QLatin1Char('9') || b < QLatin1Char('0') || b > QLatin1Char('9'))
            return -1;
        v[i] = (a.unicode() - '0') * 10 + (b.unicode() - '0');
    }
    if (v[0] > 23 || v[1] > 59 || v[2] > 59)
        return -1;
    return ((v[0] * 60 + v[1]) * 60 + v[2]) * qint64(1000);
}

// The ids of a camera table in the order given when it names every one of
// them, else by id: the same tree lists the same way at every start, also
// once a camera index naming fewer cameras has been written beside it.
QList<int> camera_order(const QHash<int, QString>& table, const QList<int>& order)
{
    QList<int> ids = table.keys();
    std::sort(ids.begin(), ids.end());
    QList<int> given = order;
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    return given == ids ? order : ids;
}

// "file:" addresses become local paths; anything else is a path already.
QString local_path(const QString& text)
{
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(text).toLocalFile();
    return text;
}
} // namespace

void ViVivivaInferfaceController::set_listing_hook_for_tests(std::function<void(const QString&)> hook)
{
    listing_hook().set(std::move(hook));
}

void ViVivivaInferfaceController::set_integrity_hook_for_tests(std::function<void(IntegrityCheck*)> hook)
{
    integrity_hook().set(std::move(hook));
}

// ------------------------------------------------------------ life

ViVivivaInferfaceController::ViVivivaInferfaceController(QObject* host)
{
    Q_UNUSED(host);
    info(QStringLiteral("construct"));
    m_clock = VideoClock::system();
    m_reader = std::make_unique<ZeStreamReadAndControl>();
    connect(m_reader.get(), &ZeStreamReadAndControl::setTime, this, &ViVivivaInferfaceController::setTime);
    connect(m_reader.get(), &ZeStreamReadAndControl::send_available_videostream, this,
            &ViVivivaInferfaceController::recv_available_videostream);
    m_export_controller = new ExportController(this);
    connect(m_export_controller, &ExportController::endingsignal, this, &ViVivivaInferfaceController::video_export_end);
}

ViVivivaInferfaceController::~ViVivivaInferfaceController()
{
    info(QStringLiteral("destruct"));
    // A check left open would run on with nothing to stop it.
    close_integrity_check();
    m_reader.reset();
}

QRect ViVivivaInferfaceController::available_area() const
{
    QScreen* s = m_display ? m_display->screen() : QGuiApplication::primaryScreen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

void ViVivivaInferfaceController::set_display(Canvas* display)
{
    m_display = display;
}

void ViVivivaInferfaceController::set_clock(VideoClock* clock)
{
    m_clock = clock ? clock : VideoClock::system();
}

QString ViVivivaInferfaceController::day_folder() const
{
    return m_root_directory + QLatin1Char('/') + m_selected_date;
}

// ------------------------------------------------------------ selection and transport

QString ViVivivaInferfaceController::selected_date()
{
    return m_selected_date;
}

QString ViVivivaInferfaceController::selected_camera()
{
    return m_selected_camera;
}

void ViVivivaInferfaceController::set_selected_date(QString date)
{
    m_selected_date = date;
}

void ViVivivaInferfaceController::set_selected_camera(QString camera)
{
    m_selected_camera = camera;
    m_camera_id = -1;
    m_current_file.clear();
    for (int id : std::as_const(m_camera_order))
        if (m_hash_camera_id_name.value(id) == camera)
            m_camera_id = id;
    m_videostreams.clear();
    m_reader->stop();
    m_state = 0;
    if (m_display)
        m_display->set_disconnecting(true);
    m_time_told = false;
    emit dataChanged();
    if (m_read_time.isEmpty()) {
        warn(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" to empty read time ") + m_read_time);
        return;
    }
    info(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" at read time ") + m_read_time);
    // The seek's own state stands: a recording the engine refused is not playing.
    seek(m_read_time, true);
}

void ViVivivaInferfaceController::set_selected_videostream(int idstream)
{
    m_videostream_id = idstream;
    info(QStringLiteral("set video stream id to ") + QString::number(idstream) + QStringLiteral(" at read time ")
         + m_read_time);
    seek(m_read_time, true);
}

void ViVivivaInferfaceController::set_playback_rate(int playback)
{
    info(QStringLiteral("set playback rate ") + QString::number(playback));
    m_state = 1;
    m_playback_rate = playback;
    m_reader->change_rate(playback);
}

void ViVivivaInferfaceController::start_button()
{
    info(QStringLiteral("start button"));
    if (m_state == 2) {
        m_reader->toggle_pause();
        m_state = 1;
        return;
    }
    seek(m_read_time, true);
}

void ViVivivaInferfaceController::pause_button()
{
    if (m_state != 1)
        return;
    m_reader->toggle_pause();
    m_state = 2;
}

void ViVivivaInferfaceController::next_frame_button()
{
    info(QStringLiteral("next frame button"));
    pause_button();
    m_reader->read_and_display_next_frame(true);
}

void ViVivivaInferfaceController::previous_frame_button()
{
    pause_button();
    m_reader->read_and_display_previous_frame(true);
}

void ViVivivaInferfaceController::setTime(QTime time)
{
    // The pages show the read time to the second: they are told when it
    // changes, and once after a new camera (which hid the timeline's
    // cursor), not at every picture.
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (m_time_told && second == m_read_second)
        return;
    m_read_second = second;
    m_read_time = time.toString(QStringLiteral("HHmmss"));
    m_time_told = true;
    emit timeChanged();
}

int ViVivivaInferfaceController::get_current_read_time_is_ms()
{
    const QTime t = QTime::fromString(m_read_time, QStringLiteral("HHmmss"));
    return t.isValid() ? t.msecsSinceStartOfDay() : 0;
}

void ViVivivaInferfaceController::recv_available_videostream(QStringList streams)
{
    m_videostreams = streams;
    emit updateStreams();
}

QStringList ViVivivaInferfaceController::get_videostreams_list()
{
    return m_videostreams;
}

// ------------------------------------------------------------ days and cameras

bool ViVivivaInferfaceController::is_brivane_directory(QString directory)
{
    const int slash = directory.lastIndexOf(QLatin1Char('/'));
    return root_pattern().match(directory.mid(slash + 1)).hasMatch();
}

QStringList ViVivivaInferfaceController::get_available_days(QString root_directory)
{
    QStringList days;
    if (root_directory.isEmpty())
        return days;
    info(QStringLiteral("get available days :: in directory ") + root_directory);
    const QString root = local_path(root_directory);
    const QDir dir(root);
    if (!QFileInfo(root).isDir()) {
        warn(QStringLiteral("get available days :: ") + root + QStringLiteral("is not a directory"));
    } else {
        const QFileInfoList entries = dir.entryInfoList(QDir::Dirs, QDir::Name | QDir::IgnoreCase);
        if (!entries.isEmpty()) {
            for (const QFileInfo& entry : entries) {
                const QDate day = QDate::fromString(entry.fileName(), QStringLiteral("yyyy-MM-dd"));
                if (!day.isValid())
                    continue;
                const QString text = day.toString(QStringLiteral("yyyy-MM-dd"));
                info(QStringLiteral("get available days :: available day append ") + text);
                days.append(text);
            }
            m_root_directory = root;
            // A folder chosen (again) is the user asking: a day whose index
            // stayed out of date after its rebuild may be rebuilt once more.
            m_auto_rebuilt.clear();
            m_automatic_rebuilds.clear();
            if (!days.isEmpty())
                m_selected_date = days.last();
        }
    }
    if (days.isEmpty())
        Prompt::ask(nullptr, QMessageBox::Warning, QStringLiteral("Attention"),
                    QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + root, {QStringLiteral("OK")}, 0);
    return days;
}

void ViVivivaInferfaceController::get_cameras_for_date_async(QString date)
{
    info(QStringLiteral("get cameras for date async"));
    const int request = ++m_request_id;
    const QString root = m_root_directory;
    const QString day = day_key(root + QLatin1Char('/') + date);
    DayIndexFallback fallback;
    for (const auto& [kept_day, json] : std::as_const(m_kept_indexes))
        if (kept_day == day)
            fallback.index_json = json;
    fallback.rebuilt_fingerprint = m_auto_rebuilt.value(day);
    fallback.whatever_state = recent_automatic_rebuilds(day) >= kMaxAutomaticRebuilds;
    // The guard is only read on the GUI thread, where the controller dies; the
    // pool thread only passes the shared holder on.
    auto self = std::make_shared<const QPointer<ViVivivaInferfaceController>>(this);
    QThreadPool::globalInstance()->start([self, date, root, request, day, fallback]() mutable {
        CamerasForDateResult result = get_cameras_for_date(date, root, fallback);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = std::move(self), result = std::move(result), request, day] {
                if (*self)
                    (*self)->complete_cameras_for_date(result, request, day);
            },
            Qt::QueuedConnection);
    });
}

QString ViVivivaInferfaceController::day_key(const QString& day_folder)
{
    return tree_paths::normalize(QFileInfo(day_folder).absoluteFilePath());
}

void ViVivivaInferfaceController::complete_cameras_for_date(const CamerasForDateResult& result, int request_id,
                                                            const QString& day)
{
    if (request_id != m_request_id) {
        info(QStringLiteral("get cameras for date :: result of request ") + QString::number(request_id)
             + QStringLiteral(" dropped, request ") + QString::number(m_request_id) + QStringLiteral(" under way"));
        return;
    }
    m_hash_camera_id_name = result.m_hash_camera_id_name;
    m_camera_order = result.camera_ids;
    m_video_files = result.video_files;
    m_alarm_files = result.alarm_files;
    m_tag_files = result.tag_files;
    m_audio_files = result.audio_files;
    m_preview_files = result.preview_files;
    if (result.index_stale) {
        // A rebuild that could not make the index agree with the folder (it
        // could not be written, or the folder reads differently each time)
        // is not run again for the same state: each end lists the day anew.
        if (m_auto_rebuilt.contains(day) && m_auto_rebuilt.value(day) == result.fingerprint) {
            warn(QStringLiteral("init day video list :: index of ") + day
                 + QStringLiteral(" still out of date after its rebuild, not rebuilt again"));
        } else if (recent_automatic_rebuilds(day) >= kMaxAutomaticRebuilds) {
            warn(QStringLiteral("init day video list :: ") + day
                 + QStringLiteral(" changes while it is indexed, not rebuilt again for now"));
        } else {
            m_auto_rebuilt.insert(day, result.fingerprint);
            m_automatic_rebuilds[day].append(m_clock->monotonic_ns() / 1000000);
            start_day_rebuild();
        }
    }
    if (result.error.isEmpty())
        emit camerasForDateReady(result.cameras);
    else
        emit camerasForDateError(result.error);
}

CamerasForDateResult ViVivivaInferfaceController::get_cameras_for_date(const QString& date, const QString& root,
                                                                     const DayIndexFallback& fallback)
{
    if (const auto hook = listing_hook().get())
        hook(date);
    info(QStringLiteral("get cameras for date ") + date);
    CamerasForDateResult result;
    QHash<int, QString>& table = result.m_hash_camera_id_name;
    // The order of the day's camera index as stored (a hash's own order
    // changes from run to run).
    QList<int> stored_order;
    const auto finish = [&] {
        result.camera_ids = camera_order(table, stored_order);
        for (int id : std::as_const(result.camera_ids))
            result.cameras.append(table.value(id));
        return result;
    };
    if (root.isEmpty()) {
        warn(QStringLiteral("get cameras for date :: main directory empty"));
        result.error = QStringLiteral("Le répertoire principal est vide.");
        return finish();
    }
    info(QStringLiteral("get cameras for date :: directory ") + root);
    const QString day = root + QLatin1Char('/') + date;
    info(QStringLiteral("get cameras for date :: date directory ") + day);
    const QDir day_dir(day);
    if (!QFileInfo(day).isDir()) {
        warn(QStringLiteral("get cameras for date :: date directory ") + day + QStringLiteral(" do not exist"));
        result.error = QStringLiteral("Le dossier ") + day + QStringLiteral(" n'existe pas.");
        return finish();
    }
    if (day_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
        warn(QStringLiteral("get cameras for date :: date directory ") + day + QStringLiteral(" empty"));
        result.error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + day;
        return finish();
    }

    // Camera table: the gathered index files first, every file when they disagree.
    const QFileInfoList zenfos =
        day_dir.entryInfoList({QStringLiteral("*.zenfo")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    int camera_files = 0;
    for (const QFileInfo& f : zenfos) {
        if (f.fileName().contains(QLatin1String("index"))) {
            info(QStringLiteral("get cameras for date :: zenfo index path ") + f.filePath());
            table = ZeFile::check_and_parse_nfo_file(f, table, &stored_order);
        } else {
            ++camera_files;
        }
    }
    if (table.isEmpty() || (zenfos.size() > 1 && table.size() != camera_files)) {
        info(QStringLiteral("get cameras for date :: m_hash_camera_id_name.size() ::  ") + QString::number(table.size()));
        info(QStringLiteral("get cameras for date :: zenfo_cam_count  ::  ") + QString::number(camera_files));
        stored_order.clear();  // the index does not describe the day
        for (const QFileInfo& f : zenfos) {
            info(QStringLiteral("get cameras for date :: zenfo path ") + f.filePath());
            table = ZeFile::check_and_parse_nfo_file(f, table);
        }
        if (table.isEmpty()) {
            const QFileInfoList nested = ZeIndexManager().zenfo_with_multiple_directory(day);
            info(QStringLiteral("get cameras for date :: ZeNfo count ") + QString::number(nested.size()));
            for (const QFileInfo& f : nested) {
                info(QStringLiteral("get cameras for date :: zenfo path ") + f.absoluteFilePath());
                table = ZeFile::check_and_parse_nfo_file(f, table);
            }
            if (table.isEmpty())
                for (const QFileInfo& f : nested)
                    table = ZeFile::check_and_parse_nfo_file_old_format(f, table);
        }
        if (!table.isEmpty())
            ZeFile::create_zenfo_index_file(QFileInfo(day + QStringLiteral("/index.zenfo")), table);
    }

    result.index_stale = !init_day_video_list(day + QLatin1Char('/'), &result.video_files, &result.alarm_files,
                                              &result.tag_files, &result.audio_files, &result.preview_files, fallback,
                                              &result.fingerprint);

    // Cameras that recorded without a camera information file.
    for (const QFileInfo& f : std::as_const(result.video_files)) {
        const QString id_text = f.fileName().section(QLatin1Char('_'), 0, 0);
        bool ok = false;
        const int id = id_text.toInt(&ok);
        if (!id_text.isEmpty() && ok && !table.contains(id))
            table.insert(id, QStringLiteral("Camera ") + id_text);
    }
    if (table.isEmpty())
        warn(QStringLiteral("get cameras for date :: no camera found"));
    return finish();
}

bool ViVivivaInferfaceController::init_day_video_list(const QString& day_folder, QFileInfoList* videos,
                                                      QFileInfoList* alarms, QFileInfoList* tags, QFileInfoList* audios,
                                                      QFileInfoList* previews, const DayIndexFallback& fallback,
                                                      QString* fingerprint)
{
    info(QStringLiteral("init day video list :: generate directory snapshot"));
    QStringList verified;
    const QString current = ZeDirectorySnapshot().twoPhase(day_folder, &verified);
    if (!verified.isEmpty())
        log_message(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") + verified.join(QStringLiteral(", ")));
    info(QStringLiteral("init day video list :: get zevideo indexfile lastmodified"));
    ZeIndexManager manager;
    const QString stored = manager.get_zevideo_indexfile_lastmodified_hash(QFileInfo(day_folder));
    if (fingerprint)
        *fingerprint = current;
    info(QStringLiteral("init day video list :: directory ") + day_folder + QStringLiteral(" :: hash snapshot :: ")
         + current);
    info(QStringLiteral("init day video list :: last modified from index :: ") + stored);
    QElapsedTimer clock;
    clock.start();
    for (QFileInfoList* list : {videos, alarms, tags, audios, previews})
        list->clear();
    bool usable = false;
    if (current == stored && !current.isEmpty()) {
        info(QStringLiteral("init day video list :: get values from index"));
        usable = manager.get_value_from_indexfile(day_folder, videos, alarms, tags, audios, previews);
        info(QStringLiteral("init day video list :: media file parsed in ")
             + QString::number(double(clock.nsecsElapsed()) / 1e6, 'g', 6) + QStringLiteral(" ms"));
        if (!usable) {
            for (QFileInfoList* list : {videos, alarms, tags, audios, previews})
                list->clear();
            warn(QStringLiteral("init day video list :: index of ") + day_folder + QStringLiteral(" cannot be used"));
        }
    }
    if (!usable && !current.isEmpty() && !fallback.index_json.isEmpty()
        && (ZeIndexManager::fingerprint_of_index(fallback.index_json) == current
            || fallback.rebuilt_fingerprint == current || fallback.whatever_state)) {
        info(QStringLiteral("init day video list :: get values from the index built in memory"));
        usable = manager.get_value_from_index_bytes(day_folder, fallback.index_json, videos, alarms, tags, audios,
                                                    previews);
        if (!usable)
            for (QFileInfoList* list : {videos, alarms, tags, audios, previews})
                list->clear();
    }
    info(QStringLiteral("init day video list :: available video :: ") + QString::number(videos->size()));
    if (current != stored)
        info(QStringLiteral("init day video list :: last modified :: ") + stored + QStringLiteral(" != ") + current);
    return usable;
}

// ------------------------------------------------------------ page data

namespace {
// The timeline's choice among the day's video files: the minute files of one
// camera in <root>/<selected day>/<time folder>/. Most files share their root,
// so the last root found good is remembered.
class MinuteFilter
{
public:
    MinuteFilter(const QString& selected_date, int camera_id)
        : date(selected_date), camera(QString::number(camera_id))
    {
        static const QRegularExpression day_re(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
        day_ok = day_re.match(date).hasMatch();
    }

    // True for a file of the camera; start_ms gets the time folder's time,
    // -1 when it is no "hhmmss".
    bool take(const QFileInfo& file, qint64* start_ms)
    {
        static const QRegularExpression time_re(QStringLiteral("\\d{6}"));
        if (!day_ok)
            return false;
        const QString path = file.isAbsolute() ? file.filePath() : file.absoluteFilePath();
        const QStringView view(path);
        qsizetype cut[4];
        qsizetype end = path.size();
        for (int i = 0; i < 4; ++i) {
            cut[i] = end > 0 ? path.lastIndexOf(QLatin1Char('/'), end - 1) : -1;
            if (cut[i] < 0 && i < 3)
                return false;
            end = cut[i];
        }
        const QStringView name = view.mid(cut[0] + 1);
        const qsizetype underscore = name.indexOf(QLatin1Char('_'));
        if (underscore < 0 || name.left(underscore) != camera
            || !name.endsWith(QLatin1String(".zevideo"), Qt::CaseInsensitive))
            return false;
        const QStringView time = view.mid(cut[1] + 1, cut[0] - cut[1] - 1);
        const QStringView day = view.mid(cut[2] + 1, cut[1] - cut[2] - 1);
        const QStringView root = view.mid(cut[3] + 1, cut[2] - cut[3] - 1);
        if (day != date || !time_re.match(time).hasMatch())
            return false;
        if (root != good_root) {
            if (!root_pattern().match(root).hasMatch())
                return false;
            good_root = root.toString();
        }
        *start_ms = six_digit_time_ms(time);
        return true;
    }

private:
    QString date;
    QString camera;
    bool day_ok = false;
    QString good_root;
};
} // namespace

QList<qint64> ViVivivaInferfaceController::day_timestamp_list()
{
    QList<qint64> out;
    if (!QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd")).isValid())
        return out;
    MinuteFilter filter(m_selected_date, m_camera_id);
    qint64 start = -1;
    for (const QFileInfo& f : std::as_const(m_video_files))
        if (filter.take(f, &start) && start >= 0)
            out.append(start);
    return out;
}

QList<QFileInfo> ViVivivaInferfaceController::day_video_list_for_camera() const
{
    QList<QFileInfo> out;
    MinuteFilter filter(m_selected_date, m_camera_id);
    qint64 start = -1;
    for (const QFileInfo& f : m_video_files)
        if (filter.take(f, &start))
            out.append(f);
    return out;
}

QVariantList ViVivivaInferfaceController::day_alarm_list_string()
{
    QMap<QString, QVariantMap> entries;
    for (const QFileInfo& f : std::as_const(m_alarm_files)) {
        const QString path = f.absoluteFilePath();
        const QString name = f.fileName();
        const QString key = QString(name).remove(QStringLiteral("-thumb")).remove(QStringLiteral(".jpg"));
        QVariantMap& entry = entries[key];
        entry.insert(name.contains(QLatin1String("-thumb")) ? QStringLiteral("thumbnail") : QStringLiteral("image"), path);
        entry.insert(QStringLiteral("filename"), key + QStringLiteral(".jpg"));
        const QRegularExpressionMatch m = alarm_pattern().match(key);
        if (m.hasMatch()) {
            const QString when = m.captured(3).remove(QLatin1Char('_'));
            entry.insert(QStringLiteral("cameraId"), m.captured(1));
            entry.insert(QStringLiteral("alarmId"), m.captured(2));
            entry.insert(QStringLiteral("datetime"), when);
            entry.insert(QStringLiteral("severity"), QStringLiteral("medium"));
            entry.insert(QStringLiteral("type"), when);
        }
    }
    QVariantList out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.value().value(QStringLiteral("cameraId"), QStringLiteral("0")).toString().toInt() == m_camera_id)
            out.append(it.value());
    return out;
}

QString ViVivivaInferfaceController::get_alarm_thumbnail_path(QString datetime)
{
    for (const QFileInfo& f : std::as_const(m_alarm_files)) {
        const QString name = f.fileName();
        const QRegularExpressionMatch m = alarm_pattern().match(name);
        if (m.hasMatch() && m.captured(1).toInt() == m_camera_id && m.captured(3).remove(QLatin1Char('_')) == datetime
            && name.contains(QLatin1String("-thumb")))
            return f.absoluteFilePath();
    }
    return QString();
}

QVariantList ViVivivaInferfaceController::day_tags_list_string()
{
    QVariantList out;
    for (const QFileInfo& f : std::as_const(m_tag_files)) {
        info(QStringLiteral("day_tags_list_string ") + f.absoluteFilePath());
        const QString text = ZeFile::read_tag_file(f);
        info(QStringLiteral("day_tags_list_string :: json value ") + text);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning().noquote() << "Erreur de parsing JSON:" << error.errorString();
            continue;
        }
        const QJsonObject tag = doc.object();
        const QJsonValue camera = tag.value(QLatin1String("tag_cam_id"));
        if (camera.isDouble() && int(camera.toDouble()) == m_camera_id)
            out.append(tag.toVariantMap());
    }
    return out;
}

QStringList ViVivivaInferfaceController::day_audio_list_string()
{
    QStringList out;
    out.reserve(m_audio_files.size());
    for (const QFileInfo& f : std::as_const(m_audio_files))
        out.append(f.isAbsolute() ? f.filePath() : f.absoluteFilePath());
    return out;
}

QVariantList ViVivivaInferfaceController::day_preview_list_string()
{
    QVariantList out;
    for (const QFileInfo& f : std::as_const(m_preview_files)) {
        const QRegularExpressionMatch m = preview_pattern().match(f.fileName());
        if (!m.hasMatch())
            continue;
        const QTime start = QTime::fromString(m.captured(3), QStringLiteral("hhmmss"));
        const int camera = m.captured(1).toInt();
        if (!start.isValid() || camera != m_camera_id)
            continue;
        QString path = f.absoluteFilePath();
        const int marker = path.lastIndexOf(QLatin1String("::"));
        if (marker >= 0)
            path = path.mid(marker + 2);
        path = path.trimmed().remove(QLatin1Char('"'));
        out.append(QVariantMap{{QStringLiteral("id"), camera},
                               {QStringLiteral("date"), m.captured(2)},
                               {QStringLiteral("ms"), qint64(start.msecsSinceStartOfDay())},
                               {QStringLiteral("url"), QUrl::fromLocalFile(path).toString()}});
    }
    return out;
}

// ------------------------------------------------------------ seeking

void ViVivivaInferfaceController::set_zestream_reader_read_timestamp(QString timestamp)
{
    seek(timestamp, false);
}

void ViVivivaInferfaceController::seek(const QString& timestamp, bool time_of_day)
{
    const QString camera = QString::number(m_camera_id);
    const QDate day = QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd"));
    const auto on_day = [&](const QTime& t) {
        return day.isValid() && t.isValid()
            ? day.toString(QStringLiteral("yyyyMMdd")) + t.toString(QStringLiteral("HHmmss"))
            : QString();
    };
    QString target;
    if (is_date_time(timestamp)) {
        target = timestamp;
        info(QStringLiteral("set zestream reader read timestamp ") + timestamp + QStringLiteral(" for camera ") + camera);
    } else if (time_of_day && QTime::fromString(timestamp, QStringLiteral("HHmmss")).isValid()) {
        target = on_day(QTime::fromString(timestamp, QStringLiteral("HHmmss")));
        info(QStringLiteral("set zestream reader create timestamp from time ") + target + QStringLiteral(" for camera ")
             + camera);
    } else if (timestamp.isEmpty()) {
        const QString first = first_video_name();
        if (!first.isEmpty()) {
            info(QStringLiteral("set zestream reader create from first file ") + first + QStringLiteral(" for camera ")
                 + camera);
            const QRegularExpressionMatch m = video_name_pattern().match(first);
            if (m.hasMatch()) {
                target = on_day(QTime::fromString(m.captured(3), QStringLiteral("HHmmss")));
                info(QStringLiteral("set zestream reader create timestamp from time ") + target
                     + QStringLiteral(" for camera ") + camera);
            }
        } else {
            log_message(QStringLiteral("[ERROR] ") + kLog + QStringLiteral("file liste empty for camera ") + camera);
        }
    } else {
        bool number = false;
        qint64 ms = timestamp.toLongLong(&number);
        if (!number || ms < 0)
            ms = 0;
        // Past the day is its last second, where the day's last file still plays.
        if (ms >= kDayMs)
            ms = kDayMs - 1000;
        target = on_day(QTime::fromMSecsSinceStartOfDay(int(ms)));
        info(QStringLiteral("set zestream reader create timestamp from ms ") + target + QStringLiteral(" for camera ")
             + camera);
    }
    if (target.isEmpty()) {
        warn(QStringLiteral("set zestream reader read from empty timestamp"));
        return;
    }
    const bool found = timeline_get_datetime(target, m_camera_id);
    if (m_current_file.isEmpty()) {
        warn(QStringLiteral("set zestream reader read on empty file"));
        m_reader->stop();
        m_state = 0;
        if (m_display)
            m_display->set_disconnecting(true);
    } else if (found) {
        m_reader->set_read_timestamp(target);
        m_state = 1;
        emit startRead();
    } else {
        warn(QStringLiteral("fail to get datetime"));
    }
}

QString ViVivivaInferfaceController::first_video_name() const
{
    // The selected camera's own earliest minute: the day's first file may be
    // another camera's. Without a camera of the table, the day's first file.
    if (m_camera_id == -1)
        return m_video_files.isEmpty() ? QString() : m_video_files.first().fileName();
    QString first;
    QString first_time;
    for (const QFileInfo& f : day_video_list_for_camera()) {
        const QString name = f.fileName();
        const QRegularExpressionMatch m = video_name_pattern().match(name);
        if (m.hasMatch() && (first.isEmpty() || m.captured(3) < first_time)) {
            first = name;
            first_time = m.captured(3);
        }
    }
    return first;
}

bool ViVivivaInferfaceController::timeline_get_datetime(const QString& time, int camera_id)
{
    info(QStringLiteral("timeline send click get datetime :: time ") + time + QStringLiteral(" // camera_id ")
         + QString::number(camera_id) + QStringLiteral(" // approx 0"));
    if (m_video_files.isEmpty() && m_audio_files.isEmpty()) {
        warn(QStringLiteral("timeline get datetime :: medialist is empty"));
        return false;
    }
    // A file whose seek index is missing, or empty beside an empty file, is
    // left out of the search. Only the files the walk stops at are looked at
    // on disk, so that a seek in a day of thousands of files stays short.
    const auto searchable = [](const QFileInfo& f) {
        const QFileInfo seek(seek_file_of(f.filePath()));
        if (!seek.exists()) {
            info(QStringLiteral("timeline get datetime :: remove ") + f.filePath());
            return false;
        }
        if (seek.size() < 1 && f.exists() && f.size() < 1) {
            info(QStringLiteral("timeline get datetime :: file") + f.filePath() + QStringLiteral(" size ")
                 + QString::number(f.size()));
            return false;
        }
        return true;
    };
    const QStringView target_day = QStringView(time).left(8);
    const qint64 t = six_digit_time_ms(QStringView(time).mid(8, 6));
    int camera = camera_id;
    for (const QFileInfoList* list : {&m_video_files, &m_audio_files}) {
        for (const QFileInfo& f : *list) {
            const QString path = f.filePath();
            const QStringView view = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            const qsizetype first = view.indexOf(QLatin1Char('_'));
            const qsizetype second = first < 0 ? -1 : view.indexOf(QLatin1Char('_'), first + 1);
            if (second < 0)
                continue;
            const int file_camera = view.left(first).toInt();
            bool checked = false;
            if (camera == -1) {
                // The camera of the first file that can be searched.
                if (!searchable(f))
                    continue;
                checked = true;
                camera = file_camera;
            }
            if (file_camera != camera || view.mid(first + 1, second - first - 1) != target_day)
                continue;
            QStringView third = view.mid(second + 1);
            third = third.left(third.indexOf(QLatin1Char('_')) < 0 ? third.size() : third.indexOf(QLatin1Char('_')));
            third = third.left(third.indexOf(QLatin1Char('.')) < 0 ? third.size() : third.indexOf(QLatin1Char('.')));
            const qint64 s = six_digit_time_ms(third);
            // A file of the day's last minute ends at midnight, not past it.
            if (s < 0 || t < s || t >= s + qint64(m_file_duration) * 1000)
                continue;
            if (!checked && !searchable(f))
                continue;
            return change_camera(f);
        }
    }
    warn(QStringLiteral("timeline get datetime :: file not found"));
    return false;
}

bool ViVivivaInferfaceController::change_camera(const QFileInfo& file)
{
    const QString path = file.filePath();
    info(QStringLiteral("change camera :: ") + path);
    if (path.isEmpty() || !(path.contains(QLatin1String(".zevideo")) || path.contains(QLatin1String(".zeaudio"))))
        return false;
    const QString stream = QString::number(m_videostream_id);
    if (m_reader->current_stream_id() != stream) {
        if (m_display)
            m_display->set_ending();
        info(QStringLiteral("change camera :: init decoder :: ") + path);
        if (!m_reader->init_displayer(QFileInfo(seek_file_of(path)), stream, day_video_list_for_camera())) {
            m_state = 0;
            return false;
        }
        m_state = 1;
        m_current_file = path;
        if (m_display) {
            m_display->setStream_start(true);
            m_display->set_text_overlay(true);
            m_display->set_text_overlay_size(QStringLiteral("normal"));
            m_display->set_overlay_text(m_selected_camera);
        }
        m_reader->read_forward();
        emit startRead();
        return true;
    }
    info(QStringLiteral("change camera :: continue decoding :: filename ") + path);
    const QString direction = m_playback_rate < 0 ? QStringLiteral("previous") : QStringLiteral("next");
    if (!m_reader->continue_read(path, stream, true, direction))
        return false;
    m_current_file = path;
    m_state = 1;
    return true;
}

// ------------------------------------------------------------ integrity check

void ViVivivaInferfaceController::check_integrity()
{
    if (m_integrity_dialog)
        return;
    // Without a parent: it deletes itself once its thread has ended (close_integrity_check).
    auto* check = new IntegrityCheck(day_folder());
    auto* dialog = new IntegrityDialog(m_root_directory, m_selected_date, nullptr);
    m_integrity_check = check;
    m_integrity_dialog = dialog;
    connect(check, &IntegrityCheck::hash_file_found, dialog, &IntegrityDialog::is_hash_file_found);
    connect(check, &IntegrityCheck::file_count, dialog, &IntegrityDialog::get_file_count);
    connect(check, &IntegrityCheck::file_count_check, dialog, &IntegrityDialog::is_file_count_check);
    connect(check, &IntegrityCheck::start_check, dialog, &IntegrityDialog::start_check);
    connect(check, &IntegrityCheck::end_check, dialog, &IntegrityDialog::end_check);
    connect(check, &IntegrityCheck::begin_check_file, dialog, &IntegrityDialog::begin_check_file);
    connect(check, &IntegrityCheck::end_check_file, dialog, &IntegrityDialog::end_check_file);
    connect(dialog, &IntegrityDialog::user_stopped, check, &IntegrityCheck::user_stop);
    connect(dialog, &QDialog::finished, this, &ViVivivaInferfaceController::integrity_check_done);
    if (const auto hook = integrity_hook().get())
        hook(check);
    dialog->show();
    check->start();
}

void ViVivivaInferfaceController::integrity_check_done()
{
    info(QStringLiteral("integrity check done"));
    close_integrity_check();
}

void ViVivivaInferfaceController::close_integrity_check()
{
    if (m_integrity_dialog) {
        disconnect(m_integrity_dialog, nullptr, this, nullptr);
        m_integrity_dialog->deleteLater();
    }
    m_integrity_dialog = nullptr;
    IntegrityCheck* check = m_integrity_check;
    m_integrity_check = nullptr;
    if (!check)
        return;
    disconnect(check, nullptr, nullptr, nullptr);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    check->user_stop();
    if (check->isFinished() || !check->isRunning())
        check->deleteLater();
}

// ------------------------------------------------------------ index rebuilds

void ViVivivaInferfaceController::make_index_controller(bool for_current_date)
{
    if (m_index_controller)
        return;
    m_index_controller = new ZeIndexController(this);
    connect(m_index_controller, &ZeIndexController::dayIndexBuilt, this,
            [this](const QString& day, const QByteArray& json, bool) { keep_day_index(day, json); });
    if (for_current_date) {
        connect(m_index_controller, &ZeIndexController::allFinished, this, [this] {
            info(QStringLiteral("finished regenerate index for current date :: ") + day_folder());
            emit indexGenerated();
        });
        connect(m_index_controller, &ZeIndexController::errorOccurred, this, [this](const QString& message) {
            warn_index_failure(message);
            info(QStringLiteral("failed to regenerate index for current date :: ") + day_folder());
            emit indexFailed();
        });
    } else {
        connect(m_index_controller, &ZeIndexController::allFinished, this, [this] { emit indexGenerated(); });
        connect(m_index_controller, &ZeIndexController::errorOccurred, this, [this](const QString& message) {
            warn_index_failure(message);
            emit indexFailed();
        });
    }
}

void ViVivivaInferfaceController::warn_index_failure(const QString& message)
{
    // The texts name their day folder: each is shown once, however often
    // that day is rebuilt.
    if (m_index_messages_shown.contains(message)) {
        warn(QStringLiteral("index :: already shown :: ") + message);
        return;
    }
    m_index_messages_shown.insert(message);
    Prompt::ask(nullptr, QMessageBox::Warning, QStringLiteral("Attention"), message, {QStringLiteral("OK")}, 0);
}

void ViVivivaInferfaceController::keep_day_index(const QString& day_folder, const QByteArray& json)
{
    const QString key = day_key(day_folder);
    m_kept_indexes.removeIf([&key](const std::pair<QString, QByteArray>& kept) { return kept.first == key; });
    m_kept_indexes.append({key, json});
    while (m_kept_indexes.size() > kKeptDayIndexes)
        m_kept_indexes.removeFirst();
}

void ViVivivaInferfaceController::regenerate_index()
{
    m_auto_rebuilt.clear();
    m_automatic_rebuilds.clear();
    make_index_controller(false);
    emit startIndexGeneration();
    info(QStringLiteral("start regenerate full index :: ") + m_root_directory);
    m_index_controller->startBackgroundGeneration(m_root_directory);
}

void ViVivivaInferfaceController::regenerate_index_for_current_date()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &ViVivivaInferfaceController::regenerate_index_for_current_date,
                                  Qt::QueuedConnection);
        return;
    }
    m_auto_rebuilt.remove(day_key(day_folder()));
    m_automatic_rebuilds.remove(day_key(day_folder()));
    start_day_rebuild();
}

int ViVivivaInferfaceController::recent_automatic_rebuilds(const QString& day)
{
    auto found = m_automatic_rebuilds.find(day);
    if (found == m_automatic_rebuilds.end())
        return 0;
    const qint64 now = m_clock->monotonic_ns() / 1000000;
    found->removeIf([now](qint64 started) { return now - started >= kAutomaticRebuildWindowMs; });
    const int count = int(found->size());
    if (count == 0)
        m_automatic_rebuilds.erase(found);
    return count;
}

void ViVivivaInferfaceController::start_day_rebuild()
{
    make_index_controller(true);
    emit startIndexGeneration();
    info(QStringLiteral("start regenerate index for current date :: ") + day_folder());
    m_index_controller->startBackgroundGeneration(day_folder());
}

// ------------------------------------------------------------ export, snapshots, alarm pictures

void ViVivivaInferfaceController::video_export()
{
    info(QStringLiteral("export :: ") + day_folder());
    const QString timestamp = m_display ? m_display->get_timestamp() : QString();
    info(QStringLiteral("export ::  timestamp ") + timestamp);
    const bool shown = timestamp.size() == 23
        && QDate::fromString(timestamp.left(10), QStringLiteral("yyyy-MM-dd")).isValid()
        && timestamp.at(10) == QLatin1Char(' ')
        && QTime::fromString(timestamp.mid(11), QStringLiteral("HH:mm:ss.zzz")).isValid();
    if (!shown)
        return;
    m_export_controller->set_export_context(m_video_files, m_camera_id, QString::number(m_videostream_id), day_folder(),
                                            timestamp);
    emit openExportRequested();
}

void ViVivivaInferfaceController::video_export_end()
{
    Prompt::ask(nullptr, QMessageBox::Information, QStringLiteral("Information"),
                QStringLiteral("Votre exportation est terminée."), {QStringLiteral("OK")}, 0);
}

void ViVivivaInferfaceController::show_viewer(const QImage& picture)
{
    if (picture.isNull()) {
        // Nothing on screen to show (no frame yet, or no snapshot in this build).
        warn(QStringLiteral("snapshot :: no picture"));
        return;
    }
    auto* viewer = new AlarmViewer(picture.copy(), m_display->get_timestamp() + QStringLiteral(".jpg"));
    viewer->show();
}

void ViVivivaInferfaceController::snapshot_button()
{
    if (m_display)
        show_viewer(m_display->get_snapshot(QString(), QString()));
}

void ViVivivaInferfaceController::snapshot_full_button()
{
    if (m_display)
        show_viewer(m_display->get_snapshot_full(QString(), QString()));
}

void ViVivivaInferfaceController::open_alarm_popup(QString image_path)
{
    info(QStringLiteral("open alarm popup :: ") + image_path);
    AlarmPictureRecord record;
    record.info = QFileInfo(image_path);
    record.texts = {record.info.fileName(), QString(), m_selected_camera, image_path};
    while (record.texts.size() < 11)
        record.texts.append(QString());
    auto* viewer = new AlarmViewer(record);
    viewer->show();
}
