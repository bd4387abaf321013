#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AudioRecorder;
class AudioStream;
class JoystickPlugin;
class QTimer;
class SoundPlayer;
class VideoPlugin;

// The registry of a view's in-page plugins: its video windows by video id,
// with the HD copy each may open while it is in full screen, and its sound
// player, live audio stream, talk-back recorder and joystick plugin, which
// the page bridge creates and the controller releases.
class PluginController : public QObject
{
    Q_OBJECT
public:
    static constexpr int BEST_STREAM_TIMEOUT_MS = 3000;

    explicit PluginController(QObject* parent = nullptr);
    ~PluginController() override;

    void register_video_plugin(int video_id, VideoPlugin* plugin);
    VideoPlugin* find_video_plugin(int video_id) const;
    VideoPlugin* first_video_plugin() const;
    bool has_video_plugin(int video_id) const;
    bool is_empty() const;
    int get_video_plugin_count() const;
    QList<int> get_video_plugin_ids() const;
    void hide_all_video_plugins();
    void show_all_video_plugins();
    bool has_fullscreen_plugin() const;
    bool has_active_plugin_window() const;
    // While one of the page's windows is full screen the others stay
    // hidden: true (and the window comes back when full screen ends) for a
    // window that is not the full-screen one, false otherwise.
    bool keep_behind_fullscreen(int video_id);
    // The view's own visibility: windows kept behind a full screen come
    // back at its end only into a shown view.
    void set_view_hidden(bool hidden) { view_hidden = hidden; }

    void set_reload_timestamp(const QString& timestamp) { reload_timestamp = timestamp; }
    QString get_reload_timestamp() const { return reload_timestamp; }

    void destroy_video_plugin(int video_id);
    void destroy_best_stream_plugin(int video_id);
    void cancel_best_stream_timer(int video_id);
    void destroy_all_video_plugins();
    void destroy_sound_player();
    void destroy_audio_stream();
    void destroy_audio_recorder();
    void destroy_joystick_plugin();

    // The view's audio follows its window: a live stream stops while the
    // window is hidden (a recording's audio plays on) and starts again
    // when it shows.
    void stop_live_audio_stream();
    void start_audio_stream();
    // The single plugins of the view: set by the page bridge, owned here.
    SoundPlayer* get_sound_player() const { return sound_player; }
    void set_sound_player(SoundPlayer* player) { sound_player = player; }
    AudioStream* get_audio_stream() const { return audio_stream; }
    void set_audio_stream(AudioStream* stream) { audio_stream = stream; }
    // The running stream starts again once its run has ended (a pending
    // clean-up gives way to it).
    void restart_audio_stream_when_finished();
    bool is_audio_stream_cleanup_pending() const { return audio_stream_cleanup_pending; }
    AudioRecorder* get_audio_recorder() const { return audio_recorder; }
    void set_audio_recorder(AudioRecorder* recorder) { audio_recorder = recorder; }
    JoystickPlugin* get_joystick_plugin() const { return joystick_plugin; }
    void set_joystick_plugin(JoystickPlugin* plugin) { joystick_plugin = plugin; }

    // The HD copy of a video while its switch runs, else null.
    VideoPlugin* find_best_stream_plugin(int video_id) const;
    bool has_best_stream_timer(int video_id) const;

public slots:
    void clean_audio_stream();
    void on_plugin_entered_fullscreen(int video_id);
    void on_plugin_exited_fullscreen(int video_id);
    void on_best_stream_ready(int video_id);
    void on_hd_shadow_exited_fullscreen(int video_id);
    void restart_audio_stream();

private:
    void on_best_stream_timeout(int video_id);
    void end_fullscreen(int video_id);

    SoundPlayer* sound_player = nullptr;
    AudioStream* audio_stream = nullptr;
    AudioRecorder* audio_recorder = nullptr;
    JoystickPlugin* joystick_plugin = nullptr;
    bool audio_stream_cleanup_pending = false;
    // Created on first insertion; a map never created counts as empty.
    std::unique_ptr<QMap<int, VideoPlugin*>> video_plugins;
    std::unique_ptr<QMap<int, VideoPlugin*>> best_stream_plugins;
    std::unique_ptr<QMap<int, QTimer*>> best_stream_timers;
    QString reload_timestamp;
    std::optional<int> fullscreen_video;
    QList<int> behind_fullscreen;
    bool view_hidden = false;
};
