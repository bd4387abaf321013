/*
 * Runs a program to its end, feeding it input and collecting its output and error text in one
 * stream. The input is written whole and its pipe closed, then output is read until end of file or
 * the deadline, and the child is reaped last. The parent closes its copies of the child's pipe
 * ends straight after the spawn, since an open write end here would keep the read from ever seeing
 * end of file.
 */
#include "support/Command.h"

#include <QDeadlineTimer>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

bool run_command(const QString& program, const QStringList& arguments, const QByteArray& input, QByteArray* output,
                 int timeout_ms)
{
    // Owns the argument bytes; argv holds bare pointers into them, so this must outlive the spawn.
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int in_pipe[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // stdin open; the dup2 copies do not inherit the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, storage.front().constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(in_pipe[1]);
        qWarning() << "cannot start" << program;
        return false;
    }
    // Small inputs only (keys, answers): written whole before reading.
    for (qsizetype done = 0; done < input.size();) {
        const ssize_t n = ::write(in_pipe[1], input.constData() + done, size_t(input.size() - done));
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += n;
    }
    ::close(in_pipe[1]);

    QByteArray text;
    // Starts after the input is written, so that time is not counted.
    QDeadlineTimer deadline(timeout_ms);
    bool timed_out = false;
    for (;;) {
        pollfd p{out_pipe[0], POLLIN, 0};
        // Waits at most a second a round: a silent program with 2500 ms left gets about 1000, 1000
        // and 500.
        const int ready = ::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
        if (ready > 0) {
            char chunk[4096];
            const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
            if (n <= 0)
                break;  // every writer has gone: the program ended
            text.append(chunk, qsizetype(n));
        } else if (deadline.hasExpired()) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(out_pipe[0]);
    int status = 0;
    // Also reaps a killed child, so no zombie remains.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Filled even after a timeout or a failing exit, but untouched when the program could not
    // start.
    if (output)
        *output = text;
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
