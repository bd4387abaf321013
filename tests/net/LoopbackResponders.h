#pragma once

#include "support/FixtureServer.h"
#include "support/TestCerts.h"

#include <QString>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

// TLS responders on several 127.0.0.x addresses sharing one port, so that a
// scan of a loopback /24 meets them among hosts that refuse the connection.
// The port is also held, unlistened, on the addresses other tests' fixture
// servers use, so that none of them answers the scan there.
class LoopbackResponders
{
public:
    LoopbackResponders() = default;
    LoopbackResponders(const LoopbackResponders&) = delete;
    LoopbackResponders& operator=(const LoopbackResponders&) = delete;
    ~LoopbackResponders()
    {
        for (const Held& h : m_held)
            ::close(h.fd);
    }

    // Adds a responder answering every request with reply; false when the
    // address cannot be bound on the shared port.
    bool add(const QString& address, const FixtureReply& reply, bool tls = true)
    {
        const TestCert& cert = TestCerts::instance().self_signed();
        if (!cert.is_valid())
            return false;
        FixtureServer::Options options = tls ? FixtureServer::Options::https(cert.chain_path, cert.key_path)
                                             : FixtureServer::Options();
        options.address = QHostAddress(address);
        options.port = m_port;
        release(address);  // a held address becomes a responder's
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto server = std::make_unique<FixtureServer>(options);
            server->route(QStringLiteral("*"), QStringLiteral("/"), reply, FixtureServer::Match::Prefix);
            if (!server->start())
                return false;
            if (m_port == 0 && !hold_port(server->port(), address))
                continue;  // taken on a shared address: another free port
            m_port = server->port();
            m_servers.push_back(std::move(server));
            return true;
        }
        return false;
    }

    quint16 port() const { return m_port; }
    FixtureServer& at(size_t i) { return *m_servers.at(i); }
    size_t size() const { return m_servers.size(); }

    int requestCount() const
    {
        int n = 0;
        for (const auto& s : m_servers)
            n += s->request_count();
        return n;
    }

    // A raw reply: the bytes go out verbatim, then the connection closes.
    static FixtureReply raw(const QByteArray& bytes)
    {
        FixtureReply r;
        r.raw = true;
        r.body = bytes;
        r.framing = FixtureReply::Framing::Close;
        r.close_after = true;
        return r;
    }

    // A raw reply sent in two writes, the second after a pause.
    static FixtureReply rawInTwo(const QByteArray& first, const QByteArray& second, int pauseMs)
    {
        FixtureReply r = raw(first);
        r.chunks = {FixtureChunk{second, pauseMs}};
        return r;
    }

private:
    // Binds the port without listening (and without SO_REUSEADDR, so that no
    // other socket can bind it there): connections are refused as from a
    // host without server.
    bool hold_port(quint16 port, const QString& responder)
    {
        for (const QString& address : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}) {
            if (address == responder)
                continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                if (fd >= 0)
                    ::close(fd);
                for (const Held& h : m_held)
                    ::close(h.fd);
                m_held.clear();
                return false;
            }
            m_held.push_back({address, fd});
        }
        return true;
    }

    void release(const QString& address)
    {
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            if (it->address == address) {
                ::close(it->fd);
                m_held.erase(it);
                return;
            }
        }
    }

    struct Held {
        QString address;
        int fd;
    };
    std::vector<Held> m_held;
    quint16 m_port = 0; // 0 until the first responder picked a free one
    std::vector<std::unique_ptr<FixtureServer>> m_servers;
};
