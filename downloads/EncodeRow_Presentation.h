#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

class QThread;

// What the two export rows of the downloads page share: the player's export
// row and the server's. The state flags, the buttons while running and after
// a failure, the retry and the opening of the result or its folder. Each row
// logs under its own name and drives its own exporter.
class EncodeRow_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    ~EncodeRow_Presentation() override;

    void init() override;
    bool isFinished() const override { return m_finished; }
    void setFinished() override;
    bool hasError() const override { return m_error; }
    bool isStarted() const override { return m_started; }
    void setStarted() override;
    bool isPaused() const override { return m_paused; }
    bool isSuccessful() const override;
    QString get_filename() const override { return m_filePath; }
    void setType(const QString& type) override { m_type = type; }
    QString getType() const override { return m_type; }

signals:
    void stop_button_pressed();
    void tryAgainFromError(QString type);

public slots:
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void metaDataChanged() override;

private slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

protected:
    // log_name heads every log line of the row ("[INFO] <log_name> :: ...").
    // keep_pause as in setup_common; each row connects its stop button itself.
    EncodeRow_Presentation(const QString& file_path, const QString& log_name, bool keep_pause);

    void log_row(const QString& text) const;
    static void set_offered(QWidget* button, bool on);
    // Progress bar and stop button while running, the open buttons otherwise.
    void show_running(bool running);
    // The start's first steps; false, logged, when there is no exporter to start.
    bool begin_start(bool has_exporter);
    // The start's last steps, once the exporter's signals are connected.
    void start_exporter(QThread* exporter);
    // The bar's range is set once, by the first report: then the part done.
    void show_seconds_left(qint64 left);
    // The message, the retry button, a stop and the error state.
    void show_failure(const QString& message);
    // The end of the exporter's run; keep_error leaves a failed row failed.
    void show_finished(bool keep_error);

    QString m_filePath;
    QFile m_file;
    qint64 m_bytesReceived = 0;
    QElapsedTimer m_downloadTimer;
    int m_totalSeconds = -1;
    bool m_paused = false;

private:
    QString m_logName;
};
