#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One part of a multipart form upload.
struct UploadPart {
    QString name;
    QString file_name;        // the "filename" parameter, empty for a text field
    QByteArray content_type;  // the part's Content-Type, empty when none
    QByteArray content;
};

// A multipart form upload as the receiver read it.
struct Upload {
    QStringList faults;             // what does not follow the multipart form; empty when sound
    QList<UploadPart> parts;        // in body order
    QMap<QString, QString> fields;  // the text parts (Latin-1), by name
    QByteArray cookie;              // the request's Cookie header
    QByteArray content_type;        // the request's Content-Type

    const UploadPart* file(const QString& name) const;
};

// The server side of a picture upload: reads a multipart/form-data body
// with the boundary its Content-Type names, and answers 200, 500, or drops
// the connection without a byte.
class UploadReceiver
{
public:
    enum class Answer { Ok, ServerError, Drop };

    static FixtureReply reply(Answer answer);
    static Upload parse(const RecordedRequest& request);
};
