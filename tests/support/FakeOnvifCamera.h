#pragma once

#include "support/FakeCamera.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

// An ONVIF camera: device, media (1.0), media2, PTZ and imaging services under
// "/onvif/<service>", answering SOAP 1.2 requests with the replies a camera
// sends. Every request is read with QXmlStreamReader and checked: a SOAP 1.2
// envelope, well formed, the action of its Content-Type equal to the
// operation's namespace and name, sent to the service that has it; a request
// that fails is listed in problems(). Every operation but GetSystemDateAndTime
// needs a WS-Security UsernameToken whose digest is recomputed from the
// camera's password, whose Created is within 300 s of the camera's clock and
// whose nonce was never used before; else ter:NotAuthorized. Service addresses
// are advertised on another loopback address (127.0.0.2 by default), where a
// second listener counts what reaches it (decoy_requests()).
class FakeOnvifCamera : public FakeCamera
{
public:
    enum class TokenForm { Attribute, ProfileTokenChild, TokenChild };
    enum class SourceForm { SourceToken, VideoSourceToken, InputToken, VideoSourceAttribute, None };

    struct Camera {
        bool media1 = true;          // Media (1.0) advertised
        bool media2 = true;          // Media2 advertised
        bool media2_refused = false; // ... and its GetProfiles answered ter:ActionNotSupported
        bool ptz = true;             // PTZ service advertised and PTZ configurations in the profiles
        bool imaging = true;         // imaging service advertised and answering
        bool get_services = true;    // false: GetServices is a ter:ActionNotSupported fault
        TokenForm token_form = TokenForm::Attribute;
        SourceForm source_form = SourceForm::SourceToken;  // Media (1.0) profiles; Media2 uses its VideoSource
        QString profile_token = QStringLiteral("Profile_1");
        QString node_token = QStringLiteral("PTZNode_1");
        QString video_source = QStringLiteral("VideoSource_1");
        bool fov = true;             // field-of-view translations accepted
        std::optional<double> zoom_position = 0.25;  // the status's Zoom x; none: no Zoom element
        double pan_max = 1, tilt_max = 1, zoom_min = -1, zoom_max = 1, relative_zoom_max = 1;
        bool move_options = true;    // GetMoveOptions gives Relative/Distance
        double focus_min = -3, focus_max = 5;
        bool soap11_faults = false;  // faults in the SOAP 1.1 form
        bool ns2 = false;            // every element of a reply under the prefix ns2
        qint64 clock_offset_s = 0;   // the camera's clock against the UTC clock
        bool clock_needs_auth = false;
        QList<QPair<QString, QString>> presets = {
            {QStringLiteral("1"), QStringLiteral("Gate")},
            {QStringLiteral("2"), QStringLiteral("Preset 2")},
            {QStringLiteral("3"), QStringLiteral("Door")},
        };
        QString advertised_host = QStringLiteral("127.0.0.2");
    };

    // One request as the camera read it.
    struct Call {
        QString service;    // "device_service", "media_service", ...
        QString operation;  // local name of the Body's element
        QString ns;         // its namespace
        QString action;     // from the Content-Type
        // Text of the elements below the operation by path ("ProfileToken",
        // "Velocity/PanTilt"), attributes as path@name ("Velocity/PanTilt@x").
        QMap<QString, QString> values;
        QString username;
        QString created;
        QString nonce;
        bool authorised = false;
        QByteArray body;
    };

    FakeOnvifCamera();
    explicit FakeOnvifCamera(const Camera& camera, const Options& options = Options());
    ~FakeOnvifCamera() override;

    // Starts the camera and the listener of the advertised address.
    bool start();

    QList<Call> calls() const;
    QStringList operations() const;
    // The calls of one operation, in order.
    QList<Call> calls_of(const QString& operation) const;
    bool wait_for_calls(int n, int timeout_ms = 10000) const;
    QStringList problems() const;
    int auth_failures() const;
    int decoy_requests() const;

    // Replaces the answer to an operation ("GetServices") or to an operation
    // of one service ("media2_service/GetProfiles"); the request is still read
    // and recorded.
    void set_reply(const QString& operation, const FixtureReply& reply);
    void set_clock_offset(qint64 seconds);
    QList<QPair<QString, QString>> presets() const;
    QDateTime camera_clock() const;

    static FixtureReply html_404() { return not_found_page(); }
    static FixtureReply empty_reply();
    static FixtureReply silent() { return FixtureReply::no_reply(); }
    // A SOAP 1.2 fault: Code value, one Subcode value, Reason text.
    static FixtureReply soap12_fault(const QString& code, const QString& subcode, const QString& reason);

protected:
    FixtureReply answer(const RecordedRequest& request) override;

private:
    struct Element;
    FixtureReply reply(const Element& body_child, int status = 200) const;
    FixtureReply fault(const QString& code, const QStringList& subcodes, const QString& reason) const;
    FixtureReply answer_call(const Call& call);
    QString xaddr(const QString& service) const;
    bool check_token(const Call& call, QString* problem);

    Camera m_camera;
    QHash<QString, FixtureReply> m_overrides;
    QList<Call> m_calls;
    QStringList m_problems;
    int m_auth_failures = 0;
    QSet<QString> m_nonces;
    int m_next_preset = 100;
    std::atomic<qint64> m_clock_offset_s{0};
    std::unique_ptr<FixtureServer> m_decoy;
};
