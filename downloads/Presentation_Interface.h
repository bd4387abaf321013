#pragma once

#include "downloads/Ui_DownloadItem_Presentation.h"

#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QString>
#include <QWidget>

class QProgressBar;

// A row of the downloads page: a widget on the shared row form. The page
// sees rows only through these operations, in this order, and learns every
// change through statusChanged. Rows live on the GUI thread.
//
// Implementers emit this class's statusChanged and declare no signal of that
// name themselves: the page connects through this class, and a signal of the
// same name in a subclass would be a different signal that never reaches it.
class Presentation_Interface : public QWidget, public Ui_DownloadItem_Presentation
{
    Q_OBJECT
public:
    ~Presentation_Interface() override;

    virtual void init() = 0;
    virtual bool isFinished() const = 0;
    virtual void setFinished() = 0;
    virtual void finished() = 0;                // a slot in every implementer
    virtual bool hasError() const = 0;
    virtual bool isStarted() const = 0;
    virtual void setStarted() = 0;
    virtual bool isPaused() const = 0;
    virtual void start_downloading_item() = 0;  // a slot in every implementer
    virtual bool isSuccessful() const = 0;
    virtual QString get_filename() const = 0;
    virtual void setType(const QString& type) = 0;
    virtual QString getType() const = 0;
    virtual void updateInfoLabel() = 0;
    virtual QString sizeToText(qint64 size) const = 0;

public slots:
    virtual void downloadReadyRead() = 0;
    virtual void error(QNetworkReply::NetworkError code) = 0;
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) = 0;
    virtual void metaDataChanged() = 0;
    virtual void stop() = 0;

private slots:
    virtual void tryAgain() = 0;
    virtual void open() = 0;
    virtual void openRep() = 0;

signals:
    void statusChanged();

public:
    // Text rules shared by the rows.
    // "%1 %2": the byte count in o, ko, Mo or Go, truncated.
    static QString size_text(qint64 bytes);
    // Bytes per second since the start; 0 before the first millisecond.
    static double transfer_rate(qint64 received, qint64 elapsed_ms);
    struct RemainingTime {
        double value = 1;
        QString unit;  // "secondes" or "minutes"
    };
    // What is left at that rate, in seconds or, past 60, in minutes; never 0.
    static RemainingTime remaining_time(qint64 received, qint64 total, double rate);
    // "%1 sur %2 (%3/s) %4" while running; once ended, the output's size when
    // everything came, else "%1 sur %2 - Arrêté". total 0: unknown.
    static QString progress_text(qint64 received, qint64 total, qint64 elapsed_ms, bool running,
                                 qint64 output_size);
    // Sets a bar to value / maximum, both in KiB when either passes the
    // bar's 32-bit range. A maximum of 0 is Qt's busy bar.
    static void set_bar(QProgressBar* bar, qint64 value, qint64 maximum);

    // Styles the page and the finished rows give a row's widgets.
    static QString label_style();
    static QString progress_bar_style();

protected:
    // Created without a parent: the page's table adopts the row.
    Presentation_Interface();

    // setupUi on the row, then the common set-up: the five buttons (pause
    // kept when keep_pause) and the bar hidden, open, open-folder and retry
    // connected. Each implementer connects its stop button itself.
    void setup_common(bool keep_pause = false);
    // Standard file icon at 48 x 48, label and bar styles.
    void apply_row_look();
    // The bar rule of downloadProgress: busy for an unknown total, else the
    // announced size (KiB text) or the total as maximum.
    void show_progress(qint64 received, qint64 total, const QString& announced_kib);

    bool m_finished = false;
    bool m_started = false;
    bool m_error = false;
    QString m_type;
};

Q_DECLARE_METATYPE(QList<Presentation_Interface*>)
