#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QCoreApplication>
#include <QDir>

// Start-up is completed with the application object; until then the program
// only sets up its state and log and says so.
int main(int argc, char** argv)
{
    Http_singleton* hs = Http_singleton::instance();
    hs->set_log_level(1);
    hs->make_nonce(10);
    QDir home(QDir::homePath());
    const QString data = QStringLiteral(".") + hs->get_app_name();
    if (!home.cd(data))
        home.mkdir(data);
    qInstallMessageHandler(log_message_handler);
    QCoreApplication app(argc, argv);
    log_message(QStringLiteral("[ERROR] MAIN :: start :: the application window is not available in this build"));
    log_message(QStringLiteral("[INFO] MAIN :: Quit"));
    return 1;
}
