#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// A package the fake service serves, with the digest of its bytes.
struct FakePackage {
    QString path;      // on the server, e.g. "/zeapps/files/ostrel.deb"
    QString url;       // https://127.0.0.1:port + path
    QByteArray bytes;  // what was published (the record's digest is of these)
    QString sha256;    // lower-case hexadecimal
};

// One release of a track and channel, with its package and release notes.
struct FakeRelease {
    QString track = QStringLiteral("3.5");
    QString channel = QStringLiteral("STABLE");
    QString version = QStringLiteral("3.5.3");
    QString file = QStringLiteral("ostrel-3.5.3.deb");
    QByteArray bytes = QByteArray(20000, 'p');
    int chunk_bytes = 0;        // > 0: throttled, chunk_bytes every delay_ms
    int delay_ms = 0;
    bool unknown_length = false;  // chunked, without a Content-Length
    bool with_digest = true;
    QByteArray notes;           // release notes; none when empty
    int notes_delay_ms = 0;
};

// The maker's update service under "/zeapps/" and a server's application list
// "/cgi-bin/zeapp", on an HTTPS FixtureServer (the IP leaf of TestCerts).
class FakeUpdateService
{
public:
    FakeUpdateService();
    explicit FakeUpdateService(const FixtureServer::Options& options);

    // The server starts with the object; true while it runs.
    bool start();
    FixtureServer& server() { return m_server; }
    QString url(const QString& path) const { return m_server.url(path); }
    QString base() const { return m_server.url(QStringLiteral("/zeapps/")); }
    // Makes this service the program's "apps_url" (settings store, then reload).
    void install_as_apps_url() const;
    // The process's TLS default trusts the test CA from now on.
    static void trust_test_ca();

    // "/zeapps/<first five hex digits of md5(product)>_<product>/"
    static QString product_folder(const QString& product);
    // The product name the client's own check uses (its display name without blanks).
    static QString client_product();

    enum class Listing { Html, S3 };
    void set_listing(const QString& product, const QStringList& tracks, Listing form = Listing::Html);
    void set_listing_reply(const QString& product, const FixtureReply& reply);
    void set_index(const QString& product, const QString& track, const QString& channel, const QByteArray& body);
    void set_index_reply(const QString& product, const QString& track, const QString& channel,
                         const FixtureReply& reply);
    void set_marker(const QString& product, const QString& track, const QByteArray& body);
    // Markdown notes at path; returns their address.
    QString set_notes(const QString& path, const QByteArray& markdown, int delay_ms = 0);

    // Serves bytes at path, chunk_bytes at a time every delay_ms when chunk_bytes > 0
    // (chunked, without a length, when unknown_length).
    FakePackage add_package(const QString& path, const QByteArray& bytes, int chunk_bytes = 0, int delay_ms = 0,
                            bool unknown_length = false);
    // The release's index, package and notes (under "/files/" and "/notes/").
    FakePackage publish(const QString& product, const FakeRelease& release);
    // Serves other bytes at a published package's path (altered after its record was made).
    void alter_package(const FakePackage& package, const QByteArray& served);

    static QJsonObject build(const QString& name, const QString& url, const QString& sha256,
                             const QString& arch = QStringLiteral("linux/64"), qint64 size = 0);
    static QJsonObject build(const FakePackage& package, const QString& arch = QStringLiteral("linux/64"));
    // The array form: a metadata entry (when version is not empty), then the builds.
    static QByteArray index(const QString& version, const QString& released_at, const QList<QJsonObject>& builds,
                            const QString& changelog_url = QString());

    // "/cgi-bin/zeapp": the reply of one stage, given only when the request's
    // token is the one the client key makes; a wrong token gets
    // {"zereturncode":3}. Unset stages answer {"zereturncode":0}.
    void set_apps_reply(const QString& stage, const QByteArray& body);
    void set_apps_raw_reply(const QString& stage, const FixtureReply& reply);
    static QString expected_token(const QString& app_id, const QString& app_version, const QString& stage);

    struct Shared;

private:
    FixtureServer m_server;
    std::shared_ptr<Shared> m_shared;
};
