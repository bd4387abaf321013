#include "WebFixture.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "browser/UserWorkspace_utility.h"
#include "support/FakePlatform.h"
#include "support/ScriptedPrompt.h"
#include "video/Bandeau_display.h"
#include "video/Canvas.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QUrlQuery>

using namespace web_fixture;

// Saving the windows as this computer's workspace on the fake platform, and
// getting them back from a page's "zeworkspaces"; and what the log keeps of
// a session after a banner and a save.
class tst_UserWorkspace_utility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsServer_data();
    void showsServer();
    void savePostsTheWindowsAndShowsTheReply_data();
    void savePostsTheWindowsAndShowsTheReply();
    void eachWindowKeepsItsFirstServerTab();
    void cancelledSaveChangesNothing();
    void restore_data();
    void restore();
    void logKeepsNoSessionNorPassword();

private:
    MainWindow* open_window(const QString& path = QStringLiteral("/index.php?key=1"));

    std::unique_ptr<FakePlatform> platform;
};

namespace {

const QString kSession = QStringLiteral("Ws4Hn62RbT8kYc13");
const QString kPassword = QStringLiteral("Q2xhdmllcjIwMjQhUHdk");

QString session_json(quint16 port)
{
    return QStringLiteral(R"({"sessionid":"%1","user_login":"op","server_address":"127.0.0.1","server_port":"%2"})")
        .arg(kSession)
        .arg(port);
}

// One entry of "zeworkspaces": windows as "x,y,w,h|tab url|tab url;..."
QJsonObject entry(const QString& uuid, const QString& windows)
{
    QJsonArray list;
    int id = 0;
    for (const QString& w : windows.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = w.split(QLatin1Char('|'));
        QJsonArray position;
        for (const QString& n : parts.first().split(QLatin1Char(',')))
            position.append(n.toInt());
        QJsonArray tabs;
        for (int i = 1; i < parts.size(); ++i)
            tabs.append(QJsonObject{{"tab_id", i - 1}, {"tab_url", parts.at(i)}});
        list.append(QJsonObject{{"window_id", id++}, {"position", position}, {"maximized", 0},
                                {"tab_count", int(tabs.size())}, {"tabs", tabs}});
    }
    return QJsonObject{{"app_uuid", uuid},
                       {"app_position", QJsonObject{{"user_name", "op"}, {"window_count", int(list.size())},
                                                    {"windows", list}}}};
}

QString workspaces(const QList<QJsonObject>& entries)
{
    QJsonArray list;
    for (const QJsonObject& e : entries)
        list.append(e);
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"workspaces", list}}).toJson(QJsonDocument::Compact));
}

QJsonObject saved_workspace(const RecordedRequest& post)
{
    const QUrlQuery body(QString::fromLatin1(post.body));
    const QByteArray position = body.queryItemValue(QStringLiteral("app_position"), QUrl::FullyDecoded).toLatin1();
    return QJsonDocument::fromJson(QByteArray::fromBase64(position, QByteArray::Base64UrlEncoding)).object();
}

// Lines both captured for the test and written to the log file.
void capture_and_write(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    web_fixture::capture(type, context, text);
    log_message_handler(type, context, text);
}

QList<MainWindow*> app_windows() { return BrowserApplication::instance()->get_windows(); }

void close_app_windows()
{
    for (MainWindow* w : app_windows()) {
        if (Bandeau_display* banner = w->get_bandeau())
            banner->close();
        w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void tst_UserWorkspace_utility::initTestCase()
{
    reset_state();
}

void tst_UserWorkspace_utility::init()
{
    reset_state();
    start_capture();
    platform = std::make_unique<FakePlatform>(kSession);
    PlatformCamera camera = PlatformCamera::coloured(3, QStringLiteral("Portail"), QStringLiteral("0x2050D0"));
    platform->set_cameras({camera});
    QVERIFY(platform->start());
    Page home;
    home.session = session_json(platform->server().port());
    platform->server().route("GET", "/index.php", home.reply());
    platform->server().route("GET", "/config/page.php", home.reply());
}

void tst_UserWorkspace_utility::cleanup()
{
    close_app_windows();
    platform.reset();
    stop_capture();
}

MainWindow* tst_UserWorkspace_utility::open_window(const QString& path)
{
    MainWindow* window = BrowserApplication::instance()->newMainWindow(true, false);
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    window->setBrowser(platform->base(), platform->base() + path, false);
    if (!Window::wait_session_step(before))
        return nullptr;
    return window;
}

void tst_UserWorkspace_utility::showsServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("shows");
    QTest::newRow("same address") << "http://10.0.0.5:8080" << "http://10.0.0.5:8080/index.php" << true;
    QTest::newRow("server on 443, tab on 8443") << "https://10.0.0.5:443" << "https://10.0.0.5:8443/a" << true;
    QTest::newRow("server on 8443, tab on 8443") << "https://10.0.0.5:8443" << "https://10.0.0.5:8443/a" << true;
    QTest::newRow("server on 8443, tab on the default port") << "https://10.0.0.5:8443" << "https://10.0.0.5/a"
                                                            << false;
    QTest::newRow("another host") << "https://10.0.0.5:443" << "https://10.0.0.6/a" << false;
    QTest::newRow("another scheme") << "https://10.0.0.5:443" << "http://10.0.0.5/a" << false;
}

void tst_UserWorkspace_utility::showsServer()
{
    QFETCH(QString, server);
    QFETCH(QString, tab);
    QFETCH(bool, shows);
    QCOMPARE(UserWorkspace_utility::shows_server(QUrl(tab), QUrl(server)), shows);
}

void tst_UserWorkspace_utility::savePostsTheWindowsAndShowsTheReply_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<int>("icon");
    const int info = QMessageBox::Information;
    const int warning = QMessageBox::Warning;
    const QString failed = QStringLiteral("Erreur lors de l'enregistrement de l'espace de travail");
    QTest::newRow("saved") << int(FakePlatform::WorkspaceAnswer::Saved) << "" << "Espace de travail enregistré." << info;
    QTest::newRow("refused with a message") << int(FakePlatform::WorkspaceAnswer::RefusedWithMessage) << "Attention"
                                            << QStringLiteral("Erreur : ") + FakePlatform::kRefusal << warning;
    QTest::newRow("refused without a message") << int(FakePlatform::WorkspaceAnswer::RefusedWithoutMessage)
                                               << "Attention" << "Erreur numéro : 7" << warning;
    QTest::newRow("code as a text") << int(FakePlatform::WorkspaceAnswer::CodeAsText) << "Attention" << failed
                                    << warning;
    QTest::newRow("not JSON") << int(FakePlatform::WorkspaceAnswer::NotJson) << "Attention" << failed << warning;
    QTest::newRow("connection closed") << int(FakePlatform::WorkspaceAnswer::Closed) << "Attention" << failed
                                       << warning;
}

void tst_UserWorkspace_utility::savePostsTheWindowsAndShowsTheReply()
{
    QFETCH(int, answer);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(int, icon);
    platform->set_workspace_answer(FakePlatform::WorkspaceAnswer(answer));
    MainWindow* window = open_window();
    QVERIFY(window);
    window->setGeometry(20, 30, 820, 810);
    ScriptedPrompt prompt;
    prompt.answer_checked(QStringLiteral("Enregistrer"), true);
    window->save_userworkspace();
    QCOMPARE(prompt.questions().first().message.informative_text,
             QStringLiteral("Enregistrer l'espace de travail actuel ?"));
    QCOMPARE(prompt.questions().first().message.check_box_text,
             QStringLiteral("Charger cet espace de travail automatiquement à la connexion"));
    QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 2, 20000);

    const PromptRecord box = prompt.last();
    QCOMPARE(box.message.text, text);
    QCOMPARE(box.message.informative_text, informative);
    QCOMPARE(int(box.message.icon), icon);
    QCOMPARE(Settings{QString()}.get_workspace_autoload(platform->base() + QStringLiteral("-op")), 1);

    const QList<RecordedRequest> posts = platform->requests_to(QStringLiteral("/config/bin/zeworkspace-json.php"));
    QVERIFY(!posts.isEmpty());  // Qt sends again once to a connection closed without a reply
    const RecordedRequest& post = posts.first();
    QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY2(post.body.startsWith("key=" + kSession.toLatin1() + "&zectrl=save&app_uuid="), post.body.constData());
    const QUrlQuery body(QString::fromLatin1(post.body));
    QCOMPARE(body.queryItemValue(QStringLiteral("app_uuid")), JSONparser::machine_workspace_id());
    QCOMPARE(body.queryItemValue(QStringLiteral("app_terminal"), QUrl::FullyDecoded),
             UserWorkspace_utility::terminal_label());
    QVERIFY(!post.body.contains(' '));  // the values are form-encoded
    QVERIFY(!body.hasQueryItem(QStringLiteral("zevpndomain")));
    const QJsonObject saved = saved_workspace(post);
    QCOMPARE(saved.value("app_id").toString(), QString());
    QCOMPARE(saved.value("window_count").toInt(), 1);
    const QJsonObject w = saved.value("windows").toArray().first().toObject();
    QCOMPARE(w.value("window_id").toInt(), 0);
    QCOMPARE(w.value("position").toArray(), (QJsonArray{20, 30, 820, 810}));
    QCOMPARE(w.value("tab_count").toInt(), 1);
    QCOMPARE(w.value("tabs").toArray().first().toObject().value("tab_url").toString(),
             QStringLiteral("/index.php?key=1"));
    // The log has the body without the session id.
    QVERIFY(count_containing(QStringLiteral("_post_variables  key=***&zectrl=save&app_uuid=")) == 1);
    QCOMPARE(count_containing(kSession), 0);
}

void tst_UserWorkspace_utility::eachWindowKeepsItsFirstServerTab()
{
    FixtureServer elsewhere(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    Page other;
    other.session = QStringLiteral(R"({"sessionid":"other0001"})");
    elsewhere.route("GET", "/p.php", other.reply());
    QVERIFY(elsewhere.start());

    MainWindow* connection_only = BrowserApplication::instance()->newMainWindow(true, false);  // oldest
    MainWindow* foreign = open_window();
    const int before = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    foreign->get_tab_widget()->get_current_webview()->load(QUrl(elsewhere.url("/p.php")));
    QVERIFY(Window::wait_session_step(before));
    MainWindow* two_tabs = open_window(QStringLiteral("/config/page.php?a=1"));  // newest
    QVERIFY(two_tabs);
    const int more = count_containing(QStringLiteral("[INFO] Web View :: loadFinished :: get server proto"));
    two_tabs->setBrowser(platform->base(), platform->base() + QStringLiteral("/index.php?key=2"), false);
    QVERIFY(Window::wait_session_step(more));

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Enregistrer"));
    two_tabs->save_userworkspace();
    QTRY_COMPARE_WITH_TIMEOUT(platform->requests_to(QStringLiteral("/config/bin/zeworkspace-json.php")).size(), 1,
                              20000);
    const QJsonArray windows =
        saved_workspace(platform->requests_to(QStringLiteral("/config/bin/zeworkspace-json.php")).first())
            .value("windows")
            .toArray();
    QCOMPARE(windows.size(), 3);
    // Newest first: the window of two server tabs keeps the first.
    QCOMPARE(windows.at(0).toObject().value("window_id").toInt(), 0);
    QCOMPARE(windows.at(0).toObject().value("tab_count").toInt(), 1);
    QCOMPARE(windows.at(0).toObject().value("tabs").toArray().first().toObject().value("tab_url").toString(),
             QStringLiteral("/config/page.php?a=1"));
    // A tab of another host is not saved; a connection page alone has no tabs.
    QCOMPARE(windows.at(1).toObject().value("tab_count").toInt(), 0);
    QVERIFY(!windows.at(1).toObject().contains("tabs"));
    QCOMPARE(windows.at(2).toObject().value("window_id").toInt(), 2);
    QVERIFY(!windows.at(2).toObject().contains("tabs"));
    Q_UNUSED(connection_only);
}

void tst_UserWorkspace_utility::cancelledSaveChangesNothing()
{
    MainWindow* window = open_window();
    QVERIFY(window);
    ScriptedPrompt prompt;
    prompt.answer_checked(QStringLiteral("Annuler"), true);
    window->save_userworkspace();
    QTest::qWait(0);
    QVERIFY(!window->get_workspace_utility());
    QCOMPARE(Settings{QString()}.get_workspace_autoload(platform->base() + QStringLiteral("-op")), 0);
    QVERIFY(platform->requests_to(QStringLiteral("/config/bin/zeworkspace-json.php")).isEmpty());
}

void tst_UserWorkspace_utility::restore_data()
{
    QTest::addColumn<QString>("text");        // "me" stands for this computer's identity
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<QString>("answer");      // "Oui", "Oui+", "Non", "" (closed), "-" (no question)
    QTest::addColumn<QStringList>("tabs");    // redirected pages, in order; null: nothing restored
    QTest::addColumn<int>("windows");         // main windows afterwards
    QTest::addColumn<QPoint>("firstAt");      // where the first restored window opens
    const QString me = QStringLiteral("me");
    const QString two = QStringLiteral("10,20,820,810|/index.php?key=1|/config/page.php?x=%C3%A9;30,40,830,820");
    QTest::newRow("yes: the windows come back through redirects")
        << workspaces({entry(me, two)}) << false << "Oui" << QStringList{"/index.php?key=1", "/config/page.php?x=%C3%A9"} << 2 << QPoint(10, 20);
    QTest::newRow("yes with the box ticked") << workspaces({entry(me, two)}) << false << "Oui+"
                                             << QStringList{"/index.php?key=1", "/config/page.php?x=%C3%A9"} << 2 << QPoint(10, 20);
    QTest::newRow("no") << workspaces({entry(me, two)}) << false << "Non" << QStringList() << 1 << QPoint();
    QTest::newRow("box closed") << workspaces({entry(me, two)}) << false << "" << QStringList() << 1 << QPoint();
    QTest::newRow("auto-load asks nothing") << workspaces({entry(me, two)}) << true << "-"
                                            << QStringList{"/index.php?key=1", "/config/page.php?x=%C3%A9"} << 2 << QPoint(10, 20);
    QTest::newRow("a three-number position is skipped")
        << workspaces({entry(me, "10,20,820|/index.php?key=1;30,40,830,820|/config/page.php")}) << true << "-"
        << QStringList{"/config/page.php"} << 1 << QPoint(30, 40);
    QTest::newRow("only the first entry of this computer")
        << workspaces({entry("0123456789abcdef0123456789abcdef", two), entry(me, "5,5,810,810|/a.php"),
                       entry(me, two)})
        << true << "-" << QStringList{"/a.php"} << 1 << QPoint(5, 5);
    QTest::newRow("entries of other computers only") << workspaces({entry("x", two)}) << false << "-" << QStringList()
                                                     << 1 << QPoint();
    QTest::newRow("no window with a position") << workspaces({entry(me, "1,2,3|/a.php")}) << true << "-"
                                               << QStringList() << 1 << QPoint();
}

void tst_UserWorkspace_utility::restore()
{
    QFETCH(QString, text);
    QFETCH(bool, autoload);
    QFETCH(QString, answer);
    QFETCH(QStringList, tabs);
    QFETCH(int, windows);
    QFETCH(QPoint, firstAt);
    const QString scope = platform->base() + QStringLiteral("-op");
    if (autoload)
        Settings{QString()}.set_workspace_autoload(scope, 1);
    Page home;
    home.session = session_json(platform->server().port());
    home.workspaces = QString(text).replace(QStringLiteral("\"me\""),
                                            QLatin1Char('"') + JSONparser::machine_workspace_id() + QLatin1Char('"'));
    platform->server().route("GET", "/ws.php", home.reply());

    ScriptedPrompt prompt;
    if (answer == QLatin1String("Oui+"))
        prompt.answer_checked(QStringLiteral("Oui"), true);
    else if (answer == QLatin1String("Oui") || answer == QLatin1String("Non"))
        prompt.answer(answer);
    else if (answer.isEmpty())
        prompt.answer_index(-1);
    // The restore may replace the window before its load is reported: watch it from the start.
    QPointer<MainWindow> first = BrowserApplication::instance()->newMainWindow(true, false);
    first->setBrowser(platform->base(), platform->base() + QStringLiteral("/ws.php"), false);
    const int asked = answer == QLatin1String("-") ? 0 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("[INFO] UserWorkspace_utility :: restore_user_workspace")) == 1,
                             20000);
    QCOMPARE(prompt.count(), asked);
    if (asked) {
        const PromptRecord q = prompt.questions().first();
        QCOMPARE(q.message.text, QStringLiteral("Espace de travail utilisateur"));
        QCOMPARE(q.message.informative_text, QStringLiteral("Souhaitez-vous recharger votre précédent espace de travail ?"));
        QCOMPARE(q.message.buttons, QStringList({QStringLiteral("Non"), QStringLiteral("Oui")}));
        QCOMPARE(q.message.check_box_text, QStringLiteral("Toujours charger cet espace de travail automatiquement"));
        QVERIFY(!q.message.check_box_checked);
    }
    QCOMPARE(Settings{QString()}.get_workspace_autoload(scope), (autoload || answer == QLatin1String("Oui+")) ? 1 : 0);

    if (tabs.isEmpty()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first);  // nothing closed
        QCOMPARE(app_windows().size(), windows);
        QVERIFY(platform->redirects().isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(platform->redirects().size(), int(tabs.size()), 20000);
    QStringList redirected;
    for (const auto& r : platform->redirects()) {
        QCOMPARE(r.first, kSession);
        redirected << r.second;
    }
    // Tabs load side by side: their requests come in any order.
    redirected.sort();
    tabs.sort();
    QCOMPARE(redirected, tabs);
    QCOMPARE(app_windows().size(), windows);
    // The list is newest first: the first saved window was opened first.
    const QList<MainWindow*> now = app_windows();
    QCOMPARE(now.last()->geometry().topLeft(), firstAt);
    // Pages opened by a restore offer no restore again.
    QTest::qWait(0);
    QCOMPARE(count_containing(QStringLiteral("[INFO] UserWorkspace_utility :: restore_user_workspace")), 1);
}

void tst_UserWorkspace_utility::logKeepsNoSessionNorPassword()
{
    // The program's own log file, through a banner run, a favourite
    // registration with the page's password, and a workspace save.
    const QString path = log_file_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    log_reset_for_tests();
    start_capture();
    qInstallMessageHandler(capture_and_write);

    Bandeau_display::set_tile_stream_port_for_tests(QString::number(platform->server().port()));
    FakePlatform::store_layout(platform->base() + QStringLiteral("-op"), 1, 1, {3});
    Page home;
    home.session = session_json(platform->server().port());
    home.script = QStringLiteral("window.zeuserjsondata = '{\"user_login\":\"op\",\"user_pass64\":\"%1\"}';").arg(kPassword);
    platform->server().route("GET", "/log.php", home.reply());
    MainWindow* window = BrowserApplication::instance()->newMainWindow(true, false);
    window->setBrowser(platform->base(), platform->base() + QStringLiteral("/log.php"), false);
    WebView* view = window->get_tab_widget()->get_current_webview();
    QTRY_VERIFY_WITH_TIMEOUT(view->is_session_ready(), 20000);
    bool defined = false;
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->runJavaScript(QStringLiteral("typeof zeuserjsondata"),
                                                          [&defined](const QVariant& v) {
                                                              defined = v.toString() == QLatin1String("string");
                                                          }),
                              defined),
                             20000);

    window->on_action_bandeau_display_triggered();
    QTRY_VERIFY_WITH_TIMEOUT(window->get_bandeau() && window->get_bandeau()->is_open(), 20000);
    Canvas* tile = window->get_bandeau()->get_tile_views().value(0);
    QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), 20000);
    window->get_bandeau()->keep_alive_timeout();
    QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_COMPARE_WITH_TIMEOUT(platform->redirects().size(), 1, 20000);

    window->get_tab_widget()->setCurrentWidget(view);  // back from the camera's tab
    {
        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("Enregistrer"));
        window->save_userworkspace();
        QTRY_COMPARE_WITH_TIMEOUT(prompt.count(), 2, 20000);  // the question, then the outcome
    }
    ScriptedPrompt quiet;  // the registration's questions are left unanswered
    window->check_register_favorite();
    QTRY_VERIFY_WITH_TIMEOUT(count_containing(QStringLiteral("identifiants de session reçus (masqués) :: login présent / mot de passe présent")) == 1,
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(!platform->requests_to(QStringLiteral("/cgi-bin/zeapictrl")).isEmpty(), 20000);
    window->get_bandeau()->close();
    QTRY_VERIFY(!window->get_bandeau());

    start_capture();  // back to the test's own capture
    Bandeau_display::set_tile_stream_port_for_tests(QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("Bandeau Display :: keep alive timeout"), "the banner's lines are in the file");
    QVERIFY2(written.contains("UserWorkspace_utility :: _post_variables  key=***"), "the save is in the file");
    QVERIFY2(!written.contains(kSession.toLatin1()), "a session id is in the log file");
    QVERIFY2(!written.contains(kPassword.toLatin1()), "a password is in the log file");
    QVERIFY(!written.contains(QByteArray::fromBase64(kPassword.toLatin1())));
}

int main(int argc, char** argv)
{
    return web_fixture::run<tst_UserWorkspace_utility>(argc, argv);
}

#include "tst_UserWorkspace_utility.moc"
