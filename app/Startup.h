#pragma once

#include <QList>
#include <QString>

class ExternalServer;
class QTranslator;

// The steps of start-up that main runs in order, kept here so main stays
// a plain list of steps and each step can be tested.

enum class RenderBackend { OpenGL, Software, Rhi };

// "opengl" is looked for first, then "software", without regard to case.
RenderBackend render_backend_for_hint(const QString& hint);
// Logs the choice and sets the Qt Quick back end; before the application object.
void apply_render_backend(const QString& hint);

// <home>/.<application name>, created when missing; failures are silent.
void create_data_folder();

// French Qt translation from the resources, else from Qt's translations
// folder; French (France) becomes the default locale in every case.
void load_french_translation(QTranslator& translator);

// A renderer chosen in the menu reaches the hint file for the next start.
void copy_renderer_choice_to_hint();

// Favourites sets named like the store's own keys ("_group…", "Default"),
// made by an earlier version, are renamed before any page lists them.
void rename_reserved_favourite_sets();

// The scene-graph back end and the graphics interface in use.
void log_graphics_backend();

// Engine-wide variables the web engine reads when it starts.
void prepare_web_engine();

// The engine's flags with the port allowed: added to a port list already
// there, else the switch appended to what the user or the system set.
QByteArray chromium_flags_allowing_port(const QByteArray& flags, int port);

// The hardware back end needs OpenGL; where the platform has none (the
// offscreen platform, an X server without GLX) Qt Quick draws in software.
// After the application object exists, before the first window.
void fall_back_to_software_without_opengl();

// The Public Sans faces from the resources; "Public Sans" as application font.
void register_application_fonts();

// "https://" + address + ":" + port + "/importation" of the first server when
// both are set; empty otherwise (later servers are never used for it).
QString import_url_for(const QList<ExternalServer*>& servers);
