#pragma once

#include <QDialog>
#include <QStringList>

// The removable-drive picker of the import page. Not built yet: running it
// logs that it is not available and ends rejected, so nothing is picked.
class UsbExplorerDialog : public QDialog
{
    Q_OBJECT
public:
    UsbExplorerDialog(const QStringList& nameFilters, bool usbOnly, QWidget* parent = nullptr);

    int exec() override;
    QStringList selectedPaths() const { return {}; }
    QStringList selectedFiles() const { return {}; }

private:
    QStringList name_filters;
    bool usb_only = false;
};
