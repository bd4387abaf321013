#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

struct ExportSelection;

// The folder-and-options dialog of a page's download. In this build it asks
// only for the folder (through the prompt seam); the list of player builds
// is not available, so it never offers or selects one.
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
    // Sets the cancel flag a running probe watches.
    ~ExportWithOptionsDialog() override;

    void setOsIntegrationAvailable(bool available);
    void setOptionsProvider(OptionsProvider provider);
    void setFallbackProbe(FallbackProbe probe);
    ExportSelection selection() const;

    // Accepted once a folder is chosen.
    int exec() override;

private:
    OptionsProvider m_provider;
    FallbackProbe m_probe;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    bool m_os_integration_available = true;
    QString m_folder;
};

// What the user chose.
struct ExportSelection {
    QString folder;
    QStringList options;
    QList<ExportWithOptionsDialog::SelectedDownload> downloads;
    bool integrateOs = false;
};
