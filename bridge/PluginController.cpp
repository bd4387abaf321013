#include "bridge/PluginController.h"

#include "app/Log.h"

PluginController::PluginController(QObject* parent) : QObject(parent) {}

PluginController::~PluginController() = default;

void PluginController::not_available(const QString& operation) const
{
    log_message(QStringLiteral("[INFO] Plugin Controller :: ") + operation
                + QStringLiteral(" :: plugins not available in this build"));
}

void PluginController::register_video_plugin(int video_id, VideoPlugin*)
{
    not_available(QStringLiteral("register video plugin ") + QString::number(video_id));
}

VideoPlugin* PluginController::find_video_plugin(int) const { return nullptr; }
VideoPlugin* PluginController::first_video_plugin() const { return nullptr; }
bool PluginController::has_video_plugin(int) const { return false; }

void PluginController::hide_all_video_plugins() { not_available(QStringLiteral("hide all plugin")); }
void PluginController::show_all_video_plugins() { not_available(QStringLiteral("show all plugin")); }

void PluginController::destroy_video_plugin(int video_id)
{
    not_available(QStringLiteral("destroy video plugin ") + QString::number(video_id));
}

void PluginController::destroy_all_video_plugins() { not_available(QStringLiteral("destroy all video plugins")); }
void PluginController::destroy_sound_player() { not_available(QStringLiteral("destroy sound player")); }
void PluginController::destroy_audio_stream() { not_available(QStringLiteral("destroy audio stream")); }
void PluginController::destroy_audio_recorder() { not_available(QStringLiteral("destroy audio recorder")); }
void PluginController::destroy_joystick_plugin() { not_available(QStringLiteral("destroy joystick plugin")); }
