#pragma once

#include "ptz/NativePTZInterface.h"
#include "ptz/Onvif_ptz.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class DomParser;
class QTimer;

// The ONVIF camera driver: SOAP 1.2 over HTTP(S) POST with a WS-Security
// UsernameToken digest whose Created time follows the camera's clock, every
// request a job of the driver's PtzJobWorker. At creation it discovers the
// camera step by step (clock, services, profiles, video source, PTZ node,
// presets, status), one request per step, each step waiting at most a fixed
// time; commands given meanwhile wait as one pending request (the latest) and
// run once the driver is ready. Every reply comes back through the base's
// send_request_finished_ex to handle_response, routed by its command tag.
//
// status_message(status, command, fault, "ONVIF"): 1 success ("Init" with the
// supported modes once ready), 0 a node or preset step failed, -1 a step, a
// preset or a focus command failed, -2 transport, page, authentication
// ("Auth") or PTZ failure, -99 the camera clock could not be read.
// After a PTZ reply: send_request_finished 1 done, 2 done (all speeds 0), -1 fault.
class Onvif : public NativePTZInterface
{
    Q_OBJECT
public:
    Onvif(QString proto, QString ip, QString port, QString user, QString password, QString speed_ratio,
          QString zoomspeed_ratio, QString channel, bool probe_at_start, bool debug);
    ~Onvif() override;

    // --- driver interface
    int do_PTZ(QString type, bool zoom_only, float x, float y, float z, int width, int height, int channel,
               int area_width, int area_height) override;
    // "ListPresets", "GotoPreset", "SetPreset", "RemovePreset"; 1 sent or kept, -1 refused.
    int do_Preset(QString action, QString preset, QString profile_token) override;
    bool supportsPresets() const override;
    bool hasImagingService() const override;
    bool supportsFocus() const override { return hasImagingService(); }
    // Mode 1 automatic, 2 manual; direction 1 near, other far, 0 none.
    bool setFocusMode(int mode) override;
    bool focusOnePush() override;
    bool focusContinuous(int direction, float speed) override;
    bool focusStop() override;
    bool focusStep(int direction, float step) override;
    bool getFocusStatus() override;
    QString supportedModes() const override;
    bool loadProbeCache(const QJsonObject& cache, QString* error) override;
    QJsonObject exportProbeCache() const override;

    // --- SOAP transport
    static QByteArray buildSoapEnvelope(const QByteArray& header, const QByteArray& body);
    // UsernameToken with a fresh 16-byte nonce; an empty created takes the UTC clock.
    static QByteArray buildWsseHeader(const QString& user, const QString& password, const QString& created);
    // The camera's UTC time now, "yyyy-MM-ddTHH:mm:ssZ"; empty without a readable camera time.
    QString cameraTimeNow() const;
    static QString buildServiceUrl(const QString& scheme, const QString& host, const QString& port,
                                   const QString& path);
    QString deviceServiceUrl() const;
    static QString soapContentType(const QString& action);
    // &, <, >, " and ' as their predefined entities.
    static QString xmlEscape(const QString& text);
    // One device or media request by command name; service is a path below
    // "/onvif/" or a whole address.
    void get_onvif_action(const QString& service, const QString& command);

    // --- service addresses
    bool hasMedia1Service() const;
    bool hasMedia2Service() const;
    int detectMediaVersion() const;
    static int detectMediaVersion(const QMap<QString, QString>& services);
    QString mediaServiceNamespace() const;
    QString mediaServiceName() const;
    QString mediaServiceUrl() const;
    QString ptzServiceUrl() const;
    QString imagingServiceUrl() const;
    QString normalizeServiceUrl(const QString& address) const;
    // The address to send to for an advertised one, given the configured
    // camera: paths are put below its "/onvif/", an address on another
    // scheme, host or port is moved onto it, one that is no valid http(s)
    // URL counts as not advertised (empty).
    static QString normalizeServiceUrl(const QString& address, const QString& proto, const QString& ip,
                                       const QString& port, bool* rewritten = nullptr);
    QString defaultVideoSourceToken() const;
    bool hasVideoSourceToken() const;
    // Relative zoom step of an area zoom of that factor from the current zoom (0 wide .. 1 tele).
    static double areaZoomTranslation(double factor, double current);

    // --- state
    bool is_ready() const;
    bool is_authenticated() const { return m_authenticated; }
    int init_step() const { return m_init_step; }
    int media_version() const { return m_media_version; }
    QMap<QString, QString> services() const { return m_services; }
    Onvif_ptz* ptz_record() const { return m_ptz.data(); }
    bool focus_distance_known() const { return m_distance_known; }

    // Test seam, process-wide: the longest wait of one initialisation step
    // (values <= 0 restore 10000 ms).
    static void set_step_timeout_for_tests(int ms);

public slots:
    // Stops the pan and tilt that a false click started.
    void stop_false_clic();

private slots:
    void handle_response(int status, QString command, QString response);
    void on_step_timeout();

private:
    struct PendingPreset {
        QString action, preset, profile;
    };
    // A request kept while the focus move options are asked for, so that the
    // worker's latest-wins queue cannot drop that query.
    struct HeldRequest {
        bool focus_step = false;
        int direction = 0;
        double step = 0;
        QString url;
        QByteArray envelope;
        QString action;
        QString tag;
        bool stop = false;
    };

    enum class ServicesRead { Read, Empty, AskedCapabilities };

    void dispatch(int status, const QString& tag, const QString& text);
    // The chain's readings, shared by the chain and by the replies outside it.
    // The camera clock stored and the next request sent; false when the reply has no time.
    bool read_clock(const QString& text, bool in_chain);
    // The service map of a GetServices or GetCapabilities reply; GetCapabilities
    // asked when the camera does not offer GetServices.
    ServicesRead read_services(const QString& command, const QString& text, bool in_chain);
    // The media version of the map and its profiles asked; false without a media service.
    bool select_media_after(const QString& command, bool log_selected);
    // True when the reply gave profiles; without, a Media2 fault turns to Media1 once (fell_back).
    bool read_profiles(const QString& text, bool* fell_back);
    // The next query for the first profile, or the step's failure without one.
    void query_for_first_profile(const QString& command, const QString& text, int next_step, const QString& next,
                                 bool in_chain);
    // The status read: ready, reported, the pending request run.
    void status_read_ready(bool in_chain);
    void init_chain_step(const QString& command, const QString& text);
    void handle_outside_chain(int status, const QString& command, const QString& text);
    void handle_ptz_reply(int status, const QString& command, const QString& text);
    void handle_preset_reply(int status, const QString& command, const QString& text);
    void handle_focus_reply(int status, const QString& command, const QString& text);
    void continue_after_profiles(bool in_chain);
    void list_presets_reply();
    void area_zoom_second_step(bool fault, const QString& text);
    void fail_step(int status, const QString& command, const QString& fault);
    void store_camera_time(const QString& time);

    void requestSystemDateAndTime();
    void selectMediaServiceAndRequestProfiles();
    void applyCachedStateAsReady();
    void failInit();
    void flushPendingRequest();
    bool isMedia2FaultWithMedia1Fallback(const QString& reply) const;
    void parseAndStoreVideoSourceToken(const QString& reply);
    // True when GetVideoSources was sent.
    bool requestVideoSourcesIfNeeded();

    void PTZ_action(const QString& command, QString profile_token, const QString& x, const QString& y,
                    const QString& z);
    void action(const QString& command, const QString& argument);
    void PTZ_preset_action(const QString& command, const QString& profile_token, const QString& preset);
    bool sendFocusSetMode(int mode);
    bool sendFocusContinuous(int direction, double speed);
    bool sendFocusStep(int direction, double step);
    bool sendFocusStop();
    bool sendFocusGetStatus();
    void requestFocusMoveOptions();
    void parseFocusMoveOptions(const QString& reply);
    QString imaging_token(const char* sender, const QString& tag_word);
    bool post_imaging(const char* log_name, const QString& operation, const QString& body, const QString& tag);

    QString probe_tag(const QString& command) const;
    QString creation_time() const;
    QByteArray envelope_for(const QString& body) const;
    void log_envelope(const QString& prefix, const QString& url, const QByteArray& envelope) const;
    // Every request goes out here: held while the move options are asked for,
    // timed while the initialisation waits for it.
    // stop: the request stops the camera (it never waits long behind a move).
    void post(const QString& url, const QByteArray& envelope, const QString& action, const QString& tag,
              bool stop = false);
    void release_held();
    void report(int status, const QString& command, const QString& fault);

    bool has_profiles() const;
    bool cache_usable() const;
    QString command_profile_token() const;
    void speed_limits(double& lx, double& ly, double& lz) const;
    void keep_pending(const PendingPtzRequest& request);

    // Initialisation (initial values of a new driver)
    bool m_probe_mode = true;
    bool m_probe_finished = false;
    bool m_authenticated = false;
    bool m_initialised = false;
    bool m_init_in_progress = true;
    int m_init_step = 1;
    QString m_camera_time;
    QDateTime m_camera_time_utc;  // m_camera_time read, invalid when it does not read
    QElapsedTimer m_camera_time_taken;
    QMap<QString, QString> m_services;
    int m_media_version = 0;
    bool m_media2_fallback_done = false;
    bool m_profiles_loaded = false;
    bool m_ptz_configured = false;
    bool m_probe_cache_loaded = false;
    QString m_cached_profile_token;
    QString m_video_source_token;
    QPointer<Onvif_ptz> m_ptz;
    std::unique_ptr<DomParser> m_parser;
    std::optional<PendingPtzRequest> m_pending;
    std::optional<PendingPreset> m_pending_preset;
    QTimer* m_step_timer = nullptr;
    QString m_step_tag;     // tag of the request the current step waits for
    QString m_ignored_tag;  // late outcome of a step that timed out

    // PTZ moves
    bool m_fov_announced = false;
    bool m_fov_refused = false;
    bool m_click_pending = false;
    double m_click_x = 0, m_click_y = 0;
    int m_click_width = -1, m_click_height = -1, m_click_channel = 0;
    bool m_false_click_running = false;
    bool m_area_pending = false;
    QString m_area_profile;
    double m_area_pan = 0, m_area_tilt = 0, m_area_factor = 1.0;
    double m_area_zoom_low = 0, m_area_zoom_high = 1.0, m_area_zoom_scale = 1.0;
    double m_cached_x_max = 1.0, m_cached_y_max = 1.0, m_cached_z_max = 1.0;

    // Presets
    bool m_preset_list_request = false;
    QString m_preset_list_profile;

    // Focus
    bool m_move_options_requested = false;
    bool m_move_options_out = false;
    bool m_distance_known = false;
    double m_distance_min = 0, m_distance_max = 0;
    std::optional<HeldRequest> m_held;
};
