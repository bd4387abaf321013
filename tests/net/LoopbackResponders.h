#pragma once

#include "support/FixtureServer.h"
#include "support/TestCerts.h"

#include <QString>
#include <QTest>

#include <memory>
#include <vector>

// TLS responders on several 127.0.0.x addresses sharing one port, so that a
// scan of a loopback /24 meets them among hosts that refuse the connection.
class LoopbackResponders
{
public:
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
        auto server = std::make_unique<FixtureServer>(options);
        server->route(QStringLiteral("*"), QStringLiteral("/"), reply, FixtureServer::Match::Prefix);
        if (!server->start())
            return false;
        m_port = server->port();
        m_servers.push_back(std::move(server));
        return true;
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
    quint16 m_port = 0; // 0 until the first responder picked a free one
    std::vector<std::unique_ptr<FixtureServer>> m_servers;
};
