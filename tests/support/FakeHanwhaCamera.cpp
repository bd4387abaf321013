/*
 * Stands in for a camera with one PTZ command address: answer() gives the reply last stored by
 * set_reply(), whatever the command says, and a 404 page elsewhere.
 */
#include "support/FakeHanwhaCamera.h"

#include <QMutexLocker>

FakeHanwhaCamera::FakeHanwhaCamera(const Options& options)
    : FakeCamera(options)
{
}

FakeHanwhaCamera::~FakeHanwhaCamera()
{
    // Must run here, while m_reply and this answer() still exist.
    stop();
}

void FakeHanwhaCamera::set_reply(const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_reply = reply;
}

FixtureReply FakeHanwhaCamera::ok()
{
    return FixtureReply::text("OK\r\n");
}

FixtureReply FakeHanwhaCamera::ng(int code, const QByteArray& details)
{
    return FixtureReply::text("NG\r\nError Code: " + QByteArray::number(code) + "\r\nError Details: " + details + "\r\n");
}

FixtureReply FakeHanwhaCamera::answer(const RecordedRequest& r)
{
    if (r.path != QLatin1String("/stw-cgi/ptzcontrol.cgi"))
        return not_found_page();
    QMutexLocker lock(&m_mutex);
    return m_reply;
}
