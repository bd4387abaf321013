#pragma once

#include "support/FixtureServer.h"

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QString>

#include <memory>

// A camera's HTTP interface on a FixtureServer, the common part of the fake
// cameras (FakeAxisCamera, FakeHanwhaCamera, FakeHikCamera). Every request is
// checked against the camera's credentials (none, Basic, or Digest MD5 with
// qop "auth", per camera); a request that fails gets a 401 page with a fresh
// challenge, one that passes gets the camera's own answer. Every reply can be
// delayed, never sent, or replaced by a closed connection; stop() leaves the
// port refusing connections (start() again reopens the same port).
//
// Hostile after a good start: set_auth changes the method it asks for (a
// digest camera turning Basic-only), and with lock_after set it locks the
// account after that many failed logins (requests whose Authorization did not
// pass), answering 490 to everything until unlock().
class FakeCamera
{
public:
    enum class Auth { None, Basic, Digest };
    // Hold: each reply waits until release() lets it go (or the server stops).
    // Trickle: each reply's body comes one byte a second (its headers at once).
    enum class Mode { Normal, Delay, Hang, Close, Hold, Trickle };

    struct Options {
        Auth auth = Auth::None;
        QString user = QStringLiteral("admin");
        QString password = QStringLiteral("Zx9!pass");
        QString realm = QStringLiteral("fake camera");
        quint16 port = 0;            // 0: a free port
        int lock_after = 0;          // failed logins before the account locks; 0: never
        QString certificate_chain;   // both set: https
        QString private_key;
    };

    explicit FakeCamera(const Options& options);
    virtual ~FakeCamera();
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    bool start();
    void stop();
    FixtureServer& server() { return m_server; }

    // The driver's connection texts.
    QString protocol() const { return m_server.is_tls() ? QStringLiteral("https") : QStringLiteral("http"); }
    QString host() const { return m_server.host(); }
    QString port_text() const { return QString::number(m_server.port()); }
    const Options& options() const { return m_options; }

    void set_mode(Mode mode, int delay_ms = 0);
    // Lets n held replies go, the oldest first; a release may come before
    // the reply it lets go.
    void release(int n = 1);

    // Requests that passed the credential check, in arrival order.
    QList<RecordedRequest> commands() const;
    int command_count() const;
    bool wait_for_commands(int n, int timeout_ms = 10000) const;
    // Requests answered with 401.
    int refused_count() const;
    // Requests that carried credentials the camera refused.
    int failed_login_count() const;
    // Requests answered with 490 (account locked).
    int locked_count() const;
    bool is_locked() const;
    void unlock();
    void set_auth(Auth auth);
    // The account's password changes (for every check: HTTP and WS-Security).
    void set_password(const QString& password);
    // Forgets the nonces given so far, as a camera whose nonces expire
    // (without saying they are stale).
    void forget_nonces();
    // The nonces given so far expire, and a digest with one of them is
    // answered with a fresh challenge marked stale=true (no failed login).
    void expire_nonces();
    void clear();

    static QByteArray unauthorized_page();
    // The 490 answer of a camera that locked the account.
    static FixtureReply locked_reply();
    static FixtureReply not_found_page();

protected:
    // The camera's answer to a request that passed the check; runs on the
    // server thread. Subclasses must call stop() in their destructor.
    virtual FixtureReply answer(const RecordedRequest& request) = 0;

    mutable QMutex m_mutex;  // guards the subclasses' reply settings too

private:
    FixtureReply handle(const RecordedRequest& request);
    enum class Check { Passed, Failed, Stale };
    Check authorised(const RecordedRequest& request);
    FixtureReply challenge(bool stale = false);

    Options m_options;
    FixtureServer m_server;
    Mode m_mode = Mode::Normal;
    int m_delay_ms = 0;
    QList<RecordedRequest> m_commands;
    int m_refused = 0;
    int m_failed_logins = 0;
    int m_locked_replies = 0;
    bool m_locked = false;
    QSet<QByteArray> m_nonces;
    QSet<QByteArray> m_stale_nonces;
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>(0);
};
