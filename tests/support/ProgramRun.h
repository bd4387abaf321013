#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

// Runs the built program with a home folder of its own, waits until its
// first window shows (or the program ends), lets it go on while keep_until
// says so, then sends it SIGTERM and reads what it left: the log file, its
// standard error and how it ended.
struct ProgramRun {
    struct Options {
        QStringList args;
        QString binary;                    // empty: the program of this build
        QString platform = QStringLiteral("offscreen");
        std::function<void(QProcessEnvironment&)> edit_env;
        // Called with the log's lines after the window shows; true ends the wait.
        std::function<bool(const QStringList& log)> keep_until;
        int budget_ms = 30000;             // for the window, then for keep_until
        int end_ms = 10000;                // from SIGTERM to the end of the process
    };

    QString home;
    QStringList log;      // the lines of <home>/.Ostrel/zelogfile.log
    QStringList errors;   // the lines of standard error
    bool opened = false;  // the first window showed
    bool kept = false;    // keep_until said true
    bool ended_on_term = false;  // ended within end_ms of SIGTERM
    QProcess::ExitStatus exit_status = QProcess::CrashExit;
    int exit_code = -1;

    static ProgramRun run(const QString& home, const Options& options);
    static ProgramRun run(const QString& home, const QStringList& args = {});

    static QString built_program();
    static QStringList read_log(const QString& home);
    int count(const QString& text) const;  // log lines holding text
};
