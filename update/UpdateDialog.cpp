#include "update/UpdateDialog.h"

#include "app/Log.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(DownloadBinary* binary, QWidget* parent) : QDialog(parent), m_binary(binary)
{
    setWindowTitle(QStringLiteral("Mise à jour"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("La mise à jour automatique n'est pas encore disponible dans cette version."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    log_message(QStringLiteral("[INFO] UpdateDialog :: constructor :: update installation not available in this build"));
}
