#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AnalyseTools;
class BandwidthTransfer;

// One timed download of the server's 256 KB test file at a time, off the
// GUI thread; its result becomes a line of the analysis, written on the GUI
// thread. Destroyed mid-test, it leaves the transfer to end by itself
// (stopped at once) without waiting for it.
class TestBandwidth : public QObject
{
    Q_OBJECT
public:
    explicit TestBandwidth(AnalyseTools* owner = nullptr);
    ~TestBandwidth() override;

    void set_url(const QString& address) { url = address; }
    QString get_url() const { return url; }
    // Starts one test unless none is possible (no address) or one runs.
    void run();
    bool is_running() const { return running; }

    // "[INFO] Bandwidth Usage [ DATA ... / TIME ... / SPEED ... ]"; a value
    // of 0 leaves its part empty.
    static QString format_line(qint64 bytes, qint64 time_us, qint64 bytes_per_second);
    // Transfers whose threads still exist (also those left by a destroyed tester).
    static int live_transfers();

    static constexpr const char* kTestPath = "/lib/256k.bytes";
    static constexpr long kTimeoutS = 25;

signals:
    // A test ended: its line was written when ok.
    void finished(bool ok);

private:
    void on_result(bool ok, qint64 bytes, qint64 time_us, qint64 bytes_per_second);

    QString url;
    bool running = false;
    AnalyseTools* owner = nullptr;
    QPointer<BandwidthTransfer> transfer;
};
