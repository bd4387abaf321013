#pragma once

#include "support/FakeCamera.h"

// A camera with "/stw-cgi/ptzcontrol.cgi", answering "OK" (or any reply set);
// other paths answer the 404 page.
class FakeHanwhaCamera : public FakeCamera
{
public:
    explicit FakeHanwhaCamera(const Options& options = Options());
    ~FakeHanwhaCamera() override;

    void set_reply(const FixtureReply& reply);

    static FixtureReply ok();
    // "NG", the error code and its details, as the camera refuses a command.
    static FixtureReply ng(int code, const QByteArray& details);

protected:
    FixtureReply answer(const RecordedRequest& request) override;

private:
    FixtureReply m_reply = ok();
};
