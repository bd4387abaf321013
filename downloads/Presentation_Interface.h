#pragma once

#include "downloads/Ui_DownloadItem_Presentation.h"

#include <QNetworkReply>
#include <QString>
#include <QWidget>

class QLabel;

// One row of the downloads page, on the shared row form. The page sees rows
// only through these operations and learns every change by statusChanged().
class Presentation_Interface : public QWidget, public Ui_DownloadItem_Presentation
{
    Q_OBJECT
public:
    explicit Presentation_Interface(QWidget* parent = nullptr) : QWidget(parent) {}
    ~Presentation_Interface() override = default;

    virtual void init() = 0;
    virtual bool isFinished() const = 0;
    virtual void setFinished() = 0;
public slots:
    virtual void finished() = 0;
public:
    virtual bool hasError() const = 0;
    virtual bool isStarted() const = 0;
    virtual void setStarted() = 0;
    virtual bool isPaused() const = 0;
public slots:
    virtual void start_downloading_item() = 0;
public:
    virtual bool isSuccessful() const = 0;
    virtual QString get_filename() const = 0;
    virtual void setType(const QString& type) = 0;
    virtual QString getType() const = 0;
    virtual void updateInfoLabel() = 0;
    virtual QString sizeToText(qint64 bytes) const = 0;
public slots:
    virtual void downloadReadyRead() = 0;
    virtual void error(QNetworkReply::NetworkError code) = 0;
    virtual void downloadProgress(qint64 bytes_received, qint64 bytes_total) = 0;
    virtual void metaDataChanged() = 0;
    virtual void stop() = 0;
private slots:
    virtual void tryAgain() = 0;
    virtual void open() = 0;
    virtual void openRep() = 0;
signals:
    // After every change that can move the row between the page's lists.
    void statusChanged();

public:
    // Text rules the rows share.
    // "%1 %2": whole units of o, ko, Mo or Go.
    static QString size_text(qint64 bytes);
    struct RemainingTime {
        double value = 0.0;
        QString unit;
    };
    // From the bytes so far and the time since the start: whole seconds, or
    // minutes above 60 seconds; never 0.
    static RemainingTime remaining_time(qint64 received, qint64 total, qint64 elapsed_ms);
    // The progress text of a transfer: "%1 sur %2 (%3/s) %4" while running;
    // the output size, or "%1 sur %2 - Arrêté", once ended.
    static QString progress_text(qint64 received, qint64 total, qint64 elapsed_ms, bool running,
                                 qint64 output_size);
    // The label and progress-bar styles and the 48 x 48 file icon.
    static QString label_style();
    static QString progress_bar_style();
    static void set_file_icon(QLabel* label);

protected:
    bool m_finished = false;
    bool m_started = false;
    bool m_error = false;
    QString m_type;
};

Q_DECLARE_METATYPE(Presentation_Interface*)
