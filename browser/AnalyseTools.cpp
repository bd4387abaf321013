/*
 * Binds two repeating timers to a process sampler and a bandwidth tester and offers one writer for
 * the lines of the analysis file. start_analyse has to come first: it sets the path without which
 * write_line drops its text. Each timer is made at its first start and reused afterwards, and its
 * slot only passes the tick on to the helper.
 */
#include "browser/AnalyseTools.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/ProcessUsage.h"
#include "browser/TestBandwidth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>

AnalyseTools::AnalyseTools(const QString& proc_root)
    : process_usage(std::make_unique<ProcessUsage>(this, proc_root)),
      bandwidth_tester(std::make_unique<TestBandwidth>(this))
{
}

AnalyseTools::~AnalyseTools()
{
    // Both helpers were given this object's pointer, so they go while it is still whole. The
    // timers are its children and are deleted later by QObject, so stopping them is enough here.
    process_usage.reset();
    if (process_timer)
        process_timer->stop();
    // The tester leaves a running transfer to end by itself.
    bandwidth_tester.reset();
    if (bandwidth_timer)
        bandwidth_timer->stop();
    write_line(QStringLiteral("[INFO] Analyse tools :: stop"));
}

QString AnalyseTools::start_analyse(const QString& name)
{
    QString file_name = name;
    // "tab.1.2" becomes "tab12", and with the suffix added below "tab12.log".
    file_name.remove(QLatin1Char('.'));
    Http_singleton* hs = Http_singleton::instance();
    const QString kiosk = hs->get_kiosk_folder();
    if (!kiosk.isEmpty())
        log_path = kiosk + QLatin1Char('/') + file_name + QStringLiteral(".log");
    else
        log_path = QDir::homePath() + QStringLiteral("/.") + hs->get_app_name() + QLatin1Char('/') + file_name
            + QStringLiteral(".log");

    // Works only because log_path was set just above.
    write_line(QStringLiteral("[INFO] Analyse tools :: START "));
    write_line(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    write_line(QStringLiteral("[INFO] Analyse tools :: product        ") + QSysInfo::prettyProductName());
    write_line(QStringLiteral("[INFO] Analyse tools :: arch           ") + QSysInfo::currentCpuArchitecture());
    write_line(QStringLiteral("[INFO] Analyse tools :: kernel         ") + QSysInfo::kernelType());
    write_line(QStringLiteral("[INFO] Analyse tools :: kernel version ") + QSysInfo::kernelVersion());
    write_line(QStringLiteral("[INFO] Analyse tools :: abi            ") + QSysInfo::buildAbi());
    write_line(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    return log_path;
}

void AnalyseTools::set_bandwidth_url(const QString& address)
{
    if (!bandwidth_tester) {
        write_line(QStringLiteral("[WARN] Analyse tools :: set bandwidth url :: object null"));
        return;
    }
    write_line(QStringLiteral("[INFO] Analyse tools :: BANDWITH TEST ON URL ") + address);
    bandwidth_tester->set_url(address);
}

void AnalyseTools::start_bandwidth_timer()
{
    // A second call makes no second timer or connection, which would run each test twice; it only
    // restarts the period. The first test comes a full period after the start.
    if (!bandwidth_timer) {
        bandwidth_timer = new QTimer(this);
        connect(bandwidth_timer, &QTimer::timeout, this, &AnalyseTools::bandwidth_timer_finished);
    }
    bandwidth_timer->start(kBandwidthPeriodMs);
}

void AnalyseTools::start_process_timer()
{
    if (!process_timer) {
        process_timer = new QTimer(this);
        connect(process_timer, &QTimer::timeout, this, &AnalyseTools::process_timer_finished);
    }
    process_timer->start(kProcessPeriodMs);
}

void AnalyseTools::process_timer_finished()
{
    if (process_usage)
        process_usage->sample();
}

void AnalyseTools::bandwidth_timer_finished()
{
    if (bandwidth_tester)
        bandwidth_tester->run();
}

void AnalyseTools::write_line(const QString& text)
{
    if (log_path.isEmpty())
        return;
    // The text goes in through an arg call of its own, so a "%1" or "%20" inside it stays as it
    // is.
    const QString line = QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(
                             QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")))
        + QStringLiteral("{ analyse } %1").arg(text);
    std::fprintf(stderr, "Debug: %s\n", line.toLocal8Bit().constData());

    // Opened for this line alone and closed when file leaves scope. If that fails, the line has
    // still gone to stderr.
    QFile file(log_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log_message(QStringLiteral("[WARN] Analyse tools :: failed to create output file :: ") + log_path);
        return;
    }
    file.write(line.toUtf8());
    file.write("\n");
    file.flush();
    // No rotation: the file starts again once it is too big.
    if (file.size() > kMaxFileBytes)
        file.resize(0);
}
