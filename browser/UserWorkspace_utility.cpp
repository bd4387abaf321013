#include "browser/UserWorkspace_utility.h"

#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_Tab.h"
#include "browser/UserWorkspace_Window.h"
#include "browser/WebView.h"
#include "net/NetworkAccessManager.h"

#include <QApplication>
#include <QEventLoopLocker>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {

const QString kLog = QStringLiteral("[INFO] UserWorkspace_utility :: ");

QByteArray form(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

} // namespace

UserWorkspace_utility::UserWorkspace_utility(const QString& proto_, const QString& address_, const QString& port_,
                                             QObject* parent)
    : QThread(parent), proto(proto_), address(address_), port(port_)
{
    if (proto.isEmpty() || address.isEmpty() || port.isEmpty())
        log_message(QStringLiteral("[WARN] UserWorkspace_utility :: url server failed to allocate"));
    else
        server_url = proto + QStringLiteral("://") + address + QLatin1Char(':') + port;
}

UserWorkspace_utility::~UserWorkspace_utility()
{
    // A reply still on its way is no longer reported.
    if (network_manager)
        disconnect(network_manager, nullptr, this, nullptr);
}

QString UserWorkspace_utility::terminal_label()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" - ") + QSysInfo::machineHostName();
}

bool UserWorkspace_utility::shows_server(const QUrl& tab, const QUrl& server)
{
    if (tab.scheme() != server.scheme())
        return false;
    if (tab.host(QUrl::FullyDecoded) != server.host(QUrl::FullyDecoded))
        return false;
    const int server_port = server.port();
    return server_port == 443 || server_port == 80 || tab.port() == server_port;
}

// ------------------------------------------------------------ save

void UserWorkspace_utility::save_user_workspace(const QString& key_, const QString& app_uuid_,
                                                const QString& app_terminal_)
{
    log_message(kLog + QStringLiteral("save_user_workspace for server ") + log_url(server_url));
    BrowserApplication* app = BrowserApplication::instance();
    const QList<MainWindow*> windows = app ? app->get_windows() : QList<MainWindow*>();
    UserWorkspace workspace(QString(), QStringLiteral(""), int(windows.size()));
    const QUrl server(server_url);
    for (int i = 0; i < windows.size(); ++i) {
        MainWindow* w = windows.at(i);
        const QRect g = w->geometry();
        auto* record = new UserWorkspace_Window(i, g.x(), g.y(), g.width(), g.height(), w->isMaximized() ? 1 : 0);
        TabWidget* tabs = w->get_tab_widget();
        if (tabs && tabs->count() > 1) {
            bool appended = false;
            for (int j = 0; j < tabs->count(); ++j) {
                WebView* view = tabs->get_webview(j);
                if (!view)
                    continue;
                const QUrl tab_url = view->url().adjusted(QUrl::RemoveUserInfo);
                if (!shows_server(tab_url, server))
                    continue;
                const QString host_part = tab_url.scheme() + QStringLiteral("://") + tab_url.authority();
                const QString rest = tab_url.toString().mid(host_part.size());
                const QString head = QStringLiteral("[INFO] UserWorkspace utility :: window ") + QString::number(i)
                                     + QStringLiteral(" // tab ") + QString::number(j);
                log_message(head + QStringLiteral(" :: host url :: ") + log_url(host_part));
                log_message(head + QStringLiteral(" :: tab url :: ") + log_url(rest));
                if (appended)
                    continue;  // one tab a window
                record->add_tab(new UserWorkspace_Tab(j, QUrlQuery(rest).toString(QUrl::FullyEncoded)));
                log_message(head + QStringLiteral(" :: append tab"));
                appended = true;
            }
        }
        workspace.add_window(record);
    }

    log_message(kLog + QStringLiteral("parser create_user_workspace_json"));
    QString json = JSONparser().create_json_user_workspace(&workspace);
    if (json.contains(QLatin1Char('\r'))) {
        log_message(kLog + QStringLiteral("data contains \r"));
        json.remove(QLatin1Char('\r'));
    }
    if (json.contains(QLatin1Char('\n'))) {
        log_message(kLog + QStringLiteral("data contains \n"));
        json.remove(QLatin1Char('\n'));
    }
    key = key_;
    app_uuid = app_uuid_;
    app_terminal = app_terminal_;
    workspace_json = json;
    send_save_request(key, app_uuid, app_terminal, workspace_json);
}

QByteArray UserWorkspace_utility::save_body(const QString& key, const QString& app_uuid,
                                            const QString& app_terminal, const QString& workspace_json,
                                            const QString& vpn_domain)
{
    const QByteArray position =
        workspace_json.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals);
    QByteArray body = "key=" + form(key) + "&zectrl=save&app_uuid=" + form(app_uuid) + "&app_terminal="
                      + form(app_terminal) + "&app_position=" + form(QString::fromLatin1(position));
    if (!vpn_domain.isEmpty())
        body += "&zevpndomain=" + form(vpn_domain);
    return body;
}

void UserWorkspace_utility::send_save_request(const QString& key_, const QString& app_uuid_,
                                              const QString& app_terminal_, const QString& workspace_json_)
{
    log_message(kLog + QStringLiteral("send_save_request to ") + log_url(server_url));
    const QString target = server_url + QStringLiteral("/config/bin/zeworkspace-json.php");
    const QByteArray body =
        save_body(key_, app_uuid_, app_terminal_, workspace_json_, Http_singleton::instance()->get_vpn_domain());
    log_message(kLog + QStringLiteral("url_send          ") + log_url(target));
    // The session id never reaches the log.
    const QByteArray shown = "key=***" + body.mid(body.indexOf('&'));
    log_message(kLog + QStringLiteral("_post_variables  ") + QString::fromUtf8(shown));

    QNetworkRequest request{QUrl(target)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    if (network_manager)
        network_manager->deleteLater();
    network_manager = new NetworkAccessManager(this);
    connect(network_manager, &QNetworkAccessManager::finished, this, &UserWorkspace_utility::get_response);
    network_manager->post(request, body);
}

void UserWorkspace_utility::get_response(QNetworkReply* reply)
{
    if (!reply)
        return;
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    log_message(kLog + QStringLiteral("origin                 ") + log_url(reply->url()));
    const QJsonValue value = object.value(QLatin1String("zereturncode"));
    const int code = value.isDouble() ? value.toInt(-10) : -10;
    log_message(kLog + QStringLiteral("return_code ") + QString::number(code));
    const QStringList ok{QStringLiteral("OK")};
    if (code == 0) {
        Prompt::ask(nullptr, QMessageBox::Information, QString(), QString(), ok, 0,
                    QStringLiteral("Espace de travail enregistré."));
    } else if (code == -10) {
        Prompt::ask(nullptr, QMessageBox::Warning, QString(), QStringLiteral("Attention"), ok, 0,
                    QStringLiteral("Erreur lors de l'enregistrement de l'espace de travail"));
    } else {
        const QString message = object.value(QLatin1String("zeerrmesg")).toString();
        Prompt::ask(nullptr, QMessageBox::Warning, QString(), QStringLiteral("Attention"), ok, 0,
                    message.isEmpty() ? QStringLiteral("Erreur numéro : ") + QString::number(code)
                                      : QStringLiteral("Erreur : ") + message);
    }
    if (network_manager) {
        network_manager->deleteLater();  // the reply goes with it
        network_manager = nullptr;
    }
}

// ------------------------------------------------------------ restore

void UserWorkspace_utility::restore_user_workspace(QWidget* parent, const QString& workspaces_text,
                                                   const QString& scope)
{
    log_message(kLog + QStringLiteral("restore_user_workspace"));
    const std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(workspaces_text));
    if (!workspace || workspace->get_windows().isEmpty())
        return;
    log_message(kLog + QStringLiteral("workspace parsing DONE"));
    log_message(kLog + QStringLiteral("Windows init"));
    Settings settings{QString()};

    if (!scope.isEmpty() && settings.get_workspace_autoload(scope) > 0) {
        log_message(kLog + QStringLiteral("auto-load workspace (silencieux)"));
    } else {
        bool always = false;
        PromptQuestion q;
        q.parent = qobject_cast<WebView*>(parent) ? parent : nullptr;
        q.icon = QMessageBox::Information;
        q.text = QStringLiteral("Espace de travail utilisateur");
        q.informative_text = QStringLiteral("Souhaitez-vous recharger votre précédent espace de travail ?");
        q.buttons = {QStringLiteral("Non"), QStringLiteral("Oui")};
        q.roles = {QMessageBox::NoRole, QMessageBox::YesRole};
        q.window_flags = Qt::WindowStaysOnTopHint;
        q.check_box_text = QStringLiteral("Toujours charger cet espace de travail automatiquement");
        q.check_box_result = &always;
        if (Prompt::message(q) != 1)
            return;
        log_message(kLog + QStringLiteral("YES to reload workspace"));
        if (always && !scope.isEmpty())
            settings.set_workspace_autoload(scope, 1);
    }

    const QList<UserWorkspace_Window*> windows = workspace->get_windows();
    log_message(kLog + QStringLiteral("get windows list count ") + QString::number(windows.size()));
    auto usable = [](const UserWorkspace_Window* w) {
        return w && w->get_x() != -1 && w->get_y() != -1 && w->get_width() != -1 && w->get_height() != -1;
    };
    if (std::none_of(windows.begin(), windows.end(), usable)) {
        // Closing every window to open none would end the program.
        log_message(QStringLiteral("[WARN] UserWorkspace_utility :: no window with a position, nothing restored"));
        return;
    }

    BrowserApplication* app = BrowserApplication::instance();
    if (!app)
        return;
    QString session_id;
    QString base;
    MainWindow* current = app->get_window();
    WebView* view = current && current->get_tab_widget() ? current->get_tab_widget()->get_current_webview() : nullptr;
    if (view) {
        if (!view->is_server_origin(view->url())) {
            log_message(QStringLiteral("[WARN] UserWorkspace_utility :: current page is not on its server, nothing restored"));
            return;
        }
        session_id = view->get_session_id();
        base = view->get_server_proto() + QStringLiteral("://") + view->get_server_address() + QLatin1Char(':')
               + view->get_server_port();
        log_message(kLog + QStringLiteral("current url ") + log_url(view->url()));
    }

    // The program must not end between the last window closed and the first opened.
    const QEventLoopLocker keep_running;
    QApplication::closeAllWindows();
    for (const UserWorkspace_Window* w : windows) {
        if (!usable(w))
            continue;
        MainWindow* window = app->newMainWindow(true, false, w->get_x(), w->get_y(), w->get_width(),
                                                w->get_height(), w->get_maximized());
        for (const UserWorkspace_Tab* tab : w->get_tabs()) {
            const QString redirect = base + QStringLiteral("/bin/zeredirect.php?PHPSESSID=") + session_id
                                     + QStringLiteral("&REDIRECTION=")
                                     + QString::fromLatin1(tab->get_url().toUtf8().toBase64());
            window->setBrowser(base, redirect, false, QString(), false, true);
        }
    }
}
