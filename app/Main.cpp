#include "app/CrashHandler.h"
#include "app/ExternalConfiguration.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/TerminationSignals.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/StoreThread.h"
#include "browser/BrowserApplication.h"
#include "resources/Resources.h"

#include <QTranslator>

#include <SDL.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
extern "C" {
#include <libavformat/avformat.h>
}

int main(int argc, char** argv)
{
    // 1. State object; every log line from here on is written.
    Http_singleton* hs = Http_singleton::instance();
    hs->set_log_level(1);

    // 2. Libraries.
    avformat_network_init();
    OPENSSL_init_ssl(0, nullptr);
    SDL_SetMainReady();
    curl_global_init(CURL_GLOBAL_ALL);

    // 3. Nonce of the request identity text.
    hs->make_nonce(10);

    // 4. Read by Qt when the application object starts.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");

    // 5. Data folder.
    create_data_folder();

    // 6. Log file.
    qInstallMessageHandler(log_message_handler);

    // 7. Qt Quick back end, before the application object exists.
    const QString render_hint = Settings::read_render_hint();
    apply_render_backend(render_hint);

    // 8. Application object; it reads the command line.
    BrowserApplication app(argc, argv);
    // The connection page's favourites, read on the store thread while the
    // rest starts (read again by the page if a later step changes them).
    if (!hs->is_kiosk())
        Settings::read_listing_ahead();
    ostrel_init_resources();
    // Then what the platform's OpenGL can do for the choice.
    fit_render_backend_to_platform(render_hint);

    // 9. Crash handler.
    start_crash_handler();

    // 10. French translation and locale.
    QTranslator translator;
    load_french_translation(translator);

    // 11. A renderer chosen in the menu takes effect at the next start; sets
    // of reserved names of an earlier version are renamed in the store.
    copy_renderer_choice_to_hint();
    rename_reserved_favourite_sets();

    // 12.
    log_graphics_backend();

    // 13. Web engine variables, before any page exists.
    prepare_web_engine();

    // 14. Fonts.
    register_application_fonts();

    // 15. Import address of the site's first external server.
    ExternalConfiguration external;
    const QString import_url = import_url_for(external.get_servers());
    if (!import_url.isEmpty())
        app.set_connect_url(import_url);

    quit_on_termination_signals(&app, [&app] { app.close_windows_for_exit(); });

    // 16. First window.
    if (hs->is_kiosk()) {
        app.newMainWindow(false, true);
    } else {
        app.newMainWindow(true, true);
        app.start_auto_update();
    }

    // 17. Event loop, then the libraries in reverse.
    // A signal taken while the start asked something (the resume notice)
    // has already ended the program: no loop is left to end.
    if (!app.is_terminating())
        app.exec();
    app.end_remaining_windows();
    // The last changes of the settings reach their file.
    StoreThread::shut_down();
    log_message(QStringLiteral("[INFO] MAIN :: Quit"));
    SDL_Quit();
    curl_global_cleanup();
    avformat_network_deinit();
    return 0;
}
