#include "bridge/Upload_file.h"

#include "app/Log.h"
#include "net/NetworkAccessManager.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

Upload_file::Upload_file(QObject* parent) : QObject(parent) {}

void Upload_file::upload(const QString& file_path_, const QString& upload_address_, const QString& session_id)
{
    if (upload_address_.isEmpty()) {
        log_message(QStringLiteral("[ERROR] Upload file :: upload url not found "));
        return;
    }
    if (file_path_.isEmpty()) {
        log_message(QStringLiteral("[ERROR] Upload file :: output file path not found "));
        return;
    }
    upload_address = upload_address_;
    file_path = file_path_;

    QNetworkRequest request{QUrl(upload_address)};
    request.setRawHeader("Cookie", QByteArrayLiteral("PHPSESSID=") + session_id.toUtf8());
    // The session's cookie goes to the session's server and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_message(QStringLiteral("[ERROR] Upload_file :: File not found ") + file_path);
        return;
    }
    const QByteArray content = file.readAll();
    file.close();

    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
    QHttpPart audio;
    audio.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("video/mpeg4"));
    audio.setHeader(QNetworkRequest::ContentDispositionHeader,
                    QStringLiteral("form-data; name=\"audiofile\"; filename=\"%1\";")
                        .arg(QFileInfo(file_path).fileName()));
    audio.setBody(content);
    body->append(audio);
    QHttpPart session;
    session.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"PHPSESSID\""));
    session.setBody(session_id.toLatin1());
    body->append(session);

    auto* manager = new NetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &Upload_file::finished);
    QNetworkReply* reply = manager->post(request, body);
    body->setParent(reply);
    // Certificates are verified; only the one the user accepted for this server passes.
    const QList<QSslCertificate> accepted = QSslCertificate::fromData(accepted_certificate);
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, accepted](const QList<QSslError>& errors) {
        const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
        if (!peer.isNull() && !accepted.isEmpty() && peer == accepted.first())
            reply->ignoreSslErrors(errors);
    });
}

void Upload_file::finished(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    log_message(QStringLiteral("[INFO] Upload_file :: Finished ") + log_url(reply->url()) + QStringLiteral(" :: HTTP ")
                + (status.isValid() ? QString::number(status.toInt()) : QString()));
    const int code = status.isValid() ? status.toInt() : 0;
    if (reply->error() == QNetworkReply::NoError && code >= 200 && code < 300) {
        log_message(QStringLiteral("[INFO] Upload_file + del_file ") + file_path);
        if (QFile::exists(file_path) && QFile::remove(file_path))
            log_message(QStringLiteral("[INFO] Upload_file :: remove ") + file_path);
        emit send_message(QStringLiteral("Upload finished."));
    } else if (status.isValid()) {
        // The recording stays for another try.
        emit send_message(QStringLiteral("Upload failed : HTTP ") + QString::number(code));
    } else {
        emit send_message(QStringLiteral("Upload failed : ") + reply->errorString());
    }
    reply->deleteLater();
    deleteLater();
}
