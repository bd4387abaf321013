#include "ptz/PtzCtrlWeb.h"

#include "app/Log.h"
#include "net/NetworkAccessManager.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <cmath>

namespace {

constexpr int security_stop_ms = 500;

QString whole(double value)
{
    return QString::number(qint64(std::trunc(value)));
}

QString text(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString resolution(int width, int height)
{
    return QStringLiteral("&resolution=") + QString::number(width) + QLatin1Char('x') + QString::number(height);
}

QString session_item(const QString& session)
{
    return QStringLiteral("&PHPSESSID=") + text(session);
}

void busy_warning()
{
    log_message(QStringLiteral("[WARN] PTZ Ctrl Web :: previous request not finished"));
}

} // namespace

PtzCtrlWeb::PtzCtrlWeb(QObject* parent)
    : QObject(parent)
    , m_manager(new NetworkAccessManager(this))
    , m_stop_timer(new QTimer(this))
{
    m_manager->set_ssl_accepted(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, &PtzCtrlWeb::request_finished);
    m_stop_timer->setSingleShot(true);
    connect(m_stop_timer, &QTimer::timeout, this, &PtzCtrlWeb::security_stop);
}

PtzCtrlWeb::~PtzCtrlWeb() = default;

void PtzCtrlWeb::send(const QString& address)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");  // the manager adds its User-Agent
    request.setTransferTimeout(m_transfer_timeout_ms);
    // Every gesture must reach the server, never a cached answer.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_reply = m_manager->get(request);
    m_reply_address = address;
    m_ready = false;
}

void PtzCtrlWeb::arm_security_stop()
{
    if (!m_stop_timer->isActive())
        m_stop_timer->start(security_stop_ms);
}

void PtzCtrlWeb::post_area(const QString& url, const QRect& area, int width, int height, const QString& session)
{
    if (!m_ready) {
        busy_warning();
        return;
    }
    send(url + QStringLiteral("&area=") + QString::number(area.x()) + QLatin1Char(',') + QString::number(area.y())
         + QLatin1Char(',') + QString::number(area.width()) + QLatin1Char(',') + QString::number(area.height())
         + resolution(width, height) + session_item(session));
}

void PtzCtrlWeb::post_clic(const QString& url, double x, double y, int width, int height, const QString& session)
{
    if (!m_ready) {
        log_message(QStringLiteral("[WARN] PTZ Ctrl Web :: clic :: previous request not finished"));
        return;
    }
    send(url + QStringLiteral("&clic=") + whole(x) + QLatin1Char(',') + whole(y) + resolution(width, height)
         + session_item(session));
}

int PtzCtrlWeb::post_continuous(const QString& url, bool hold, double x, double y, int width, int height,
                                const QString& session)
{
    if (!m_ready) {
        if (x == 0 && y == 0 && m_reply && m_reply_address.contains(QLatin1String("holdclic")))
            arm_security_stop();
        return -1;
    }
    const QString address = url + (hold ? QStringLiteral("&holdclic=") : QStringLiteral("&releaseclic="))
        + whole(x) + QLatin1Char(',') + whole(y) + resolution(width, height) + session_item(session);
    log_message(QStringLiteral("[INFO] PTZ Ctrl Web :: post continuous :: ") + log_url(address));
    send(address);
    return 1;
}

void PtzCtrlWeb::post_zoom(const QString& url, const QString& first, const QString& second, int width, int height,
                           const QString& session)
{
    if (!m_ready) {
        busy_warning();
        return;
    }
    send(url + QStringLiteral("&zoom=") + text(first) + QLatin1Char(',') + text(second) + resolution(width, height)
         + session_item(session));
}

void PtzCtrlWeb::joystick(const QString& url, double x, double y, double z, const QString& session)
{
    if (!m_ready) {
        log_message(QStringLiteral("[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending ")
                    + QString::number(x, 'g', 6) + QLatin1Char('x') + QString::number(y, 'g', 6) + QLatin1Char('x')
                    + QString::number(z, 'g', 6));
        if (x == 0 && y == 0) {
            log_message(QStringLiteral("[INFO] PTZ Ctrl Web :: send joystick security stop"));
            arm_security_stop();
        }
        return;
    }
    send(url + QStringLiteral("&joystick=") + whole(x) + QLatin1Char(',') + whole(y) + QLatin1Char(',') + whole(z)
         + session_item(session));
}

void PtzCtrlWeb::post_rightclic(const QString& url, int width, int height, const QString& session)
{
    if (!m_ready) {
        busy_warning();
        return;
    }
    send(url + QStringLiteral("&rightclic=1") + resolution(width, height) + session_item(session));
}

void PtzCtrlWeb::request_finished(QNetworkReply* reply)
{
    m_ready = true;
    if (reply == m_reply) {
        m_reply = nullptr;
        m_reply_address.clear();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool done = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    if (!done)
        log_message(QStringLiteral("[WARN] PTZ Ctrl Web :: request failed :: ") + log_url(reply->url())
                    + QStringLiteral(" :: ") + (status > 0 ? QString::number(status) : reply->errorString()));
    reply->deleteLater();
    emit send_request_finished(done ? 1 : -1);
}
