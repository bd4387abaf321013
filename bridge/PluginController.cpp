#include "bridge/PluginController.h"

#include "app/Log.h"
#include "bridge/AudioRecorder.h"
#include "bridge/AudioStream.h"
#include "bridge/JoystickPlugin.h"
#include "bridge/SoundPlayer.h"
#include "bridge/VideoPlugin.h"
#include "video/Canvas.h"

#include <QTimer>

#include <utility>

namespace {
QString id_text(int id) { return QString::number(id); }
} // namespace

PluginController::PluginController(QObject* parent) : QObject(parent) {}

PluginController::~PluginController()
{
    if (best_stream_timers) {
        for (QTimer* timer : std::as_const(*best_stream_timers)) {
            timer->stop();
            delete timer;
        }
        best_stream_timers.reset();
    }
    if (best_stream_plugins) {
        QList<VideoPlugin*> shadows;
        for (auto it = best_stream_plugins->cbegin(); it != best_stream_plugins->cend(); ++it) {
            log_message(QStringLiteral("[INFO] Plugin Controller :: dtor :: best stream :: signal stop :: id ")
                        + id_text(it.key()));
            it.value()->stop_stream();
            it.value()->hide_display();
            shadows << it.value();
        }
        best_stream_plugins.reset();
        qDeleteAll(shadows);
    }
    if (video_plugins) {
        // Each plugin's own destructor stops and hides its window.
        const QList<VideoPlugin*> plugins = video_plugins->values();
        video_plugins.reset();
        qDeleteAll(plugins);
    }
    if (audio_stream) {
        // The thread ends on its own and deletes itself afterwards.
        AudioStream* stream = audio_stream;
        audio_stream = nullptr;
        disconnect(stream, nullptr, this, nullptr);
        connect(stream, &QThread::finished, stream, &QObject::deleteLater);
        stream->request_stop();
        if (!stream->isRunning())
            stream->deleteLater();
    }
    delete sound_player;
    sound_player = nullptr;
    if (audio_recorder) {
        audio_recorder->remove_recordings();
        delete audio_recorder;
        audio_recorder = nullptr;
    }
    // Left by a view that did not unload: it still stops a moving camera.
    destroy_joystick_plugin();
}

// ------------------------------------------------------------ registry

void PluginController::register_video_plugin(int video_id, VideoPlugin* plugin)
{
    if (!video_plugins)
        video_plugins = std::make_unique<QMap<int, VideoPlugin*>>();
    video_plugins->insert(video_id, plugin);
    if (!plugin)
        return;
    connect(plugin, &VideoPlugin::entered_fullscreen, this,
            [this, video_id] { on_plugin_entered_fullscreen(video_id); });
    connect(plugin, &VideoPlugin::exited_fullscreen, this, [this, video_id] { on_plugin_exited_fullscreen(video_id); });
}

VideoPlugin* PluginController::find_video_plugin(int video_id) const
{
    return video_plugins ? video_plugins->value(video_id, nullptr) : nullptr;
}

VideoPlugin* PluginController::first_video_plugin() const
{
    if (!video_plugins || video_plugins->isEmpty())
        return nullptr;
    return video_plugins->first();
}

bool PluginController::has_video_plugin(int video_id) const
{
    return video_plugins && video_plugins->contains(video_id);
}

bool PluginController::is_empty() const
{
    return !video_plugins || video_plugins->isEmpty();
}

int PluginController::get_video_plugin_count() const
{
    return video_plugins ? int(video_plugins->size()) : 0;
}

QList<int> PluginController::get_video_plugin_ids() const
{
    return video_plugins ? video_plugins->keys() : QList<int>();
}

VideoPlugin* PluginController::find_best_stream_plugin(int video_id) const
{
    return best_stream_plugins ? best_stream_plugins->value(video_id, nullptr) : nullptr;
}

bool PluginController::has_best_stream_timer(int video_id) const
{
    return best_stream_timers && best_stream_timers->contains(video_id);
}

void PluginController::hide_all_video_plugins()
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: hide all plugin"));
    if (!video_plugins)
        return;
    for (VideoPlugin* plugin : std::as_const(*video_plugins)) {
        // A plugin is registered only once its window exists; a null is skipped.
        if (Canvas* canvas = plugin ? plugin->get_canvas() : nullptr)
            canvas->setVisible(false);
    }
}

void PluginController::show_all_video_plugins()
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: show all plugin"));
    if (!video_plugins)
        return;
    for (auto it = video_plugins->cbegin(); it != video_plugins->cend(); ++it) {
        Canvas* canvas = it.value() ? it.value()->get_canvas() : nullptr;
        if (!canvas || keep_behind_fullscreen(it.key()))
            continue;
        canvas->setVisible(true);
        canvas->raise();
    }
}

bool PluginController::keep_behind_fullscreen(int video_id)
{
    if (!fullscreen_video || *fullscreen_video == video_id)
        return false;
    if (!behind_fullscreen.contains(video_id))
        behind_fullscreen << video_id;
    return true;
}

void PluginController::end_fullscreen(int video_id)
{
    if (!fullscreen_video || *fullscreen_video != video_id)
        return;
    fullscreen_video.reset();
    const QList<int> ids = std::exchange(behind_fullscreen, {});
    log_message(QStringLiteral("[INFO] Plugin Controller :: full screen ended :: windows shown again :: ")
                + QString::number(ids.size()));
    if (view_hidden)
        return;
    for (int id : ids) {
        VideoPlugin* plugin = find_video_plugin(id);
        Canvas* canvas = plugin ? plugin->get_canvas() : nullptr;
        if (!canvas || plugin->is_page_hidden())
            continue;
        canvas->show();
        canvas->raise();
    }
}

bool PluginController::has_fullscreen_plugin() const
{
    for (const auto* map : {video_plugins.get(), best_stream_plugins.get()}) {
        if (!map)
            continue;
        for (VideoPlugin* plugin : *map) {
            if (plugin && plugin->get_display() && plugin->get_display()->is_fullscreen())
                return true;
        }
    }
    return false;
}

bool PluginController::has_active_plugin_window() const
{
    if (!video_plugins)
        return false;
    for (VideoPlugin* plugin : std::as_const(*video_plugins)) {
        if (plugin && plugin->is_video_window_active())
            return true;
    }
    return false;
}

// ------------------------------------------------------------ destruction

void PluginController::destroy_video_plugin(int video_id)
{
    if (!has_video_plugin(video_id))
        return;
    destroy_best_stream_plugin(video_id);
    VideoPlugin* plugin = video_plugins->take(video_id);
    if (plugin) {
        plugin->stop_stream();
        plugin->hide_display();
    }
    log_message(QStringLiteral("[INFO] Plugin Controller :: destroy video plugin :: delete plugin ") + id_text(video_id));
    delete plugin;
    behind_fullscreen.removeAll(video_id);
    end_fullscreen(video_id);
}

void PluginController::destroy_best_stream_plugin(int video_id)
{
    cancel_best_stream_timer(video_id);
    if (!best_stream_plugins || !best_stream_plugins->contains(video_id))
        return;
    VideoPlugin* shadow = best_stream_plugins->take(video_id);
    if (shadow) {
        shadow->stop_stream();
        shadow->hide_display();
    }
    log_message(QStringLiteral("[INFO] Plugin Controller :: destroy best stream plugin :: delete shadow ")
                + id_text(video_id));
    delete shadow;
}

void PluginController::cancel_best_stream_timer(int video_id)
{
    if (!best_stream_timers || !best_stream_timers->contains(video_id))
        return;
    QTimer* timer = best_stream_timers->take(video_id);
    timer->stop();
    timer->deleteLater();
}

void PluginController::destroy_all_video_plugins()
{
    fullscreen_video.reset();
    behind_fullscreen.clear();
    if (!video_plugins)
        return;
    if (best_stream_timers) {
        const QList<int> ids = best_stream_timers->keys();
        for (int id : ids)
            cancel_best_stream_timer(id);
    }
    // Every stream of a group is told to stop and every window hidden
    // before the first object of the group goes.
    if (best_stream_plugins && !best_stream_plugins->isEmpty()) {
        QList<VideoPlugin*> shadows;
        const QList<int> ids = best_stream_plugins->keys();
        for (int id : ids) {
            log_message(QStringLiteral("[INFO] Plugin Controller :: destroy all video plugins :: best stream signal "
                                       "stop :: id ")
                        + id_text(id));
            VideoPlugin* shadow = best_stream_plugins->take(id);
            if (shadow) {
                shadow->stop_stream();
                shadow->hide_display();
            }
            shadows << shadow;
        }
        qDeleteAll(shadows);
    }
    QList<VideoPlugin*> plugins;
    const QList<int> ids = video_plugins->keys();
    for (int id : ids) {
        log_message(QStringLiteral("[INFO] Plugin Controller :: destroy all video plugins :: signal stop :: id ")
                    + id_text(id));
        VideoPlugin* plugin = video_plugins->take(id);
        if (plugin) {
            plugin->stop_stream();
            plugin->hide_display();
        }
        plugins << plugin;
    }
    qDeleteAll(plugins);
}

void PluginController::destroy_sound_player()
{
    if (!sound_player)
        return;
    sound_player->deleteLater();
    sound_player = nullptr;
}

void PluginController::destroy_audio_recorder()
{
    if (!audio_recorder)
        return;
    audio_recorder->remove_recordings();
    audio_recorder->deleteLater();
    audio_recorder = nullptr;
}

void PluginController::destroy_joystick_plugin()
{
    if (!joystick_plugin)
        return;
    joystick_plugin->deleteLater();
    joystick_plugin = nullptr;
}

// ------------------------------------------------------------ audio stream

void PluginController::destroy_audio_stream()
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: destroy audio stream"));
    // A second stop while the first is under way does nothing; a stop with
    // a restart pending turns the restart into the clean-up.
    if (!audio_stream || audio_stream_cleanup_pending)
        return;
    audio_stream->stop_stream();
    disconnect(audio_stream, &QThread::finished, this, &PluginController::restart_audio_stream);
    if (!audio_stream->isRunning()) {
        // A stream whose run already ended sends no more finished.
        clean_audio_stream();
        return;
    }
    audio_stream_cleanup_pending = true;
    connect(audio_stream, &QThread::finished, this, &PluginController::clean_audio_stream, Qt::UniqueConnection);
}

void PluginController::restart_audio_stream_when_finished()
{
    if (!audio_stream)
        return;
    disconnect(audio_stream, &QThread::finished, this, &PluginController::clean_audio_stream);
    audio_stream_cleanup_pending = false;
    connect(audio_stream, &QThread::finished, this, &PluginController::restart_audio_stream, Qt::UniqueConnection);
}

void PluginController::clean_audio_stream()
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: clean audio stream"));
    audio_stream_cleanup_pending = false;
    if (!audio_stream)
        return;
    delete audio_stream;
    audio_stream = nullptr;
}

void PluginController::restart_audio_stream()
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: restart audio stream"));
    if (!audio_stream)
        return;
    disconnect(audio_stream, &QThread::finished, this, &PluginController::restart_audio_stream);
    audio_stream->start_stream();
}

// ------------------------------------------------------------ window visibility

void PluginController::stop_live_audio_stream()
{
    if (!audio_stream || !audio_stream->isRunning())
        return;
    // A recording's sound plays on while its window is hidden.
    const QString url = audio_stream->get_url();
    if (!url.isEmpty() && url.contains(QLatin1String("playback")))
        return;
    audio_stream->stop_stream();
}

void PluginController::start_audio_stream()
{
    if (!audio_stream || audio_stream_cleanup_pending)
        return;
    if (!audio_stream->isRunning()) {
        audio_stream->start_stream();
        return;
    }
    // Shown again before the stopped run has ended: start once it has.
    if (audio_stream->is_stop_requested())
        restart_audio_stream_when_finished();
}

// ------------------------------------------------------------ best-stream switch

void PluginController::on_plugin_entered_fullscreen(int video_id)
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: id ") + id_text(video_id));
    VideoPlugin* sd = find_video_plugin(video_id);
    if (!sd) {
        log_message(QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: SD plugin not found :: "
                                   "id ")
                    + id_text(video_id));
        return;
    }
    // The chosen view alone: without a window manager nothing else would
    // keep the page's other windows from being drawn over it.
    fullscreen_video = video_id;
    behind_fullscreen.clear();
    for (auto it = video_plugins->cbegin(); it != video_plugins->cend(); ++it) {
        Canvas* canvas = it.value() ? it.value()->get_canvas() : nullptr;
        if (it.key() == video_id || !canvas || !canvas->isVisible())
            continue;
        canvas->hide();
        behind_fullscreen << it.key();
    }
    if (!sd->has_best_stream()) {
        log_message(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: no best stream for id ")
                    + id_text(video_id) + QStringLiteral(" :: swap disabled"));
        return;
    }
    if (best_stream_plugins && best_stream_plugins->contains(video_id)) {
        log_message(QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: shadow already exists "
                                   "for id ")
                    + id_text(video_id) + QStringLiteral(" :: skipping"));
        return;
    }
    VideoPlugin* shadow = sd->create_best_stream_shadow();
    if (!shadow)
        return;

    Canvas* sd_canvas = sd->get_canvas();
    QWidget* parent = sd_canvas ? sd_canvas->parentWidget() : nullptr;
    const QRect base = sd_canvas ? sd_canvas->geometry() : QRect();
    shadow->create_and_set_display(parent, base, false);
    connect(shadow, &VideoPlugin::stream_ready, this, [this, video_id] { on_best_stream_ready(video_id); });
    shadow->restart_stream(true);

    if (Canvas* hd = shadow->get_canvas()) {
        hd->force_start_stream();
        DisplayInterface* hd_display = shadow->get_display();
        hd_display->set_fullscreen(true);
        hd_display->set_fullscreen_enable(true);
        hd->set_fullscreen_shadow(true);
        hd->showFullScreen();
        hd->lower();
        if (sd_canvas) {
            sd_canvas->raise();
            sd_canvas->setFocus(Qt::OtherFocusReason);
        }
    }

    if (!best_stream_plugins)
        best_stream_plugins = std::make_unique<QMap<int, VideoPlugin*>>();
    best_stream_plugins->insert(video_id, shadow);

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, video_id] { on_best_stream_timeout(video_id); });
    timer->start(BEST_STREAM_TIMEOUT_MS);
    if (!best_stream_timers)
        best_stream_timers = std::make_unique<QMap<int, QTimer*>>();
    best_stream_timers->insert(video_id, timer);

    log_message(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: shadow started for id ")
                + id_text(video_id) + QStringLiteral(" :: timeout armed ") + QString::number(BEST_STREAM_TIMEOUT_MS)
                + QStringLiteral(" ms"));
}

void PluginController::on_best_stream_timeout(int video_id)
{
    log_message(QStringLiteral("[WARN] Plugin Controller :: best stream timeout :: HD shadow did not emit stream_ready "
                               "within ")
                + QString::number(BEST_STREAM_TIMEOUT_MS) + QStringLiteral(" ms :: id ") + id_text(video_id)
                + QStringLiteral(" :: cleaning up shadow"));
    destroy_best_stream_plugin(video_id);
}

void PluginController::on_plugin_exited_fullscreen(int video_id)
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: on_plugin_exited_fullscreen :: id ") + id_text(video_id));
    destroy_best_stream_plugin(video_id);
    end_fullscreen(video_id);
}

void PluginController::on_best_stream_ready(int video_id)
{
    cancel_best_stream_timer(video_id);
    VideoPlugin* sd = find_video_plugin(video_id);
    VideoPlugin* shadow = find_best_stream_plugin(video_id);
    if (sd && shadow) {
        Canvas* sd_canvas = sd->get_canvas();
        Canvas* hd = shadow->get_canvas();
        if (!sd_canvas || !hd) {
            log_message(QStringLiteral("[WARN] Plugin Controller :: on_best_stream_ready :: swap aborted :: Canvas null "
                                       ":: id ")
                        + id_text(video_id));
            return;
        }
        log_message(QStringLiteral("[INFO] Plugin Controller :: on_best_stream_ready :: SD→HD swap start :: id ")
                    + id_text(video_id));
        hd->raise();
        hd->setFocus(Qt::OtherFocusReason);
        hd->repaint();
        connect(shadow, &VideoPlugin::exited_fullscreen, this,
                [this, video_id] { on_hd_shadow_exited_fullscreen(video_id); }, Qt::QueuedConnection);
        sd_canvas->restore_from_fullscreen();
        sd->hide_display();
        log_message(QStringLiteral("[INFO] Plugin Controller :: on_best_stream_ready :: SD→HD swap done :: id ")
                    + id_text(video_id));
        return;
    }
    log_message(QStringLiteral("[WARN] Plugin Controller :: on_best_stream_ready :: swap aborted :: sd=")
                + (sd ? QStringLiteral("ok") : QStringLiteral("null")) + QStringLiteral(" hd=")
                + (shadow ? QStringLiteral("ok") : QStringLiteral("null")) + QStringLiteral(" :: id ")
                + id_text(video_id));
}

void PluginController::on_hd_shadow_exited_fullscreen(int video_id)
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: on_hd_shadow_exited_fullscreen :: user requested exit :: "
                               "id ")
                + id_text(video_id));
    if (VideoPlugin* sd = find_video_plugin(video_id)) {
        if (Canvas* canvas = sd->get_canvas())
            canvas->restore_from_fullscreen();
        sd->show_display();
    } else {
        log_message(QStringLiteral("[WARN] Plugin Controller :: on_hd_shadow_exited_fullscreen :: SD plugin not found "
                                   ":: id ")
                    + id_text(video_id));
    }
    destroy_best_stream_plugin(video_id);
    end_fullscreen(video_id);
}
