#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;
class QObject;

// The download rows ask for whole files, never a range: only a 200 brings
// the whole file, and only when a Content-Range it carries covers the file
// from its first byte to its last. Why a reply is not the whole file, in
// French; empty when it is. Statuses outside 2xx are the callers' to judge.
QString partial_reply_text(int status, const QByteArray& content_range);

// Aborts the reply once out of the signal being handled (aborting it from
// within one of its own signals upsets Qt), if it is still running then and
// context still lives.
void abort_out_of_signal(QObject* context, QNetworkReply* reply);
