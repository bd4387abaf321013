#pragma once

#include <QDialog>

class DownloadBinary;

// The update dialog. Installing updates is not built yet: the dialog only
// says so.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    UpdateDialog(DownloadBinary* binary, QWidget* parent);

private:
    DownloadBinary* m_binary = nullptr;
};
