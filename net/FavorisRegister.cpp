/*
 * Registers a server as a favourite, either by questioning the server or directly from what the
 * caller knows. The questioned path starts at get_favorite_informations(); its reply leads either
 * straight to the name question or to a second request for the user key. Each reply handler fills
 * m_host and m_connection_url before ask_name(), since set_favorite() stores whatever these
 * members hold at that moment. reload_favoris() is emitted after a store, and finished() ends the
 * questioned path whether or not something was stored. Manual registration skips all of this and
 * writes at once.
 */
#include "net/FavorisRegister.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "net/NetworkAccessManager.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QString kApiPath = QStringLiteral("/cgi-bin/zeapictrl");

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] Favoris Register :: ") + text);
}

// An '&' in a value is escaped: key "a&b" with systemversion gives
// "key=a%26b&zectrl=systemversion". The domain field is left out entirely when it is empty.
QByteArray form_body(const QString& key, const char* command, const QString& vpn_domain)
{
    // Form-encoded, so that a value cannot add fields of its own.
    QByteArray body = QByteArrayLiteral("key=") + QUrl::toPercentEncoding(key) + QByteArrayLiteral("&zectrl=")
        + command;
    if (!vpn_domain.isEmpty())
        body += QByteArrayLiteral("&zevpndomain=") + QUrl::toPercentEncoding(vpn_domain);
    return body;
}

} // namespace

FavorisRegister::FavorisRegister() = default;

// The user key and label stay empty here. A non-empty login and password make the reply handler
// skip the user-key request, and set_favorite() then stores both.
FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString key, QString vpn_domain,
                                 QString login, QString password)
    : m_server_url(build_server_url(scheme, host, port))
    , m_key(std::move(key))
    , m_login(std::move(login))
    , m_password(std::move(password))
    , m_vpn_domain(std::move(vpn_domain))
{
}

// m_login and m_password stay empty, so set_favorite() stores m_user_login with an empty password.
// The label, when present, becomes the proposed name.
FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString key, QString vpn_domain,
                                 QString user_key, QString label, QString user_login)
    : m_server_url(build_server_url(scheme, host, port))
    , m_key(std::move(key))
    , m_vpn_domain(std::move(vpn_domain))
    , m_user_key(std::move(user_key))
    , m_label(std::move(label))
    , m_user_login(std::move(user_login))
{
}

FavorisRegister::~FavorisRegister() = default;

QString FavorisRegister::build_server_url(const QString& scheme, const QString& host, const QString& port)
{
    QString url = scheme + QStringLiteral("://") + host;
    if (port.isEmpty())
        return url;
    // Only a port the host text itself carries makes the given one redundant;
    // "192.168.1.80" with port 80 keeps ":80".
    const QUrl parsed(url, QUrl::StrictMode);
    // toInt() reports through this flag whether the port is a number. Text that isn't one never
    // counts as already present and is appended as given.
    bool number = false;
    const int wanted = port.toInt(&number);
    const bool host_has_it = parsed.isValid() && parsed.port() != -1 && number && parsed.port() == wanted
        && host.endsWith(QLatin1Char(':') + port);
    if (!host_has_it)
        url += QLatin1Char(':') + port;
    return url;
}

QString FavorisRegister::host_of(const QString& server_url)
{
    QString host = server_url;
    host.remove(QStringLiteral("http://"));
    host.remove(QStringLiteral("https://"));
    return host;
}

QByteArray FavorisRegister::system_version_body(const QString& key, const QString& vpn_domain)
{
    return form_body(key, "systemversion", vpn_domain);
}

QByteArray FavorisRegister::user_key_body(const QString& key, const QString& vpn_domain)
{
    return form_body(key, "getuserkey", vpn_domain);
}

// Handles one request at a time: replacing the manager also destroys a reply that still belongs to
// the old one. Callers must connect to the returned reply's finished() signal to get the answer.
QNetworkReply* FavorisRegister::post(const QByteArray& body)
{
    // A new manager for each request; a certificate the user accepted during
    // this run, a registered one or a maker-issued one passes.
    if (m_manager)
        m_manager->deleteLater();
    m_manager = new NetworkAccessManager(this);
    m_manager->set_ssl_accepted(true);
    QNetworkRequest request{QUrl(m_server_url + kApiPath)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The session key goes to this server only, and only its answer counts.
    NetworkAccessManager::refuse_redirects(request);
    return m_manager->post(request, body);
}

// Takes the text and schedules the reply for deletion, so a handler calls this once and works only
// with the returned string. A redirect is read as an empty answer, whatever its body holds.
QString FavorisRegister::read_reply(QNetworkReply* reply)
{
    // Whatever the error state: a failed request reads as an empty reply.
    QString text = reply ? QString::fromUtf8(reply->readAll()) : QString();
    if (NetworkAccessManager::is_redirect(reply)) {
        log_message(QStringLiteral("[WARN] Favoris Register :: redirection refusée vers ")
                    + NetworkAccessManager::redirect_target_for_log(reply));
        text.clear();
    }
    if (reply) {
        // Deletion is deferred because this runs inside the reply's own finished() signal. The
        // manager goes only if it is the reply's parent, so a newer manager created by another
        // post() survives.
        reply->deleteLater();
        if (m_manager && reply->parent() == m_manager.data()) {
            m_manager->deleteLater();
            m_manager = nullptr;
        }
    }
    return text;
}

void FavorisRegister::get_favorite_informations()
{
    log_line(QStringLiteral("Favoris informations"));
    // The address is logged, but the request body is not, because it carries the session key.
    log_line(QStringLiteral("url :: ") + log_url(m_server_url + kApiPath));
    const QByteArray body = system_version_body(m_key, m_vpn_domain);
    log_line(QStringLiteral("requête systemversion (paramètres masqués)"));
    QNetworkReply* reply = post(body);
    connect(reply, &QNetworkReply::finished, this, &FavorisRegister::get_favorite_informations_response);
}

// Finds its reply through sender(), so it works only as a slot called by the reply's signal.
void FavorisRegister::get_favorite_informations_response()
{
    const QString text = read_reply(qobject_cast<QNetworkReply*>(sender()));
    JSONparser parser;
    const QJsonObject reply = parser.get_json_object(text);
    const QString version = parser.get_json_value(reply, QStringLiteral("systemversion"));
    const QString os = parser.get_json_value(reply, QStringLiteral("systemos"));
    const QString vpn_domain_name = parser.get_json_value(reply, QStringLiteral("zevpndomainname"));
    const QString www_index = parser.get_json_value(reply, QStringLiteral("www-index"));
    log_line(QStringLiteral("Version + ") + version);
    log_line(QStringLiteral("OS + ") + os);

    // A known login and password settle the matter whatever the server answered. Next, a reply
    // naming both a VPN domain and an index page is proposed without a user key. Everything else
    // needs the second request.
    if (!m_login.isEmpty() && !m_password.isEmpty()) {
        log_line(QStringLiteral("register HUB with login / pwd"));
        propose_favorite();
    } else if (!vpn_domain_name.isEmpty() && !www_index.isEmpty()) {
        log_line(QStringLiteral("register empty HUB"));
        propose_favorite();
    } else {
        register_favorite(false);
    }
}

// The argument has no effect: repeats are counted in m_not_found_repeats, and a repeat sends the
// same request as the first one.
void FavorisRegister::register_favorite(bool)
{
    log_line(QStringLiteral("url + ") + log_url(m_server_url + kApiPath));
    const QByteArray body = user_key_body(m_key, m_vpn_domain);
    log_line(QStringLiteral("requête getuserkey (paramètres masqués)"));
    QNetworkReply* reply = post(body);
    connect(reply, &QNetworkReply::finished, this, &FavorisRegister::get_favorite_response);
}

// There are four outcomes, tested in this order: a user key with its login gives a link with the
// key, a server error marker gives the plain index page, a "not found" page is retried, and any
// other text ends the registration with nothing stored.
void FavorisRegister::get_favorite_response()
{
    const QString text = read_reply(qobject_cast<QNetworkReply*>(sender()));
    JSONparser parser;
    const QJsonObject reply = parser.get_json_object(text);
    const QString user_key = parser.get_json_value(reply, QStringLiteral("userkey"));
    // This replaces any login given to the constructor, even with an empty value. set_favorite()
    // stores it when no login and password pair is known.
    m_user_login = parser.get_json_value(reply, QStringLiteral("userlogin"));

    if (!user_key.isEmpty() && !m_user_login.isEmpty()) {
        log_line(QStringLiteral("clé utilisateur et identifiant reçus (masqués)"));
        // Only the server address is logged, since the connection address built next contains the
        // user key.
        log_line(QStringLiteral("_url_server +  ") + log_url(m_server_url));
        m_connection_url = m_server_url + QStringLiteral("/index.php?key=") + user_key;
        m_host = host_of(m_server_url);
        ask_name(m_host);
        return;
    }
    if (text.contains(QLatin1String("brivane_err"))) {
        log_line(QStringLiteral("_url_server +  ") + log_url(m_server_url));
        m_connection_url = m_server_url + QStringLiteral("/index.php");
        m_host = host_of(m_server_url);
        ask_name(m_host);
        return;
    }
    if (!text.contains(QLatin1String("404 - Not Found"))) {
        emit finished();
        return;
    }
    // A server that keeps answering with its "not found" page is asked a few
    // more times only, then the user is told.
    if (m_not_found_repeats < kMaxNotFoundRepeats) {
        // The counter goes 0, 1, 2, 3 and is not reset, so one object sends at most four user-key
        // requests: the first and three repeats. The next "not found" reply falls through to the
        // message.
        ++m_not_found_repeats;
        register_favorite(true);
        return;
    }
    log_message(QStringLiteral("[ERROR] Favoris Register :: getuserkey :: 404 - Not Found après %1 nouvelles tentatives, abandon")
                    .arg(kMaxNotFoundRepeats));
    Prompt::message(PromptQuestion::notice(
        QMessageBox::Warning, QStringLiteral("Nouvelle connexion."),
        QStringLiteral("Le favori n'a pas pu être enregistré : le serveur ne fournit pas la clé utilisateur."),
        QStringLiteral("Fermer")));
    emit finished();
}

// The label is preferred as the proposed name, with the host and port as fallback. A user key
// known beforehand goes straight into the connection address, so no request is needed.
void FavorisRegister::propose_favorite(const QString&, const QString&)
{
    log_line(QStringLiteral("server URL :: ") + log_url(m_server_url));
    m_host = host_of(m_server_url);
    const QString proposal = m_label.isEmpty() ? m_host : m_label;
    if (!m_user_key.isEmpty()) {
        log_line(QStringLiteral("_url_server +  ") + log_url(m_server_url));
        m_connection_url = m_server_url + QStringLiteral("/index.php?key=") + m_user_key;
    }
    ask_name(proposal);
}

// The name is passed by pointer: it goes in as the proposal and comes back as the user's text.
// m_host and m_connection_url must be set before this call.
void FavorisRegister::ask_name(const QString& proposal)
{
    QString name = proposal;
    // The question runs a nested event loop; this object may go meanwhile.
    QPointer<FavorisRegister> self(this);
    const bool accepted = Prompt::get_text(nullptr, QStringLiteral("Nouvelle connexion."),
                                           QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"), &name);
    if (!self)
        return;
    // Declining stores nothing, but finished() is still emitted, so whoever waits for the end is
    // told either way. After an accepted name it follows reload_favoris().
    if (accepted)
        set_favorite(name);
    emit finished();
}

// The inner block syncs and closes the settings before the signal goes out, so a listener that
// reloads at once reads the new favourite.
void FavorisRegister::set_favorite(const QString& name)
{
    {
        Settings settings;
        if (!m_login.isEmpty() && !m_password.isEmpty())
            settings.set_favoris(name, m_host, m_login, m_connection_url, m_password);
        else
            settings.set_favoris(name, m_host, m_user_login, m_connection_url, QString());
        settings.sync();
    }
    emit reload_favoris();
}

bool FavorisRegister::register_manual_favorite(const QString& name, const QString& login, const QString& url,
                                               const QString& url_suffix)
{
    const QString address = url.contains(QLatin1String("https://")) || url.contains(QLatin1String("http://"))
        ? url
        : QStringLiteral("https://") + url;
    {
        Settings settings;
        settings.set_favoris(name, url, login, address + url_suffix, QString());
        settings.sync();
    }
    emit reload_favoris();
    return true;
}
