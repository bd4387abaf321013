#include "support/FakeUpdateService.h"

#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "support/TestCerts.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <QSslConfiguration>
#include <QUrlQuery>

struct FakeUpdateService::Shared {
    QMutex mutex;
    QMap<QString, FixtureReply> apps;  // by stage
};

namespace {

FixtureServer::Options https_options()
{
    const TestCert& cert = TestCerts::instance().ip_leaf();
    return FixtureServer::Options::https(cert.chain_path, cert.key_path);
}

QString sha256_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

FixtureReply package_reply(const QByteArray& bytes, int chunk_bytes, int delay_ms, bool unknown_length)
{
    if (chunk_bytes <= 0 && !unknown_length)
        return FixtureReply::text(bytes, 200, "application/octet-stream");
    const qsizetype step = chunk_bytes > 0 ? chunk_bytes : bytes.size();
    QList<FixtureChunk> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        chunks.append({bytes.mid(at, step), delay_ms});
    return FixtureReply::streamed(chunks, unknown_length ? FixtureReply::Framing::Chunked
                                                         : FixtureReply::Framing::ContentLength);
}

} // namespace

FakeUpdateService::FakeUpdateService() : FakeUpdateService(https_options()) {}

FakeUpdateService::FakeUpdateService(const FixtureServer::Options& options)
    : m_server(options), m_shared(std::make_shared<Shared>())
{
    // Running from the start, so that every address handed out carries the port.
    m_server.start();
    std::shared_ptr<Shared> shared = m_shared;
    m_server.route_handler(QStringLiteral("POST"), QStringLiteral("/cgi-bin/zeapp"), [shared](const RecordedRequest& r) {
        const QUrlQuery form(QString::fromUtf8(r.body));
        const QString stage = form.queryItemValue(QStringLiteral("app_stage"));
        const QString token = expected_token(form.queryItemValue(QStringLiteral("app_id")),
                                             form.queryItemValue(QStringLiteral("app_version")), stage);
        if (form.queryItemValue(QStringLiteral("token")) != token || r.query.queryItemValue(QStringLiteral("token")) != token)
            return FixtureReply::json(R"({"zereturncode":3})");
        QMutexLocker lock(&shared->mutex);
        return shared->apps.value(stage, FixtureReply::json(R"({"zereturncode":0})"));
    });
}

bool FakeUpdateService::start()
{
    return m_server.is_running() || m_server.start();
}

void FakeUpdateService::install_as_apps_url() const
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::AppsUrl), base());
    store.sync();
    secret_reload();
}

void FakeUpdateService::trust_test_ca()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({TestCerts::instance().ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(tls);
}

QString FakeUpdateService::product_folder(const QString& product)
{
    const QString prefix =
        QString::fromLatin1(QCryptographicHash::hash(product.toUtf8(), QCryptographicHash::Md5).toHex().left(5));
    return QStringLiteral("/zeapps/") + prefix + QLatin1Char('_') + product + QLatin1Char('/');
}

QString FakeUpdateService::client_product()
{
    return Http_singleton::instance()->get_display_name().remove(QLatin1Char(' '));
}

void FakeUpdateService::set_listing(const QString& product, const QStringList& tracks, Listing form)
{
    QByteArray body;
    if (form == Listing::Html) {
        body = "<html><head><title>Index</title></head><body><pre><a href=\"../\">../</a>\n";
        for (const QString& t : tracks)
            body += "<a href=\"" + t.toUtf8() + "/\">" + t.toUtf8() + "/</a>   20-Nov-2026 08:52    -\n";
        body += "<a href=\"notes.txt\">notes.txt</a>\n</pre></body></html>";
        set_listing_reply(product, FixtureReply::text(body, 200, "text/html"));
    } else {
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>zeapps</Name>";
        for (const QString& t : tracks)
            body += "<CommonPrefixes><Prefix>x/</Prefix></CommonPrefixes><Contents><Key>" + t.toUtf8()
                + "/</Key><Size>0</Size></Contents>";
        body += "</ListBucketResult>";
        set_listing_reply(product, FixtureReply::text(body, 200, "application/xml"));
    }
}

void FakeUpdateService::set_listing_reply(const QString& product, const FixtureReply& reply)
{
    m_server.route(QStringLiteral("GET"), product_folder(product), reply);
}

void FakeUpdateService::set_index(const QString& product, const QString& track, const QString& channel,
                                  const QByteArray& body)
{
    set_index_reply(product, track, channel, FixtureReply::json(body));
}

void FakeUpdateService::set_index_reply(const QString& product, const QString& track, const QString& channel,
                                        const FixtureReply& reply)
{
    m_server.route(QStringLiteral("GET"), product_folder(product) + track + QLatin1Char('/') + channel + QStringLiteral("/index.json"),
                   reply);
}

void FakeUpdateService::set_marker(const QString& product, const QString& track, const QByteArray& body)
{
    m_server.route(QStringLiteral("GET"), product_folder(product) + track + QStringLiteral("/upgrade.json"),
                   FixtureReply::json(body));
}

QString FakeUpdateService::set_notes(const QString& path, const QByteArray& markdown, int delay_ms)
{
    FixtureReply reply = FixtureReply::text(markdown, 200, "text/markdown; charset=utf-8");
    reply.delay_ms = delay_ms;
    m_server.route(QStringLiteral("GET"), path, reply);
    return url(path);
}

FakePackage FakeUpdateService::add_package(const QString& path, const QByteArray& bytes, int chunk_bytes, int delay_ms,
                                           bool unknown_length)
{
    m_server.route(QStringLiteral("GET"), path, package_reply(bytes, chunk_bytes, delay_ms, unknown_length));
    return FakePackage{path, url(path), bytes, sha256_of(bytes)};
}

void FakeUpdateService::alter_package(const FakePackage& package, const QByteArray& served)
{
    m_server.route(QStringLiteral("GET"), package.path, package_reply(served, 0, 0, false));
}

FakePackage FakeUpdateService::publish(const QString& product, const FakeRelease& release)
{
    const FakePackage package = add_package(QStringLiteral("/files/") + release.file, release.bytes, release.chunk_bytes,
                                            release.delay_ms, release.unknown_length);
    QString notes;
    if (!release.notes.isEmpty())
        notes = set_notes(QStringLiteral("/notes/") + release.version + QStringLiteral(".md"), release.notes,
                          release.notes_delay_ms);
    const QString name = release.file;
    set_index(product, release.track, release.channel,
              index(release.version, QString(),
                    {build(name, package.url, release.with_digest ? package.sha256 : QString(), QStringLiteral("linux/64"),
                           release.bytes.size())},
                    notes));
    return package;
}

QJsonObject FakeUpdateService::build(const QString& name, const QString& url, const QString& sha256,
                                     const QString& arch, qint64 size)
{
    QJsonObject o{{QStringLiteral("name"), name}, {QStringLiteral("url"), url}, {QStringLiteral("arch"), arch},
                  {QStringLiteral("size"), double(size)}, {QStringLiteral("id"), name}};
    if (!sha256.isNull())
        o.insert(QStringLiteral("sha256"), sha256);
    return o;
}

QJsonObject FakeUpdateService::build(const FakePackage& package, const QString& arch)
{
    const QString name = package.path.section(QLatin1Char('/'), -1);
    return build(name, package.url, package.sha256, arch, package.bytes.size());
}

QByteArray FakeUpdateService::index(const QString& version, const QString& released_at,
                                    const QList<QJsonObject>& builds, const QString& changelog_url)
{
    QJsonArray items;
    if (!version.isEmpty()) {
        QJsonObject meta{{QStringLiteral("type"), QStringLiteral("metadata")}, {QStringLiteral("version"), version}};
        if (!released_at.isEmpty())
            meta.insert(QStringLiteral("released_at"), released_at);
        if (!changelog_url.isEmpty())
            meta.insert(QStringLiteral("changelog_url"), changelog_url);
        items.append(meta);
    }
    for (const QJsonObject& b : builds)
        items.append(b);
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

void FakeUpdateService::set_apps_reply(const QString& stage, const QByteArray& body)
{
    set_apps_raw_reply(stage, FixtureReply::json(body));
}

void FakeUpdateService::set_apps_raw_reply(const QString& stage, const FixtureReply& reply)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->apps.insert(stage, reply);
}

QString FakeUpdateService::expected_token(const QString& app_id, const QString& app_version, const QString& stage)
{
    const QByteArray text = (secret_value(Secret::ClientKey) + app_id + app_version + stage).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}
