#pragma once

#include <QList>
#include <QString>

#include <functional>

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

// Whether an OpenGL renderer string names a software rasteriser (Mesa's
// llvmpipe, softpipe or swrast, ...): OpenGL is there, drawn by the CPU.
bool is_software_rasteriser(const QString& gl_renderer);

// The back end for the stored choice and the platform's OpenGL renderer
// string (empty: no usable OpenGL). The hardware back end needs OpenGL, so
// every choice draws in software without it; the default choice also where
// OpenGL is a software rasteriser, whose composition of the whole window at
// each new picture costs more than Qt Quick's own software drawing.
RenderBackend render_backend_for_platform(const QString& hint, const QString& gl_renderer);

// The platform's OpenGL renderer string, from a context made current on an
// offscreen surface (no window shows); empty where there is no OpenGL.
QString probe_opengl_renderer();
// Replaces the probe (empty function: the real one again).
void set_opengl_renderer_probe_for_tests(std::function<QString()> probe);

// Moves Qt Quick to its software back end where render_backend_for_platform
// says so, and logs why. After the application object exists, before the
// first window.
void fit_render_backend_to_platform(const QString& hint);

// The Public Sans faces from the resources; "Public Sans" as application font.
void register_application_fonts();

// "https://" + address + ":" + port + "/importation" of the first server when
// both are set; empty otherwise (later servers are never used for it).
QString import_url_for(const QList<ExternalServer*>& servers);
