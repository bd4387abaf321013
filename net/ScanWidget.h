#pragma once

#include "net/NetworkChoices.h"
#include "net/Scan.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QHostInfo;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// The "Scanner réseau" side panel: pick a network or type a range, scan it,
// and hand a found server to the connection page.
class ScanWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScanWidget(QWidget* parent = nullptr);
    // The drop-down filled from the interfaces and raw routes given instead of this machine's.
    ScanWidget(const QList<NetworkInterfaceInfo>& interfaces, const QList<RouteEntry>& routeTable,
               QWidget* parent = nullptr);
    ~ScanWidget() override;

    // "a.b.c.d" (a /24) or "a.b.c.d/n" with n from 8 to 32.
    static bool parseCidr(const QString& text, QString& address, int& prefix);

    // Test seam: reverse lookups answered by this function instead of the
    // system resolver; an empty function restores the resolver.
    using HostNameResolver = std::function<QString(const QString& ip)>;
    static void set_host_name_resolver_for_tests(HostNameResolver resolver);

signals:
    void emit_ip(QString ip, QString port);
    void emit_close();

public slots:
    void onInterfaceChanged();
    void updateScanAvailability();
    void doScan();
    void insertRow(QString ip, QString port);
    void onScanRange(int hostCount, Scan::RangeMode mode);
    void onProgress(int current, int total, QString ip);
    void scanFinished();
    void close_widget();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const QList<NetworkInterfaceInfo>& interfaces, const QList<RouteEntry>& routeTable);
    void populateNetworks(const QList<NetworkInterfaceInfo>& interfaces,
                          const QList<RouteEntry>& routeTable);
    void addRoutedNetworkRow(const RouteEntry& route, bool indented);
    void startScan();
    void requestStop();
    void connectSelected();
    void refreshStatusText();
    void applyVisibility();
    void abortHostLookups();
    void lookUpHostName(const QString& ip, QPointer<QLabel> hostLabel, QPointer<QLabel> addressLabel);
    void resetResults();
    bool otherNetworkCurrent() const;
    QString rangeMessage() const;

    QPushButton* m_scan_button = nullptr;
    QPushButton* m_connect_button = nullptr;
    QListWidget* m_result_list = nullptr;
    QLabel* m_status_label = nullptr;
    QWidget* m_empty_state = nullptr;
    QLabel* m_hint_label = nullptr;
    QProgressBar* m_progress_bar = nullptr;
    QComboBox* m_network_combo = nullptr;
    QLineEdit* m_range_edit = nullptr;
    Scan* m_scan = nullptr;
    QList<int> m_pending_lookups;
    bool m_scanning = false;
    bool m_cancel_requested = false;
    bool m_finished_once = false;
    bool m_no_interface = false;
    int m_range_mode = Scan::ExactSubnet;
    int m_found_count = 0;
    QString m_last_probed;
    QStringList m_width_labels;
};
