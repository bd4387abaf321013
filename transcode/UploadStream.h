#pragma once

#include "player/ZeFrame.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QString>

class QIODevice;
class QUrl;

// The wire format of the uploads to "/cgi-bin/zerecimport": a multipart form
// whose "zeframe" file part carries the platform's inner stream ("--myboundary"
// parts: the frames of one minute, or one JPEG picture), with the stream's
// length and SHA-256 as form fields; and the reading of the server's reply.
class UploadStream
{
public:
    static constexpr const char* kBoundary = "---------------------------193971182219750";

    struct Upload {
        QNetworkRequest request;
        QByteArray body;
        qint64 stream_size = 0;  // the inner stream ("buffersize")
        QByteArray sha;          // its SHA-256, 64 lower-case hex digits
    };

    // The frames of one minute ("yyyyMMddHHmm"), each read from the data
    // file at its offset; a short file gives the bytes there are.
    static Upload frame_upload(const QString& server, const QString& port, const QString& key,
                               const QList<ZeFrame>& frames, const QString& minute, QIODevice* data_file);
    // One picture, decoded by content and written again as JPEG; a picture
    // that does not decode gives an empty part.
    static Upload picture_upload(const QString& server, const QString& port, const QString& key,
                                 const QString& datetime, const QString& picture_path);

    // The inner streams alone.
    static QByteArray frame_stream(const QList<ZeFrame>& frames, QIODevice* data_file);
    static QByteArray picture_stream(const QByteArray& jpeg, const QString& datetime);
    static QByteArray jpeg_of(const QString& picture_path);

    // A return code that means the upload (or the key) was taken: "OK",
    // blanks around it ignored.
    static bool is_ok_code(const QString& code);

    struct Reply {
        bool ok = false;
        QString result;  // value of the result key
        QString error;   // value of the error key, as the server wrote it
    };
    // Frames: "ZERETURN_CODE"; a picture whose reply URL contains
    // "zedataimport": "zereturncode" and "zeerrcode".
    static Reply read_reply(const QByteArray& body, const QUrl& reply_url, bool picture);

private:
    static Upload finish(const QString& server, const QString& port, QByteArray body, qsizetype stream_start,
                         QMap<QString, QString> fields);
    static void append_frame_stream(QByteArray& out, const QList<ZeFrame>& frames, QIODevice* data_file);
    static void append_frame_part(QByteArray& out, const ZeFrame& frame, QIODevice* data_file);
};
