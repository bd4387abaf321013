#pragma once

#include <QList>
#include <QObject>
#include <QString>

class VideoPlugin;

// The registry of a view's in-page plugins. The plugins themselves are not
// built yet: nothing can be registered, every request logs that plugins are
// not available, and the lookups find nothing.
class PluginController : public QObject
{
    Q_OBJECT
public:
    explicit PluginController(QObject* parent = nullptr);
    ~PluginController() override;

    void register_video_plugin(int video_id, VideoPlugin* plugin);
    VideoPlugin* find_video_plugin(int video_id) const;
    VideoPlugin* first_video_plugin() const;
    bool has_video_plugin(int video_id) const;
    bool is_empty() const { return true; }
    int get_video_plugin_count() const { return 0; }
    QList<int> get_video_plugin_ids() const { return {}; }
    void hide_all_video_plugins();
    void show_all_video_plugins();
    bool has_fullscreen_plugin() const { return false; }
    bool has_active_plugin_window() const { return false; }

    void set_reload_timestamp(const QString& timestamp) { reload_timestamp = timestamp; }
    QString get_reload_timestamp() const { return reload_timestamp; }

    void destroy_video_plugin(int video_id);
    void destroy_all_video_plugins();
    void destroy_sound_player();
    void destroy_audio_stream();
    void destroy_audio_recorder();
    void destroy_joystick_plugin();

private:
    void not_available(const QString& operation) const;

    QString reload_timestamp;
};
