#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Delivers one report to the maker's crash-report endpoint: the dump, the
// log file, or both, with the user's e-mail and description, in one
// multipart POST over HTTPS. What the endpoint confirms is cleaned up: a
// dump is deleted with its ".meta" file, the log is emptied. Also discards
// a report the user chose not to send. Created for one report; once its
// reply is handled (or the post could not be made) it deletes itself. A
// report that did not reach the endpoint is announced by failed(), its files
// kept for another try.
class DumpSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 120000;

    explicit DumpSender(QObject* parent = nullptr);
    ~DumpSender() override;

    void set_email(const QString& email) { m_email = email; }
    void set_comment(const QString& comment) { m_comment = comment; }
    // Upload time-out (no byte moving for that long ends the transfer).
    void set_timeout_ms(int ms) { m_timeout_ms = ms; }

    // Builds and posts the report; returns at once. An empty path sends the log alone.
    void upload_dump(const QString& dump_path);
    // Discards a report: the dump and its sidecar go, the log is emptied.
    void remove_dump(const QString& dump_path);

    static void remove_meta_file(const QString& path);

    // Operating system, kernel and processor as the report names them.
    static QString system_text();

    // The multipart boundary the endpoint reads.
    static QByteArray boundary() { return QByteArrayLiteral("---------------------------10757404324422"); }

signals:
    // The report was not received: the post was refused, the transfer failed
    // or the endpoint confirmed none of its files. cause: French, lower case.
    void failed(const QString& cause);

public slots:
    void slot_send_request_finished();
    void slot_uploadprogress(qint64 sent, qint64 total);
    void slot_error(QNetworkReply::NetworkError code);

private:
    // What one reply confirms.
    struct Confirmation {
        bool dump = false;
        bool log = false;
    };
    Confirmation read_confirmation(const QByteArray& body) const;

    QUrl m_endpoint;
    QString m_dump_path;
    QString m_email;
    QString m_comment;
    int m_timeout_ms = kDefaultTimeoutMs;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
};
