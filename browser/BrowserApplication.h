#pragma once

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

#include <memory>

class ConnectionTest;
class DownloadBinary;
class DownloadManager;
class MainWindow;

// The program's application object: the command line into the state
// object, the list of main windows, the automatic connection of the start
// window, the update check and the one download manager.
class BrowserApplication : public QApplication
{
    Q_OBJECT
public:
    BrowserApplication(int& argc, char** argv);
    ~BrowserApplication() override;

    static BrowserApplication* instance();

    MainWindow* get_window();
    QList<MainWindow*> get_windows();
    void clean_windows();
    static DownloadManager* download_manager();
    void set_connect_url(const QString& url) { connect_url = url; }
    void start_auto_update();
    // A termination signal: every main window closes as the user would close
    // it, without questions; is_terminating() is true from then on.
    void close_windows_for_exit();
    bool is_terminating() const { return terminating; }
    // After the event loop: closes what outlived it (a banner left open after
    // its main window, a player, a dialog), lets the deletions run and waits,
    // within a bound, for the video threads of their views to end, so that
    // nothing of them runs while the application object and the libraries go.
    void end_remaining_windows();
    void show_update_dialog();
    QIcon default_icon(const QUrl& url = QUrl());

    // Applies command-line arguments (the program path first) as the
    // constructor does with the process's own.
    void apply_arguments(const QStringList& arguments);

    QString get_connect_url() const { return connect_url; }
    bool is_fullscreen() const { return fullscreen; }
    int get_kiosk_width() const { return kiosk_width; }
    int get_kiosk_height() const { return kiosk_height; }
    bool is_update_available() const { return update_available; }
    QString get_update_label() const { return update_label; }
    bool is_resume_offer_done() const { return resume_offer_done; }
    void set_resume_offer_done(bool done) { resume_offer_done = done; }
    ConnectionTest* get_connection_test() const { return connection_test; }
    DownloadBinary* get_updater() const { return updater; }

public slots:
    MainWindow* newMainWindow(bool _connectScreen, bool autoConnect = true);
    MainWindow* newMainWindow(bool connectScreen, bool autoConnectEnable, int x, int y, int width, int height,
                              int maximized);
    void checkConnect(const QString& url_auto_connect, bool isHttps);
    void checkZeapictrlConnect(const QString& serveur, const QString& url_autoconnect, bool isHttps);

private slots:
    void automatic_connection_failed();
    void onUpdateAvailable(QVersionNumber current, QVersionNumber remote, QString notes, QUrl packageUrl,
                           QString sha256);

private:
    QString title() const;
    void show_connection_failure(const QString& message);
    void ensure_connection_test(MainWindow* window);
    void show_at_stored_geometry(MainWindow* window);

    bool resume_offer_done = false;
    bool terminating = false;
    ConnectionTest* connection_test = nullptr;
    QList<QPointer<MainWindow>> main_windows;
    QPointer<MainWindow> probe_window;  // the window the automatic connection opens in
    bool fullscreen = false;
    QIcon default_window_icon;
    QString connect_url{""};
    int kiosk_width = -1;
    int kiosk_height = -1;
    DownloadBinary* updater = nullptr;
    bool update_available = false;
    bool update_dialog_open = false;
    QString update_label;
    std::unique_ptr<DownloadManager> downloads;  // the one download manager, made on first use
};
