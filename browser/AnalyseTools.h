#pragma once

#include <QObject>
#include <QString>

#include <memory>

class ProcessUsage;
class QTimer;
class TestBandwidth;

// The diagnostics of one tab: every 2 s the process's memory and CPU use,
// every 30 s the time to fetch the server's 256 KB test file, each as a
// line of an analysis file beside the program's log.
class AnalyseTools : public QObject
{
    Q_OBJECT
public:
    // proc_root: where the process and memory counters are read.
    explicit AnalyseTools(const QString& proc_root = QStringLiteral("/proc"));
    ~AnalyseTools() override;

    // Names the analysis file after name (dots removed), writes the system
    // information lines and returns the file's path.
    QString start_analyse(const QString& name);
    void set_bandwidth_url(const QString& address);
    void start_bandwidth_timer();
    void start_process_timer();
    // One time-stamped line to the analysis file; nothing before start_analyse.
    void write_line(const QString& text);
    QString get_log_path() const { return log_path; }

    ProcessUsage* get_process_usage() const { return process_usage.get(); }
    TestBandwidth* get_bandwidth_tester() const { return bandwidth_tester.get(); }

    static constexpr int kProcessPeriodMs = 2000;
    static constexpr int kBandwidthPeriodMs = 30000;
    // Past this size the file is emptied after the line that crossed it.
    static constexpr qint64 kMaxFileBytes = 15000000;

public slots:
    void process_timer_finished();
    void bandwidth_timer_finished();

private:
    std::unique_ptr<ProcessUsage> process_usage;
    std::unique_ptr<TestBandwidth> bandwidth_tester;
    QTimer* process_timer = nullptr;
    QTimer* bandwidth_timer = nullptr;
    QString log_path;
};
