#pragma once

#include "support/FakeCamera.h"

#include <optional>

// A camera with "/axis-cgi/com/ptz.cgi" (Ptz), with only
// "/axis-cgi/opticscontrol.cgi" (OpticsOnly: a motorised lens whose
// magnification it keeps), or with neither (both answer the 404 page).
// Defaults: "query=position" answers position_text(), other ptz.cgi requests
// 204 No Content; the optics interface answers getCapabilities, getOptics and
// setMagnification as JSON. Each can be replaced with any reply.
class FakeAxisCamera : public FakeCamera
{
public:
    enum class Kind { Ptz, OpticsOnly, Neither };

    explicit FakeAxisCamera(Kind kind, const Options& options = Options());
    ~FakeAxisCamera() override;

    void set_position_reply(const FixtureReply& reply);
    void set_optics_reply(const FixtureReply& reply);
    void set_command_reply(const FixtureReply& reply);
    double magnification() const;

    static FixtureReply position_text();           // "pan=...\ntilt=...\nzoom=..."
    static FixtureReply error_text();              // "Error: ..."
    static FixtureReply empty_reply();             // 200, no body
    static FixtureReply unauthorized_reply();      // the 401 page, without a challenge
    static FixtureReply optics_error(const QByteArray& message);  // {"error":{"message":...}}
    static FixtureReply optics_json(const QByteArray& json);      // any JSON text, with its headers

protected:
    FixtureReply answer(const RecordedRequest& request) override;

private:
    FixtureReply optics_answer(const RecordedRequest& request);

    Kind m_kind;
    std::optional<FixtureReply> m_position;
    std::optional<FixtureReply> m_optics;
    std::optional<FixtureReply> m_command;
    double m_magnification = 1.0;
};
