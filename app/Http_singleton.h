#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>

// The one process-wide state object: product identity, start options, and the
// few values one component sets and others read. Created on first use, never
// destroyed before the process ends. Fields are written on the GUI thread and
// read from any thread, hence the atomics.
class Http_singleton : public QObject
{
    Q_OBJECT
public:
    static Http_singleton* instance();

    // Identity (constants).
    QString get_app_name() const { return QStringLiteral("Ostrel"); }
    QString get_display_name() const;
    QString get_version() const { return QStringLiteral(OSTREL_VERSION); }
    QString get_log_file_name() const { return QStringLiteral("zelogfile.log"); }
    QString get_store_organisation() const { return QStringLiteral("config"); }
    QString get_store_application() const { return QStringLiteral("ZeApp"); }
    QString get_apps_url() const;
    bool is_dev_build() const { return false; }

    // The data folder: <home>/.Ostrel
    QString get_data_path() const;

    // Files of the external configuration, read anew at each call.
    QString get_external_icon_path() const;
    QString get_background_color() const;
    QString get_favorite_line_color() const;

    int get_log_level() const { return m_log_level.load(); }
    void set_log_level(int level) { m_log_level.store(level); }

    bool is_kiosk() const { return m_kiosk.load(); }
    void set_kiosk(bool v) { m_kiosk.store(v); }

    QString get_user_path() const;
    void set_user_path(const QString& path);
    // Where the kiosk keeps its log, cache and analysis files: the user path
    // in kiosk mode, else empty; an empty "--user_path=" counts as none.
    QString get_kiosk_folder() const;

    QString get_external_path() const;
    void set_external_path(const QString& path);

    bool is_autoupdate_enabled() const { return m_autoupdate_enabled.load(); }
    void set_autoupdate_enabled(bool v) { m_autoupdate_enabled.store(v); }

    bool is_autoupdate_started() const { return m_autoupdate_started.load(); }
    void set_autoupdate_started(bool v) { m_autoupdate_started.store(v); }

    int get_remote_debug_port() const { return m_remote_debug_port.load(); }
    void set_remote_debug_port(int port) { m_remote_debug_port.store(port); }

    int get_cameras_limit() const { return m_cameras_limit.load(); }
    void set_cameras_limit(int limit) { m_cameras_limit.store(limit); }

    bool get_display_only_usb_device() const { return m_display_only_usb_device.load(); }
    void set_display_only_usb_device(bool v) { m_display_only_usb_device.store(v); }

    int get_display_count() const { return m_display_count.load(); }
    void set_display_count(int count) { m_display_count.store(count < 0 ? 0 : count); }

    void set_vpn_connection(bool known, bool value);
    bool is_vpn_connection();

    void set_standalone(bool value);
    bool is_standalone() const { return m_standalone.load(); }

    QString get_vpn_domain() const { return QString(); }

    void make_nonce(int count);
    QString get_nonce() const { return m_nonce; }

    // Request identity text ("User-Agent"), made anew for each use.
    QString build_user_agent(const QString& key_text, bool protection) const;
    // The same text for a given local time (the clock seam of the tests).
    QString build_user_agent_at(const QDateTime& when, const QString& key_text, bool protection) const;

private:
    Http_singleton();
    QString read_app_conf(const QString& key, const QString& fallback) const;

    QString m_nonce;
    QString m_user_path;          // null when "--user_path=" was not given
    QString m_external_path{""};  // empty, not null: the working directory
    std::atomic<bool> m_autoupdate_enabled{true};
    std::atomic<int> m_log_level{0};
    std::atomic<int> m_remote_debug_port{0};
    std::atomic<bool> m_standalone_decided{false};
    std::atomic<bool> m_standalone{false};
    std::atomic<bool> m_vpn_connection{false};
    std::atomic<bool> m_vpn_connection_known{false};
    std::atomic<int> m_display_count{0};
    std::atomic<int> m_cameras_limit{4};
    std::atomic<bool> m_kiosk{false};
    std::atomic<bool> m_display_only_usb_device{false};
    std::atomic<bool> m_autoupdate_started{false};
};

// SHA-256 of the UTF-8 bytes of text, 64 lower-case hexadecimal digits.
QString sha256_hex(const QString& text);
