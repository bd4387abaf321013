#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

class QSslSocket;
class QTimer;

// One host being probed; owned by its Scan, deleted when the probe ends.
struct HostProbe
{
    QSslSocket* socket = nullptr; // child of the Scan
    QTimer* timer = nullptr;      // child of the Scan
    QString ip;
    QByteArray received;       // the status line as far as it came, at most Scan::kMaxStatusLine + CR LF
    bool status_read = false;  // its CR LF came: what follows is not looked at
    bool found = false;
};

// Finds servers in an IPv4 range: a TLS connection to every host, one fixed
// check request, and a report for each host whose status line holds " 200".
// Lives on the GUI thread, driven by its sockets and timers; one run per object.
class Scan : public QObject
{
    Q_OBJECT
public:
    enum RangeMode {
        ExactSubnet = 0,
        ReducedToSlash24 = 1,
        ExpandedToSlash24 = 2,
        UnknownPrefix = 3,
    };
    Q_ENUM(RangeMode)

    // The hosts a run covers; computed without touching the network.
    struct Range
    {
        bool valid = false;
        quint32 first = 0;
        quint32 last = 0;
        int count = 0;
        int prefix = 0; // as logged: 24 once a /32 or an unknown mask was replaced
        RangeMode mode = ExactSubnet;
    };

    static constexpr int kMaxActiveProbes = 24;
    // The longest status line a probe waits for ("HTTP/1.1 200 OK" and the
    // like); a host that sends more without CR LF is not a platform server.
    static constexpr int kMaxStatusLine = 256;
    // What a probe's socket buffers between two reads.
    static constexpr qint64 kProbeReadBuffer = 16 * 1024;

    // Computes the range at once; the first probe starts on a later turn of
    // the event loop. prefix -1 means the mask is unknown.
    Scan(const QString& address, int prefix, bool routed, QObject* parent = nullptr);
    ~Scan() override;

    // Cancels the run; safe at any time, also after the end.
    void stop();

    static Range computeRange(const QString& address, int prefix, bool routed);
    static int hostCap(bool routed) { return routed ? 254 : 1024; }

    // The TCP port probed (443; tests move it above 1024).
    static void set_probe_port(quint16 port);
    static quint16 probe_port();

    int active_probe_count() const { return int(m_active.size()); }

signals:
    void emit_ip(QString ip, QString port);
    void progress(int current, int total, QString ip);
    void scanRange(int hostCount, Scan::RangeMode mode);
    void finish();

private:
    void launch();
    void startProbe(quint32 host);
    void sendRequest(HostProbe* probe);
    // True once the probe has nothing more to wait for: the host was found,
    // or its status line passed kMaxStatusLine without ending.
    bool readReply(HostProbe* probe);
    void endProbe(HostProbe* probe);
    void tearDown(HostProbe* probe);
    void endRun();

    quint32 m_last_host = 0;
    quint64 m_next_host = 1;
    int m_finished = 0;
    int m_host_count = 0;
    bool m_routed = false;
    int m_connect_timeout_ms = 400;
    int m_reply_timeout_ms = 3000;
    RangeMode m_mode = ExactSubnet;
    bool m_running = false;
    bool m_cancelled = false;
    quint16 m_port = 443;
    QSet<HostProbe*> m_active;

    static std::atomic<quint16> s_probe_port;
};
