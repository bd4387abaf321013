#include "app/TerminationSignals.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void on_signal(int sig)
{
    // Only async-signal-safe work here: hand the signal to the event loop.
    const char byte = char(sig);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[0], &byte, 1);
}
} // namespace

void quit_on_termination_signals(QCoreApplication* app, std::function<void()> close_windows)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [close_windows = std::move(close_windows)] {
        char byte = 0;
        if (::read(g_pipe[1], &byte, 1) == 1)
            log_message(QStringLiteral("[INFO] MAIN :: signal %1 :: quit").arg(int(byte)));
        if (close_windows)
            close_windows();
        // Not quit(): a window that refuses its close event (a video view)
        // would cancel it.
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}
