#include "browser/UsbExplorerDialog.h"

#include "app/Log.h"

UsbExplorerDialog::UsbExplorerDialog(const QStringList& nameFilters, bool usbOnly, QWidget* parent)
    : QDialog(parent), name_filters(nameFilters), usb_only(usbOnly)
{
}

int UsbExplorerDialog::exec()
{
    log_message(QStringLiteral("[WARN] UsbExplorerDialog :: exec :: removable-drive picker not available in this build"));
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
}
