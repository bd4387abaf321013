#include "app/CrashHandler.h"

#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

// There is no crash-reporting client on this platform: the handler is a
// separate program found beside the executable. It receives the database,
// the metrics folder, an empty upload address (reports are offered by the
// program itself, never uploaded by the handler) and the process to watch.
// Restartable: a handler that ends while the program runs is started again,
// a few times at most.

namespace {
constexpr int kMaxRestarts = 3;
constexpr int kStartTimeoutMs = 5000;
} // namespace

QString crash_handler_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/crashpad_handler");
}

QString crash_database_path()
{
    return Http_singleton::instance()->get_data_path() + QStringLiteral("/crash_reports");
}

void start_crash_handler()
{
    const QString database = crash_database_path();
    const QString metrics = database + QStringLiteral("/metrics");
    QDir().mkpath(database);
    QDir().mkpath(metrics);

    const QString handler = crash_handler_path();
    const QFileInfo info(handler);
    bool started = false;
    if (info.isFile() && info.isExecutable()) {
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(handler);
        process->setArguments({QStringLiteral("--database=") + database, QStringLiteral("--metrics-dir=") + metrics,
                               QStringLiteral("--url="),
                               QStringLiteral("--client-pid=") + QString::number(QCoreApplication::applicationPid())});
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start();
        started = process->waitForStarted(kStartTimeoutMs);
        if (started) {
            auto restarts = std::make_shared<int>(0);
            auto restart = QObject::connect(process, &QProcess::finished, process, [process, restarts] {
                if (*restarts >= kMaxRestarts)
                    return;
                ++*restarts;
                log_message(QStringLiteral("[WARN] MAIN :: crashpad stopped :: restart ") + QString::number(*restarts));
                process->start();
            });
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process,
                             [process, restart] {
                                 QObject::disconnect(restart);
                                 if (process->state() != QProcess::NotRunning) {
                                     process->kill();
                                     process->waitForFinished(1000);
                                 }
                             });
        } else {
            delete process;
        }
    }
    if (started)
        log_message(QStringLiteral("[INFO] MAIN :: crashpad started"));
    else
        log_message(QStringLiteral("[ERROR] MAIN :: failed to start crashpad :: handler introuvable :: ") + handler);
}
