#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
struct ExportSelection;

// The folder dialog of a page's recording or archive download: an embedded
// folder chooser and, for recordings, the player builds to download with
// them, listed by a provider (then a fallback probe) on the thread pool,
// grouped by platform and preselected for the running system.
class ExportWithOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    // One player build.
    struct SelectedDownload {
        QUrl url;
        QString name;
        QString arch;
        QString sha256;
        QString os;
    };
    using OptionsProvider = std::function<QList<SelectedDownload>()>;
    using FallbackProbe = std::function<QList<SelectedDownload>(const std::atomic<bool>&)>;

    explicit ExportWithOptionsDialog(QWidget* parent = nullptr);
    // Sets the cancel flag a running probe watches; late results are dropped.
    ~ExportWithOptionsDialog() override;

    // false: no player build offered (archive downloads).
    void setOsIntegrationAvailable(bool available);
    // The sources of the builds list; each may run on the global thread pool.
    void setOptionsProvider(OptionsProvider provider);
    void setFallbackProbe(FallbackProbe probe);
    ExportSelection selection() const;

    // Texts of the builds list, shared with the tests.
    static QString platformFor(const SelectedDownload& entry);
    static QString displayLabelFor(const QString& name);
    static int ltsNumberOf(const QString& text);
    // The platform group of the system this client runs on.
    static QString currentPlatformName();

    // What the tests look at.
    QFileDialog* chooser() const { return m_chooser; }
    QCheckBox* integrationCheckBox() const { return m_integrate; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* acceptButton() const { return m_accept_button; }
    QList<QCheckBox*> optionCheckBoxes() const { return m_option_boxes; }
    QWidget* optionsContainer() const { return m_options_container; }
    QToolButton* optionsButton() const { return m_options_button; }
    bool isReady() const { return m_ready; }
    // The sidebar's folders, in order.
    QList<QUrl> sidebarUrls() const;
    // Whether a probe's cancel flag has been made, and its value.
    std::shared_ptr<std::atomic<bool>> cancelFlag() const { return m_cancel; }

public slots:
    void accept() override;

signals:
    void optionsBecameReady(bool ok);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onToggleOptions(bool expanded);
    void onIntegrateOsToggled(bool on);

private:
    void onChooserAccepted();
    void setAcceptEnabled(bool on);
    void adjustOptionsHeight();
    void refreshSidebar();
    QListView* findSidebarView() const;

    void startLoadingOptions();
    void startFallbackProbe();
    void onProviderFinished();
    void onProbeFinished();
    bool ensureOptionsLoaded();
    void buildDownloadOptions(const QList<SelectedDownload>& list);
    void preselectOsOption();
    void collectSelection();
    void setOsControlsEnabled(bool on);
    void setLoading(bool on);

    QFileDialog* m_chooser = nullptr;
    QToolButton* m_options_button = nullptr;
    QWidget* m_options_container = nullptr;
    QVBoxLayout* m_options_layout = nullptr;
    QLabel* m_loading_label = nullptr;
    QGroupBox* m_os_group = nullptr;
    QScrollArea* m_options_scroll = nullptr;
    QCheckBox* m_integrate = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    bool m_os_integration_available = true;
    bool m_ready = false;
    QPushButton* m_accept_button = nullptr;
    QString m_chosen_folder;
    QStringList m_chosen_options;
    QList<SelectedDownload> m_chosen_downloads;
    bool m_chosen_integrate = false;

    bool m_loaded = false;
    bool m_loading = false;
    QList<QCheckBox*> m_option_boxes;
    OptionsProvider m_provider;
    QFutureWatcher<QList<SelectedDownload>>* m_provider_watcher = nullptr;
    FallbackProbe m_probe;
    QFutureWatcher<QList<SelectedDownload>>* m_probe_watcher = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

// What the user chose.
struct ExportSelection {
    QString folder;
    QStringList options;
    QList<ExportWithOptionsDialog::SelectedDownload> downloads;
    bool integrateOs = false;
};
