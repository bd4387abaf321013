#pragma once

#include <QDialog>

class DownloadBinary;
class QQmlEngine;
class QQuickWidget;
class UpdateDialogController;

// The update dialog: a frameless, application-modal host of the Qt Quick
// update page, which talks only to its controller.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    UpdateDialog(DownloadBinary* updater, QWidget* parent);
    ~UpdateDialog() override;

    UpdateDialogController* controller() const { return m_controller; }
    QQuickWidget* view() const { return m_view; }

public slots:
    // Closes only while nothing is being installed.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onQuitRequested();

private:
    QQmlEngine* m_engine = nullptr;
    UpdateDialogController* m_controller = nullptr;
    QQuickWidget* m_view = nullptr;
};
