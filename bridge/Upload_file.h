#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;

// Posts one talk-back recording to the server as a multipart form under the
// page's session, and removes the file once the server has taken it.
class Upload_file : public QObject
{
    Q_OBJECT
public:
    explicit Upload_file(QObject* parent);

    // The server certificate the user accepted in the view for that server (PEM), or empty.
    void set_accepted_certificate(const QByteArray& pem) { accepted_certificate = pem; }
    void upload(const QString& file_path, const QString& upload_address, const QString& session_id);

signals:
    void send_message(QString state);

public slots:
    void finished(QNetworkReply* reply);

private:
    QString upload_address;
    QString file_path;
    QByteArray accepted_certificate;
};
