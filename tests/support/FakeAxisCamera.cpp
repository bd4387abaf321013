#include "support/FakeAxisCamera.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

FakeAxisCamera::FakeAxisCamera(Kind kind, const Options& options)
    : FakeCamera(options)
    , m_kind(kind)
{
}

FakeAxisCamera::~FakeAxisCamera()
{
    stop();
}

void FakeAxisCamera::set_position_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_position = reply;
}

void FakeAxisCamera::set_optics_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_optics = reply;
}

void FakeAxisCamera::set_command_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_command = reply;
}

double FakeAxisCamera::magnification() const
{
    QMutexLocker lock(&m_mutex);
    return m_magnification;
}

FixtureReply FakeAxisCamera::position_text()
{
    return FixtureReply::text("pan=-12.3456\ntilt=4.5000\nzoom=1\niris=1250\nfocus=7120\nautofocus=on\nautoiris=on\n");
}

FixtureReply FakeAxisCamera::error_text()
{
    return FixtureReply::text("Error: PTZ is not available for this video channel\n");
}

FixtureReply FakeAxisCamera::empty_reply()
{
    return FixtureReply::text(QByteArray());
}

FixtureReply FakeAxisCamera::unauthorized_reply()
{
    return FixtureReply::text(unauthorized_page(), 401, "text/html; charset=iso-8859-1");
}

FixtureReply FakeAxisCamera::optics_json(const QByteArray& json)
{
    return FixtureReply::json(json).with_header("Cache-Control", "no-cache");
}

FixtureReply FakeAxisCamera::optics_error(const QByteArray& message)
{
    return optics_json(R"({"apiVersion":"1.2","error":{"code":2004,"message":")" + message + R"("}})");
}

FixtureReply FakeAxisCamera::answer(const RecordedRequest& r)
{
    QMutexLocker lock(&m_mutex);
    if (r.path == QLatin1String("/axis-cgi/opticscontrol.cgi")) {
        if (m_optics)
            return *m_optics;
        if (m_kind != Kind::OpticsOnly)
            return not_found_page();
        return optics_answer(r);
    }
    if (r.path == QLatin1String("/axis-cgi/com/ptz.cgi")) {
        const bool position = r.raw_query == QLatin1String("query=position");
        if (position && m_position)
            return *m_position;
        if (m_kind != Kind::Ptz)
            return not_found_page();
        if (position)
            return position_text();
        return m_command ? *m_command : FixtureReply::status_only(204);
    }
    return not_found_page();
}

// Mutex held by answer().
FixtureReply FakeAxisCamera::optics_answer(const RecordedRequest& r)
{
    const QJsonObject call = QJsonDocument::fromJson(r.body).object();
    const QString method = call.value(QStringLiteral("method")).toString();
    QJsonObject data;
    if (method == QLatin1String("getCapabilities")) {
        data.insert(QStringLiteral("optics"),
                    QJsonArray{QJsonObject{{QStringLiteral("opticsId"), QStringLiteral("0")},
                                           {QStringLiteral("magnification"), true},
                                           {QStringLiteral("focus"), false}}});
    } else if (method == QLatin1String("getOptics")) {
        data.insert(QStringLiteral("optics"),
                    QJsonArray{QJsonObject{{QStringLiteral("opticsId"), QStringLiteral("0")},
                                           {QStringLiteral("magnification"), m_magnification}}});
    } else if (method == QLatin1String("setMagnification")) {
        const QJsonArray optics = call.value(QStringLiteral("params")).toObject().value(QStringLiteral("optics")).toArray();
        m_magnification = optics.first().toObject().value(QStringLiteral("magnification")).toDouble(m_magnification);
    } else {
        return optics_error("Method not supported");
    }
    const QJsonObject reply{{QStringLiteral("apiVersion"), QStringLiteral("1.2")},
                            {QStringLiteral("context"), call.value(QStringLiteral("context"))},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("data"), data}};
    return optics_json(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}
