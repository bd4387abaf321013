#pragma once

#include "support/FakeCamera.h"

// A camera with the ISAPI PTZ addresses "/ISAPI/PTZCtrl/channels/<n>/continuous"
// and ".../position3D" for channels 1 to channels(): a PUT there answers a
// ResponseStatus "OK" document, another channel a 404 one; anything else
// answers the 404 page. The bodies are in commands().
class FakeHikCamera : public FakeCamera
{
public:
    explicit FakeHikCamera(const Options& options = Options(), int channels = 1);
    ~FakeHikCamera() override;

    static QByteArray response_status(const QByteArray& url, int code, const QByteArray& text,
                                      const QByteArray& sub_code);

protected:
    FixtureReply answer(const RecordedRequest& request) override;

private:
    int m_channels;
};
