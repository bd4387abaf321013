#include "support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace {
constexpr char kWindowShown[] = "[INFO] Main Window :: event filter :: Show";

QStringList lines_of(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

bool any_contains(const QStringList& lines, const char* text)
{
    for (const QString& l : lines) {
        if (l.contains(QLatin1String(text)))
            return true;
    }
    return false;
}
} // namespace

QString ProgramRun::built_program()
{
    return QStringLiteral(OSTREL_BINARY_DIR "/app/ostrel");
}

QStringList ProgramRun::read_log(const QString& home)
{
    QFile f(home + QStringLiteral("/.Ostrel/zelogfile.log"));
    return f.open(QIODevice::ReadOnly) ? lines_of(QString::fromUtf8(f.readAll())) : QStringList();
}

int ProgramRun::count(const QString& text) const
{
    int n = 0;
    for (const QString& l : log)
        n += l.contains(text) ? 1 : 0;
    return n;
}

ProgramRun ProgramRun::run(const QString& home, const QStringList& args)
{
    Options options;
    options.args = args;
    return run(home, options);
}

ProgramRun ProgramRun::run(const QString& home, const Options& options)
{
    ProgramRun r;
    r.home = home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    if (!options.platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), options.platform);
    env.remove(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"));
    if (options.edit_env)
        options.edit_env(env);
    p.setProcessEnvironment(env);
    p.setProgram(options.binary.isEmpty() ? built_program() : options.binary);
    p.setArguments(options.args);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        return r;
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < options.budget_ms && p.state() == QProcess::Running) {
        // The log file may be missing (a data folder that cannot be written).
        if (any_contains(read_log(home), kWindowShown) || err.contains(kWindowShown)) {
            r.opened = true;
            break;
        }
        p.waitForFinished(50);
        err += p.readAllStandardError();
    }
    if (r.opened && options.keep_until) {
        t.restart();
        while (t.elapsed() < options.budget_ms && p.state() == QProcess::Running) {
            if (options.keep_until(read_log(home))) {
                r.kept = true;
                break;
            }
            p.waitForFinished(50);
            err += p.readAllStandardError();
        }
    }
    // The program has no quit of its own without a user: end it as a session would.
    if (p.state() == QProcess::Running) {
        p.terminate();
        r.ended_on_term = p.waitForFinished(options.end_ms);
        if (!r.ended_on_term) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    err += p.readAllStandardError();
    r.exit_status = p.exitStatus();
    r.exit_code = p.exitCode();
    r.errors = lines_of(QString::fromUtf8(err));
    r.log = read_log(home);
    return r;
}
