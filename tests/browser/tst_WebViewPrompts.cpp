#include "WebFixture.h"

#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "support/FixtureServer.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QWebEngineProfile>

#include <csignal>
#include <memory>
#include <vector>

using namespace web_fixture;

// What the web engine asks the user through a view: certificate errors
// (per server, remembered by fingerprint for the view's life, one prompt
// for errors that arrive together), site and proxy passwords, permissions
// for a page's features and link schemes, and a renderer that went away.
// Real pages on loopback servers; the user is a ScriptedPrompt.
class tst_WebViewPrompts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void certificateModes_data();
    void certificateModes();
    void certificateDetails();
    void blockedPage_data();
    void blockedPage();
    void certificatePrompt_data();
    void certificatePrompt();
    void twoFramesOnePrompt();
    void knownFingerprintPassesSilently();
    void rotatedCertificateGetsDangerAndRefusalForgets();
    void viewGoneWhileAsking();

    void siteAuthentication_data();
    void siteAuthentication();
    void proxyAuthentication_data();
    void proxyAuthentication();

    void featureQuestions_data();
    void featureQuestions();
    void featurePermission_data();
    void featurePermission();
    void unknownFeatureDeniedUnasked();
    void protocolHandler_data();
    void protocolHandler();
    void rendererTerminated_data();
    void rendererTerminated();

private:
    FixtureServer server;
};

namespace {

// A view outside any window, with a page of its own on a profile of its
// own; fresh_page() puts a new page on a new profile in the same view (the
// engine then has no memory of the user's earlier answers, the view has).
class LoneView
{
public:
    LoneView()
    {
        view = std::make_unique<WebView>(false, QString(), nullptr, false);
        view->resize(640, 480);
        fresh_page();
    }
    ~LoneView()
    {
        view.reset();
        profiles.clear();
    }
    void fresh_page()
    {
        profiles.push_back(std::make_unique<QWebEngineProfile>());
        view->set_profile(profiles.back().get());
        view->set_web_page(new WebPage(profiles.back().get(), view.get()));
    }
    WebView* operator->() const { return view.get(); }
    WebView* get() const { return view.get(); }

    std::vector<std::unique_ptr<QWebEngineProfile>> profiles;
    std::unique_ptr<WebView> view;
};

bool load(WebView* view, const QUrl& url, bool* ok = nullptr)
{
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    if (!finished.wait(30000))
        return false;
    if (ok)
        *ok = finished.last().first().toBool();
    return true;
}

// The document's text, read back from the engine.
QString page_text(WebView* view)
{
    QString text;
    bool done = false;
    view->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QStringLiteral("(no answer)");
    return text;
}

// Runs js in the page and waits for its result.
QVariant run_js(WebView* view, const QString& js)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(js, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QStringLiteral("(no answer)");
    return result;
}

// The test CA trusted by the engine: the NSS database of this test's home.
bool trust_test_ca()
{
    const QString db = QDir::homePath() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    QProcess p;
    p.start(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("sql:") + db,
                                         QStringLiteral("--empty-password")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return false;
    p.start(QStringLiteral("certutil"),
            {QStringLiteral("-A"), QStringLiteral("-d"), QStringLiteral("sql:") + db, QStringLiteral("-n"),
             QStringLiteral("Ostrel Test CA"), QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"),
             TestCerts::instance().ca().cert_path});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

const TestCert& other_expired()
{
    TestCertRequest r;
    r.common_name = QStringLiteral("127.0.0.1");
    r.ip_addresses = {QStringLiteral("127.0.0.1")};
    r.not_before = QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC);
    r.not_after = QDateTime(QDate(2020, 6, 1), QTime(0, 0), Qt::UTC);
    return TestCerts::instance().issue(QStringLiteral("expired_rotated"), r);
}

std::unique_ptr<FixtureServer> tls_server(const TestCert& cert, quint16 port = 0)
{
    FixtureServer::Options o = FixtureServer::Options::https(cert.chain_path, cert.key_path);
    o.port = port;
    auto s = std::make_unique<FixtureServer>(o);
    Page page;
    page.title = QStringLiteral("Secure");
    page.body = QStringLiteral("secure page");
    s->route("GET", "/main.php", page.reply());
    s->route("GET", "/frame", FixtureReply::text("frame", 200, "text/html"), FixtureServer::Match::Prefix);
    return s->start() ? std::move(s) : nullptr;
}

const QString kRendering = QStringLiteral("[INFO] Web view :: handleCertificateError :: rendering error page");

} // namespace

void tst_WebViewPrompts::initTestCase()
{
    // Before the engine meets its first certificate.
    QVERIFY(TestCerts::instance().ca().is_valid());
    QVERIFY2(trust_test_ca(), "certutil (libnss3-tools) is needed");
    QVERIFY(server.start());
}

void tst_WebViewPrompts::init()
{
    reset_state();
    server.clear_routes();
    server.clear_requests();
    start_capture();
}

void tst_WebViewPrompts::cleanup()
{
    stop_capture();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// ------------------------------------------------------------ certificates

void tst_WebViewPrompts::certificateModes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("rotated");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("text");
    QTest::newRow("-200 name") << -200 << false << false << "Le nom du certificat ne correspond pas au site.";
    QTest::newRow("-201 date") << -201 << false << true << "Le certificat est expiré ou pas encore valide.";
    QTest::newRow("-201 date, rotated") << -201 << true << false << "Le certificat est expiré ou pas encore valide.";
    QTest::newRow("-202 authority") << -202 << false << false << "L'autorité de certification n'est pas reconnue.";
    QTest::newRow("-203 errors") << -203 << false << false << "Le certificat contient des erreurs.";
    QTest::newRow("-206 revoked") << -206 << false << false << "Le certificat a été révoqué.";
    QTest::newRow("-207 invalid") << -207 << false << false << "Le certificat est invalide.";
    QTest::newRow("-208 weak signature") << -208 << false << true << "Algorithme de signature trop faible.";
    QTest::newRow("-208 rotated") << -208 << true << false << "Algorithme de signature trop faible.";
    QTest::newRow("-211 weak key") << -211 << false << true << "Clé de chiffrement trop faible.";
    QTest::newRow("-218 obsolete TLS") << -218 << false << true << "Version SSL/TLS obsolète.";
    QTest::newRow("-218 rotated") << -218 << true << false << "Version SSL/TLS obsolète.";
    QTest::newRow("-215 other") << -215 << false << false << "Le certificat de sécurité n'a pas pu être validé.";
}

void tst_WebViewPrompts::certificateModes()
{
    QFETCH(int, type);
    QFETCH(bool, rotated);
    QFETCH(bool, warning);
    QFETCH(QString, text);
    QCOMPARE(WebView::certificate_error_text(type), text);
    QCOMPARE(WebView::is_warning_certificate(type, rotated), warning);
    const PromptQuestion q = WebView::certificate_question(type, warning, QStringLiteral("details"));
    QCOMPARE(q.detailed_text, QStringLiteral("details"));
    QCOMPARE(q.default_button, 1);  // refusing is the default
    QCOMPARE(q.roles, (QList<QMessageBox::ButtonRole>{QMessageBox::AcceptRole, QMessageBox::RejectRole}));
    if (warning) {
        QCOMPARE(q.icon, QMessageBox::Warning);
        QCOMPARE(q.title, QStringLiteral("Avertissement de certificat"));
        QCOMPARE(q.text, text + QStringLiteral("\n\nCe type d'erreur résulte généralement d'une configuration "
                                               "serveur à mettre à jour par l'administrateur."));
        QCOMPARE(q.buttons, (QStringList{"Accepter pour continuer", "Refuser"}));
    } else {
        QCOMPARE(q.icon, QMessageBox::Critical);
        QCOMPARE(q.title, QStringLiteral("[DANGER] Connexion non sécurisée"));
        QVERIFY(q.text.startsWith(QStringLiteral("ALERTE DE SÉCURITÉ\n\nLe certificat présenté")));
        QVERIFY(q.text.endsWith(QStringLiteral("serveur.\n\n") + text));
        QVERIFY(q.informative_text.contains(QStringLiteral("REFUSEZ")));
        QCOMPARE(q.buttons, (QStringList{"J'accepte le risque (déconseillé)", "Refuser (recommandé)"}));
    }
}

void tst_WebViewPrompts::certificateDetails()
{
    const TestCert& leaf = TestCerts::instance().expired();
    const QString text = WebView::certificate_details(QStringLiteral("desc"), leaf.chain());
    const QString digest =
        QString::fromLatin1(leaf.certificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    QCOMPARE(text, QStringLiteral("Détail technique : desc\n\n--- Certificat ---\nÉmis pour : 127.0.0.1 (Ostrel Test)\n"
                                  "Émis par : Ostrel Test CA (Ostrel Test)\nValide du : 2020-01-01T00:00:00Z\n"
                                  "Valide jusqu'au : 2021-01-01T00:00:00Z\nN° de série : ")
                 + QString::fromLatin1(leaf.certificate().serialNumber()) + QStringLiteral("\nEmpreinte SHA-256 :\n")
                 + digest);
    QCOMPARE(WebView::certificate_details(QStringLiteral("desc"), {}),
             QStringLiteral("Détail technique : desc\n\nInformations du certificat indisponibles."));
    QCOMPARE(WebView::certificate_fingerprint(leaf.chain()), leaf.certificate().digest(QCryptographicHash::Sha256));
    QVERIFY(WebView::certificate_fingerprint(QList<QSslCertificate>()).isEmpty());
    QCOMPARE(WebView::certificate_key(QUrl(QStringLiteral("https://Camera.Test/x"))), QStringLiteral("camera.test:443"));
    QCOMPARE(WebView::certificate_key(QUrl(QStringLiteral("https://127.0.0.1:8443/x"))),
             QStringLiteral("127.0.0.1:8443"));
}

void tst_WebViewPrompts::blockedPage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("detail");
    QTest::newRow("one") << "https://127.0.0.1:8443/main.php" << 1 << "127.0.0.1"
                         << "La connexion à cette ressource a été bloquée.";
    QTest::newRow("two") << "https://127.0.0.1:8443/main.php" << 2 << "127.0.0.1"
                         << "2 ressources ont été bloquées sur cette page.";
}

void tst_WebViewPrompts::blockedPage()
{
    QFETCH(QString, url);
    QFETCH(int, count);
    QFETCH(QString, host);
    QFETCH(QString, detail);
    const QString html = WebView::blocked_page_html(QUrl(url), -202, count);
    QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html><html lang=\"fr\">")));
    QVERIFY(html.contains(QStringLiteral("serveur <code>") + host + QStringLiteral("</code>.")));
    QVERIFY(html.contains(QStringLiteral("<strong>Raison :</strong> L&#39;autorité de certification n&#39;est pas "
                                         "reconnue.<br>"))
            || html.contains(QStringLiteral("<strong>Raison :</strong> L'autorité de certification n'est pas reconnue.<br>")));
    QVERIFY(html.contains(QStringLiteral("<strong>Détail :</strong> ") + detail + QStringLiteral("</div>")));
}

void tst_WebViewPrompts::certificatePrompt_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("type");
    QTest::newRow("self-signed, refused") << "self_signed" << false << "[DANGER] Connexion non sécurisée" << -202;
    QTest::newRow("self-signed, accepted") << "self_signed" << true << "[DANGER] Connexion non sécurisée" << -202;
    QTest::newRow("expired of a trusted CA, accepted") << "expired" << true << "Avertissement de certificat" << -201;
    QTest::newRow("expired of a trusted CA, refused") << "expired" << false << "Avertissement de certificat" << -201;
}

void tst_WebViewPrompts::certificatePrompt()
{
    QFETCH(QString, cert);
    QFETCH(bool, accept);
    QFETCH(QString, title);
    QFETCH(int, type);
    TestCerts& certs = TestCerts::instance();
    auto tls = tls_server(cert == QLatin1String("expired") ? certs.expired() : certs.self_signed());
    QVERIFY(tls);
    ScriptedPrompt prompt;
    prompt.answer_index(accept ? 0 : 1);
    LoneView view;
    view->load(QUrl(tls->url("/main.php")));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 30000);
    const PromptQuestion q = prompt.last().message;
    QCOMPARE(q.title, title);
    QVERIFY(q.text.contains(WebView::certificate_error_text(type)));
    QVERIFY(q.detailed_text.contains(QStringLiteral("Émis pour : 127.0.0.1")));
    QCOMPARE(count_containing(QStringLiteral(":: type=%1 ::").arg(type)), 2);  // the page's line and the view's
    if (accept) {
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Secure"), 30000);
        QVERIFY(tls->request_count() >= 1);
        QCOMPARE(count_containing(QStringLiteral("[INFO] Web view :: handleCertificateError :: user accepted :: url=")
                                  + tls->url("/main.php")),
                 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(count_containing(kRendering), 1, 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(page_text(view.get()).contains(QStringLiteral("La connexion à cette ressource a été "
                                                                                "bloquée.")),
                                  qPrintable(page_text(view.get()) + view->url().toString()), 20000);
        QVERIFY(page_text(view.get()).contains(QStringLiteral("Connexion bloquée")));
        QCOMPARE(tls->request_count(), 0);  // nothing went over the refused connection
    }
    QCOMPARE(prompt.count(), 1);
}

void tst_WebViewPrompts::twoFramesOnePrompt()
{
    auto tls = tls_server(TestCerts::instance().self_signed());
    QVERIFY(tls);
    Page page;
    page.title = QStringLiteral("Frames");
    page.body = QStringLiteral("<iframe src=\"%1\"></iframe><iframe src=\"%2\"></iframe>")
                    .arg(tls->url("/frame/a"), tls->url("/frame/b"));
    server.route("GET", "/frames.php", page.reply());
    ScriptedPrompt prompt;
    // The user answers once the second frame's error has come.
    prompt.answer_with([](const PromptQuestion&) {
        const bool both = QTest::qWaitFor(
            [] { return count_containing(QStringLiteral("queued under active dialog")) >= 1; }, 30000);
        return both ? 1 : -1;
    });
    LoneView view;
    view->load(QUrl(server.url("/frames.php")));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(kRendering), 1, 40000);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(count_containing(QStringLiteral("queued under active dialog")), 1);
    QCOMPARE(count_containing(QStringLiteral("applied reject decision to 1 queued errors for 127.0.0.1:%1")
                                  .arg(tls->port())),
             1);
    QTRY_VERIFY_WITH_TIMEOUT(page_text(view.get()).contains(QStringLiteral("2 ressources ont été bloquées sur cette "
                                                                           "page.")),
                             20000);
    QCOMPARE(tls->request_count(), 0);
}

void tst_WebViewPrompts::knownFingerprintPassesSilently()
{
    auto tls = tls_server(TestCerts::instance().self_signed());
    QVERIFY(tls);
    ScriptedPrompt prompt;
    prompt.answer_index(0);
    LoneView first;
    QVERIFY(load(first.get(), QUrl(tls->url("/main.php"))));
    QTRY_COMPARE_WITH_TIMEOUT(first->title(), QStringLiteral("Secure"), 30000);
    QCOMPARE(prompt.count(), 1);

    // The engine forgets with a new profile; the view does not.
    first.fresh_page();
    bool ok = false;
    QVERIFY(load(first.get(), QUrl(tls->url("/main.php")), &ok));
    QVERIFY(ok);
    QCOMPARE(first->title(), QStringLiteral("Secure"));
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(count_containing(QStringLiteral("silent accept (known fingerprint) :: url=") + tls->url("/main.php")), 1);

    // Another view asks on its own.
    prompt.answer_index(1);
    LoneView second;
    second->load(QUrl(tls->url("/main.php")));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(kRendering), 1, 30000);
}

void tst_WebViewPrompts::rotatedCertificateGetsDangerAndRefusalForgets()
{
    auto tls = tls_server(TestCerts::instance().expired());
    QVERIFY(tls);
    const quint16 port = tls->port();
    ScriptedPrompt prompt;
    prompt.answer_index(0);
    LoneView view;
    QVERIFY(load(view.get(), QUrl(tls->url("/main.php"))));
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Secure"), 30000);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Avertissement de certificat"));

    // The same server with another key: expired as well, yet the danger box.
    tls.reset();
    tls = tls_server(other_expired(), port);
    QVERIFY(tls);
    QCOMPARE(tls->port(), port);
    prompt.answer_index(1);
    view.fresh_page();
    view->load(QUrl(tls->url("/main.php")));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 2, 30000);
    QCOMPARE(prompt.last().message.title, QStringLiteral("[DANGER] Connexion non sécurisée"));
    QCOMPARE(count_containing(QStringLiteral(":: rotated=yes :: mode=danger")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(kRendering), 1, 30000);

    // Refused: the first certificate is new again, no longer known.
    tls.reset();
    tls = tls_server(TestCerts::instance().expired(), port);
    QVERIFY(tls);
    prompt.answer_index(1);
    view.fresh_page();
    view->load(QUrl(tls->url("/main.php")));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 3, 30000);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Avertissement de certificat"));
    QCOMPARE(count_containing(QStringLiteral("silent accept")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(kRendering), 2, 30000);
}

void tst_WebViewPrompts::viewGoneWhileAsking()
{
    auto tls = tls_server(TestCerts::instance().self_signed());
    QVERIFY(tls);
    Page page;
    page.body = QStringLiteral("<iframe src=\"%1\"></iframe><iframe src=\"%2\"></iframe>")
                    .arg(tls->url("/frame/a"), tls->url("/frame/b"));
    server.route("GET", "/frames.php", page.reply());
    auto view = std::make_unique<LoneView>();
    ScriptedPrompt prompt;
    // The view is closed while its box is open; the user then accepts.
    prompt.answer_with([&view](const PromptQuestion&) {
        const bool both = QTest::qWaitFor(
            [] { return count_containing(QStringLiteral("queued under active dialog")) >= 1; }, 30000);
        view.reset();
        return both ? 0 : -1;
    });
    (*view)->load(QUrl(server.url("/frames.php")));
    QTRY_VERIFY_WITH_TIMEOUT(!view, 40000);
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("view closed, rejected")), 1, 20000);
    QCOMPARE(count_containing(QStringLiteral("user accepted")), 0);
    // Nothing was let through.
    QCOMPARE(tls->request_count(), 0);
}

// ------------------------------------------------------------ passwords

void tst_WebViewPrompts::siteAuthentication_data()
{
    QTest::addColumn<QByteArray>("realm");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QString>("shown_realm");
    QTest::newRow("filled") << QByteArray("R") << true << "R";
    QTest::newRow("cancelled") << QByteArray("R") << false << "R";
    QTest::newRow("realm shown as text") << QByteArray("<b>R</b>") << false << "&lt;b&gt;R&lt;/b&gt;";
}

void tst_WebViewPrompts::siteAuthentication()
{
    QFETCH(QByteArray, realm);
    QFETCH(bool, fill);
    QFETCH(QString, shown_realm);
    Page granted;
    granted.title = QStringLiteral("Private");
    const QByteArray expected = "Basic " + QByteArray("op:s3cret").toBase64();
    server.route_handler("GET", "/private", [=](const RecordedRequest& r) {
        if (r.header("Authorization") == expected)
            return granted.reply();
        return FixtureReply::text("<html><head><title>Denied</title></head></html>", 401, "text/html")
            .with_header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    });
    ScriptedPrompt prompt;
    if (fill)
        prompt.answer_credentials(QStringLiteral("op"), QStringLiteral("s3cret"));
    else
        prompt.cancel();
    LoneView view;
    QVERIFY(load(view.get(), QUrl(server.url("/private"))));
    QCOMPARE(prompt.count(), 1);
    const PromptRecord asked = prompt.last();
    QCOMPARE(asked.kind, PromptRecord::Credentials);
    QCOMPARE(asked.credentials.info, QStringLiteral("Enter username and password for \"%1\" at %2")
                                         .arg(shown_realm, server.url("/private")));
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), fill ? QStringLiteral("Private") : QStringLiteral("Denied"), 20000);
    QCOMPARE(server.last_request().header("Authorization") == expected, fill);
    QCOMPARE(count_containing(QStringLiteral("s3cret")), 0);
}

void tst_WebViewPrompts::proxyAuthentication_data()
{
    QTest::addColumn<bool>("fill");
    QTest::newRow("filled") << true;
    QTest::newRow("cancelled") << false;
}

void tst_WebViewPrompts::proxyAuthentication()
{
    QFETCH(bool, fill);
    // A proxy on loopback that wants a password and answers for the page
    // itself, so nothing goes further (and no name is resolved here).
    FixtureServer proxy(FixtureServer::Options::on(QStringLiteral("127.0.0.1")));
    Page page;
    page.title = QStringLiteral("Through");
    const QByteArray expected = "Basic " + QByteArray("px:pw").toBase64();
    proxy.route_handler("*", "/", [=](const RecordedRequest& r) {
        if (r.header("Proxy-Authorization") == expected)
            return page.reply();
        return FixtureReply::text("<html><head><title>Proxy says no</title></head></html>", 407, "text/html")
            .with_header("Proxy-Authenticate", "Basic realm=\"P\"");
    }, FixtureServer::Match::Prefix);
    QVERIFY(proxy.start());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));

    ScriptedPrompt prompt;
    if (fill)
        prompt.answer_credentials(QStringLiteral("px"), QStringLiteral("pw"));
    else
        prompt.cancel();
    LoneView view;
    QVERIFY(load(view.get(), QUrl(QStringLiteral("http://camera.ostrel.test/through"))));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.request_count() >= 1, 20000);
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().kind, PromptRecord::Credentials);
    QCOMPARE(prompt.last().credentials.info, QStringLiteral("Connect to proxy \"127.0.0.1\" using:"));
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), fill ? QStringLiteral("Through") : QStringLiteral("Proxy says no"), 20000);
    QCOMPARE(proxy.last_request().header("Proxy-Authorization") == expected, fill);
    // Nothing went past the proxy (a late request of an earlier case may still
    // reach the shared server: only this page's path counts).
    for (const RecordedRequest& r : server.requests())
        QVERIFY(r.path != QLatin1String("/through"));
}

// ------------------------------------------------------------ permissions

void tst_WebViewPrompts::featureQuestions_data()
{
    QTest::addColumn<int>("feature");
    QTest::addColumn<QString>("question");
    QTest::newRow("notifications") << 0 << "Allow h.test to show notification on your desktop?";
    QTest::newRow("geolocation") << 1 << "Allow h.test to access your location information?";
    QTest::newRow("microphone") << 2 << "Allow h.test to access your microphone?";
    QTest::newRow("webcam") << 3 << "Allow h.test to access your webcam?";
    QTest::newRow("both") << 4 << "Allow h.test to access your microphone and webcam?";
    QTest::newRow("mouse lock") << 5 << "Allow h.test to lock your mouse cursor?";
    QTest::newRow("desktop video") << 6 << "Allow h.test to capture video of your desktop?";
    QTest::newRow("desktop audio and video") << 7 << "Allow h.test to capture audio and video of your desktop?";
    QTest::newRow("unknown") << 42 << "";
}

void tst_WebViewPrompts::featureQuestions()
{
    QFETCH(int, feature);
    QFETCH(QString, question);
    QCOMPARE(WebView::feature_question(QWebEnginePage::Feature(feature), QStringLiteral("h.test")), question);
}

void tst_WebViewPrompts::featurePermission_data()
{
    QTest::addColumn<QString>("request");  // script asking for the feature, reporting what the page got
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("granted");
    QTest::addColumn<QString>("denied");
    const QString notify = QStringLiteral("Notification.requestPermission().then(function(p) { done(p); });");
    QTest::newRow("notifications, yes") << notify << "Allow 127.0.0.1 to show notification on your desktop?" << true
                                        << "granted" << "denied";
    QTest::newRow("notifications, no") << notify << "Allow 127.0.0.1 to show notification on your desktop?" << false
                                       << "granted" << "denied";
}

void tst_WebViewPrompts::featurePermission()
{
    QFETCH(QString, request);
    QFETCH(QString, question);
    QFETCH(bool, yes);
    QFETCH(QString, granted);
    QFETCH(QString, denied);
    Page page;
    page.title = QStringLiteral("Asks");
    page.body = QStringLiteral("<script>window.result = ''; function done(r) { window.result = r; }\n") + request
        + QStringLiteral("</script>");
    server.route("GET", "/asks.php", page.reply());
    ScriptedPrompt prompt;
    prompt.answer(yes ? QStringLiteral("Oui") : QStringLiteral("Non"));
    LoneView view;
    QVERIFY(load(view.get(), QUrl(server.url("/asks.php"))));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    const PromptQuestion q = prompt.last().message;
    QCOMPARE(q.title, QStringLiteral("Permission Request"));
    QCOMPARE(q.text, question);
    QCOMPARE(q.buttons, (QStringList{"Oui", "Non"}));
    QCOMPARE(q.default_button, -1);
    QTRY_COMPARE_WITH_TIMEOUT(run_js(view.get(), QStringLiteral("window.result")).toString(), yes ? granted : denied,
                              20000);
}

void tst_WebViewPrompts::unknownFeatureDeniedUnasked()
{
    Page page;
    server.route("GET", "/p.php", page.reply());
    ScriptedPrompt prompt;
    LoneView view;
    QVERIFY(load(view.get(), QUrl(server.url("/p.php"))));
    emit view->page()->featurePermissionRequested(QUrl(server.url()), QWebEnginePage::Feature(42));
    QCOMPARE(prompt.count(), 0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web view :: handleFeaturePermissionRequested :: denied")), 1);
}

void tst_WebViewPrompts::protocolHandler_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes: the page's links open through it") << true;
    QTest::newRow("no") << false;
}

void tst_WebViewPrompts::protocolHandler()
{
    QFETCH(bool, yes);
    Page page;
    page.title = QStringLiteral("Handler");
    page.body = QStringLiteral("<script>navigator.registerProtocolHandler('web+ze', '%1?u=%s');</script>")
                    .arg(server.url("/handle"));
    server.route("GET", "/handler.php", page.reply());
    server.route("GET", "/handle", FixtureReply::text("handled", 200, "text/html"));
    ScriptedPrompt prompt;
    prompt.answer(yes ? QStringLiteral("Oui") : QStringLiteral("Non"));
    LoneView view;
    QVERIFY(load(view.get(), QUrl(server.url("/handler.php"))));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 1, 20000);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Permission Request"));
    QCOMPARE(prompt.last().message.text, QStringLiteral("Allow 127.0.0.1 to open all web+ze links?"));
    QTRY_COMPARE_WITH_TIMEOUT(count_containing(QStringLiteral("handleRegisterProtocolHandlerRequested :: web+ze")), 1,
                              20000);
    // A frame on the scheme, then one on the server: the first is loaded
    // through the handler, or not at all.
    run_js(view.get(), QStringLiteral("var f = document.createElement('iframe'); f.src = 'web+ze:camera-3';"
                                      "document.body.appendChild(f);"
                                      "var g = document.createElement('iframe');"
                                      "g.onload = function() { window.framed = 'loaded'; };"
                                      "g.src = '/handle?after=1'; document.body.appendChild(g); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(run_js(view.get(), QStringLiteral("window.framed")).toString(), QStringLiteral("loaded"),
                              20000);
    auto handled = [this] {
        QStringList asked;
        for (const RecordedRequest& r : server.requests()) {
            if (r.path == QLatin1String("/handle") && !r.query.hasQueryItem(QStringLiteral("after")))
                asked << r.query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded);
        }
        return asked;
    };
    if (yes)
        QTRY_COMPARE_WITH_TIMEOUT(handled(), QStringList{"web+ze:camera-3"}, 20000);
    else
        QCOMPARE(handled(), QStringList());
}

void tst_WebViewPrompts::rendererTerminated_data()
{
    QTest::addColumn<bool>("reload");
    QTest::newRow("yes reloads") << true;
    QTest::newRow("no leaves it") << false;
}

void tst_WebViewPrompts::rendererTerminated()
{
    QFETCH(bool, reload);
    Page page;
    page.title = QStringLiteral("Alive");
    server.route("GET", "/alive.php", page.reply());
    ScriptedPrompt prompt;
    prompt.answer(reload ? QStringLiteral("Oui") : QStringLiteral("Non"));
    LoneView view;
    QVERIFY(load(view.get(), QUrl(server.url("/alive.php"))));
    const qint64 pid = view->page()->renderProcessPid();
    QVERIFY(pid > 0);
    const int loads = server.request_count();
    QSignalSpy terminated(view.get(), &QWebEngineView::renderProcessTerminated);
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
    QVERIFY(terminated.wait(20000));
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Render process killed"));
    QCOMPARE(prompt.last().message.text,
             QStringLiteral("Render process exited with code: %1\nDo you want to reload the page ?")
                 .arg(terminated.first().at(1).toInt()));
    QCOMPARE(count_containing(QStringLiteral("[INFO] Web View :: renderProcessTerminated")), 1);
    if (reload) {
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() > loads, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(view->page()->renderProcessPid() > 0 && view->page()->renderProcessPid() != pid,
                                 20000);
    } else {
        QCOMPARE(server.request_count(), loads);
    }
}

int main(int argc, char** argv)
{
    // Loopback addresses skip the proxy: the proxied page has a name, and
    // no name may reach a resolver from here.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"");
    return web_fixture::run<tst_WebViewPrompts>(argc, argv);
}

#include "tst_WebViewPrompts.moc"
