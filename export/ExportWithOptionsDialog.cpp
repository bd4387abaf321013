#include "export/ExportWithOptionsDialog.h"

#include "app/Log.h"
#include "app/Prompt.h"

ExportWithOptionsDialog::ExportWithOptionsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Choix du répertoire d'enregistrement"));
}

ExportWithOptionsDialog::~ExportWithOptionsDialog()
{
    m_cancel->exchange(true);
}

void ExportWithOptionsDialog::setOsIntegrationAvailable(bool available)
{
    m_os_integration_available = available;
}

void ExportWithOptionsDialog::setOptionsProvider(OptionsProvider provider)
{
    m_provider = std::move(provider);
}

void ExportWithOptionsDialog::setFallbackProbe(FallbackProbe probe)
{
    m_probe = std::move(probe);
}

ExportSelection ExportWithOptionsDialog::selection() const
{
    ExportSelection s;
    s.folder = m_folder;
    return s;
}

int ExportWithOptionsDialog::exec()
{
    log_message(QStringLiteral("[WARN] ExportWithOptionsDialog :: options :: player builds not available in this "
                               "build"));
    m_folder = Prompt::existing_directory(parentWidget(), windowTitle());
    setResult(m_folder.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    return result();
}
