#include "net/Scan.h"

#include "app/Log.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

std::atomic<quint16> Scan::s_probe_port{443};

namespace {

QString dotted(quint32 host)
{
    return QHostAddress(host).toString();
}

} // namespace

void Scan::set_probe_port(quint16 port)
{
    s_probe_port.store(port);
}

quint16 Scan::probe_port()
{
    return s_probe_port.load();
}

Scan::Range Scan::computeRange(const QString& address, int prefix, bool routed)
{
    Range range;
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return range;

    const quint32 a = parsed.toIPv4Address();
    const quint32 base24 = a & 0xFFFFFF00u;

    // -1 (unknown mask) reads as a large unsigned value.
    unsigned int bits = static_cast<unsigned int>(prefix);
    if (bits > 32) {
        range.mode = UnknownPrefix;
        bits = 24;
    } else if (bits == 32) {
        range.mode = ExpandedToSlash24;
        bits = 24;
    }

    quint64 first = 0;
    quint64 last = 0;
    if (bits == 0) {
        first = 1;
        last = 0xFFFFFFFEu;
    } else {
        const quint32 mask = 0xFFFFFFFFu << (32 - bits);
        const quint32 network = a & mask;
        const quint32 broadcast = network | ~mask;
        if (bits <= 30) {
            first = quint64(network) + 1;
            last = quint64(broadcast) - 1;
        } else {
            first = network;
            last = broadcast;
        }
    }

    quint64 count = last - first + 1;
    if (count > quint64(hostCap(routed))) {
        range.mode = ReducedToSlash24;
        first = quint64(base24) + 1;
        last = quint64(base24) + 254;
        count = 254;
    }

    range.valid = true;
    range.first = quint32(first);
    range.last = quint32(last);
    range.count = int(count);
    range.prefix = int(bits);
    return range;
}

Scan::Scan(const QString& address, int prefix, bool routed, QObject* parent)
    : QObject(parent)
    , m_routed(routed)
    , m_connect_timeout_ms(routed ? 1500 : 400)
    , m_reply_timeout_ms(routed ? 8000 : 3000)
    , m_port(probe_port())
{
    qRegisterMetaType<Scan::RangeMode>("Scan::RangeMode");
    m_running = true;
    m_cancelled = false;
    m_finished = 0;
    m_host_count = 0;
    m_mode = ExactSubnet;
    m_last_host = 0;
    m_next_host = 1;

    const Range range = computeRange(address, prefix, routed);
    if (!range.valid) {
        QMetaObject::invokeMethod(this, [this] { endRun(); }, Qt::QueuedConnection);
        return;
    }

    m_mode = range.mode;
    m_last_host = range.last;
    m_next_host = range.first;
    m_host_count = range.count;

    log_message(QStringLiteral("Scanner :: parsed + ") + dotted(range.first) + QStringLiteral(" -> ")
                + dotted(range.last) + QStringLiteral(" (/") + QString::number(range.prefix)
                + (m_mode == ExactSubnet ? QStringLiteral(")") : QStringLiteral(", plage ajustée)")));

    // Both run on later turns of the event loop, and are dropped with the object.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_cancelled) // stopped before its first turn: finish was the last word
                emit scanRange(m_host_count, m_mode);
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this] { launch(); }, Qt::QueuedConnection);
}

Scan::~Scan()
{
    // Sockets and timers are children and go with the object; only the
    // records are ours, and no handler may reach them any more.
    for (HostProbe* probe : std::as_const(m_active)) {
        probe->socket->disconnect(this);
        probe->timer->disconnect(this);
        delete probe;
    }
    m_active.clear();
}

void Scan::launch()
{
    if (m_cancelled)
        return;
    int free = kMaxActiveProbes - int(m_active.size());
    while (free > 0) {
        if (m_next_host > m_last_host)
            break;
        startProbe(quint32(m_next_host));
        ++m_next_host;
        --free;
    }
    if (m_active.isEmpty() && m_next_host > m_last_host)
        endRun();
}

void Scan::startProbe(quint32 host)
{
    auto* probe = new HostProbe;
    probe->ip = dotted(host);

    probe->timer = new QTimer(this);
    probe->timer->setSingleShot(true);
    connect(probe->timer, &QTimer::timeout, this, [this, probe] { endProbe(probe); });

    auto* socket = new QSslSocket(this);
    probe->socket = socket;
    // A host that streams is read no faster than the probe looks at it.
    socket->setReadBufferSize(kProbeReadBuffer);
    // A LAN host is reached directly, never through a proxy set for browsing.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QSslSocket::encrypted, this, [this, probe] { sendRequest(probe); });
    // A receiver of emit_ip may stop the run: after readReply the record is
    // only looked up, never read. Found, or not a platform server: the
    // probe ends.
    connect(socket, &QSslSocket::readyRead, this, [this, probe] {
        if (readReply(probe))
            endProbe(probe);
    });
    connect(socket, &QSslSocket::readChannelFinished, this, [this, probe] {
        readReply(probe);
        endProbe(probe);
    });
    connect(socket, &QSslSocket::sslErrors, this,
            [socket](const QList<QSslError>& errors) { socket->ignoreSslErrors(errors); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, probe](QAbstractSocket::SocketError) {
        readReply(probe);
        endProbe(probe);
    });

    // The host is judged by its reply only; it is a candidate that the
    // connection page checks for real before anything else is sent to it.
    QSslConfiguration config = socket->sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::SecureProtocols);
    socket->setSslConfiguration(config);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->ignoreSslErrors();

    m_active.insert(probe);
    probe->timer->start(m_connect_timeout_ms);
    // May end the probe before it returns (an at once refused connection):
    // the record must not be touched afterwards.
    socket->connectToHostEncrypted(probe->ip, m_port, QIODevice::ReadWrite,
                                   QAbstractSocket::AnyIPProtocol);
}

void Scan::sendRequest(HostProbe* probe)
{
    if (!m_active.contains(probe))
        return;
    probe->timer->start(m_reply_timeout_ms);

    static const QByteArray body = QByteArrayLiteral("zectrl=apicheck");
    QByteArray request;
    request += QByteArrayLiteral("POST /bin/zeservercheck.php HTTP/1.0\r\n");
    request += QByteArrayLiteral("Host: ") + probe->ip.toUtf8() + QByteArrayLiteral("\r\n");
    request += QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded\r\n");
    request += QByteArrayLiteral("Content-Length: ") + QByteArray::number(body.size())
        + QByteArrayLiteral("\r\n");
    request += QByteArrayLiteral("\r\n");
    request += body;

    probe->socket->write(request);
    if (probe->socket->state() == QAbstractSocket::ConnectedState)
        probe->socket->flush();
}

bool Scan::readReply(HostProbe* probe)
{
    if (!m_active.contains(probe))
        return false;
    QSslSocket* socket = probe->socket;
    if (!socket->isOpen())
        return probe->found;
    if (probe->found || probe->status_read) {
        // Past the status line nothing is kept.
        socket->skip(socket->bytesAvailable());
        return probe->found;
    }
    // Only the new bytes are looked at for the CR LF (its CR may be the last
    // byte kept before), and never more than the longest status line.
    const qsizetype kept = probe->received.size();
    probe->received += socket->read(kMaxStatusLine + 2 - kept);
    const qsizetype end = probe->received.indexOf("\r\n", std::max<qsizetype>(0, kept - 1));
    if (end < 0 || end > kMaxStatusLine) {
        if (probe->received.size() < kMaxStatusLine + 2)
            return false;
        log_message(QStringLiteral("Scanner :: ") + probe->ip
                    + QStringLiteral(" :: ligne d'état de plus de %1 octets, pas un serveur de la plateforme")
                          .arg(kMaxStatusLine));
        return true;
    }
    probe->status_read = true;
    socket->skip(socket->bytesAvailable());
    if (!probe->received.left(end).contains(" 200"))
        return false;
    probe->found = true;
    log_message(QStringLiteral("Connect ssl:: emit isConnected ") + probe->ip);
    emit emit_ip(probe->ip, QString::number(m_port));
    return true;
}

void Scan::tearDown(HostProbe* probe)
{
    probe->timer->stop();
    probe->timer->disconnect(this);
    probe->timer->deleteLater();
    probe->socket->disconnect(this);
    probe->socket->abort();
    probe->socket->deleteLater();
}

void Scan::endProbe(HostProbe* probe)
{
    const auto it = m_active.constFind(probe);
    if (it == m_active.cend())
        return; // each probe ends once
    m_active.erase(it);
    tearDown(probe);
    ++m_finished;
    const QString ip = probe->ip;
    delete probe;
    emit progress(m_finished, m_host_count, ip);
    QMetaObject::invokeMethod(this, [this] { launch(); }, Qt::QueuedConnection);
}

void Scan::stop()
{
    m_cancelled = true;
    const QSet<HostProbe*> probes = std::exchange(m_active, {});
    for (HostProbe* probe : probes) {
        tearDown(probe);
        delete probe;
    }
    endRun();
}

void Scan::endRun()
{
    if (!m_running)
        return;
    m_running = false;
    emit finish();
}
