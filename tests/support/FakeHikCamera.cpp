/*
 * Answers ISAPI PTZ requests from the address alone: answer() matches method and path, checks the
 * channel against m_channels and wraps the verdict in a ResponseStatus document. The body of the
 * PUT plays no part in the reply.
 */
#include "support/FakeHikCamera.h"

#include <QRegularExpression>

FakeHikCamera::FakeHikCamera(const Options& options, int channels)
    : FakeCamera(options)
    , m_channels(channels)
{
}

FakeHikCamera::~FakeHikCamera()
{
    stop();
}

QByteArray FakeHikCamera::response_status(const QByteArray& url, int code, const QByteArray& text,
                                          const QByteArray& sub_code)
{
    // The arguments go in unescaped, so callers pass XML-ready text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus version=\"2.0\">\n<requestURL>" + url
        + "</requestURL>\n<statusCode>" + QByteArray::number(code) + "</statusCode>\n<statusString>" + text
        + "</statusString>\n<subStatusCode>" + sub_code + "</subStatusCode>\n</ResponseStatus>\n";
}

FixtureReply FakeHikCamera::answer(const RecordedRequest& r)
{
    static const QRegularExpression address(QStringLiteral("^/ISAPI/PTZCtrl/channels/(\\d+)/(continuous|position3D)$"));
    const QRegularExpressionMatch m = address.match(r.path);
    if (!m.hasMatch() || r.method != "PUT")
        return not_found_page();
    // toInt() gives 0 for a number too large for an int, so such a channel fails the range check
    // below, as channel 0 does.
    const int channel = m.captured(1).toInt();
    const QByteArray url = r.path.toUtf8();
    if (channel < 1 || channel > m_channels)
        return FixtureReply::text(response_status(url, 4, "Invalid Operation", "notSupport"), 404,
                                  "application/xml; charset=\"UTF-8\"");
    return FixtureReply::text(response_status(url, 1, "OK", "ok"), 200, "application/xml; charset=\"UTF-8\"");
}
