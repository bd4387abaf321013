#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <memory>

// One part of an import's inner stream, as the server read it.
struct ImportedFrame {
    QByteArray streamid;
    QByteArray content_type;
    QByteArray framesize;
    QByteArray keyframe;
    QByteArray timestamp;
    qint64 declared_length = -1;  // its Content-Length line
    QByteArray data;
};

// One upload to "/cgi-bin/zerecimport" as the server parsed it.
struct ImportRequest {
    QString problem;  // empty when the form, its digest and its stream are right
    QString file_name;                // of the "zeframe" part
    QMap<QString, QString> fields;    // every form field but "zeframe"
    QByteArray stream;                // the inner stream
    bool picture = false;
    QList<ImportedFrame> frames;      // frames, or the one picture part
    QString minute() const { return fields.value(QStringLiteral("datetime")).left(12); }
};

// The platform server as the import tool meets it, on an HTTPS FixtureServer
// (the IP leaf of TestCerts): the API check "/cgi-bin/zeapictrl", the
// transmission-code check and the import endpoint "/cgi-bin/zerecimport",
// and the picture import's redirect target "/cgi-bin/zedataimport".
// The import endpoint checks the form (boundary, Referer, Content-Length),
// recomputes "sha" and "buffersize", parses the "--myboundary" parts and
// keeps the frames per minute; a form that does not hold answers
// "ERR_FRAME_CORRUPTED". Call trust_test_ca() once so that clients trust it.
class FakePlatformServer
{
public:
    FakePlatformServer();
    ~FakePlatformServer();
    FakePlatformServer(const FakePlatformServer&) = delete;
    FakePlatformServer& operator=(const FakePlatformServer&) = delete;

    static void trust_test_ca();

    FixtureServer& server() { return m_server; }
    QString host() const { return m_server.host(); }
    QString port_text() const { return QString::number(m_server.port()); }

    // The API key the API check accepts (default: the program's setting)
    // and the transmission code the key check accepts.
    void set_api_key(const QString& key);
    void set_code(const QString& code);

    // Replies. API check: {"brivane_err":"","connection_type":""} by
    // default (a wrong API key gets {"brivane_err":"app auth failed"}).
    // Key check of the right code: {"ZERETURN_CODE":"OK"} by default (a
    // wrong code gets "ERR_UNKNOWN_TRANSMIT_CODE"). Import of a sound form:
    // {"ZERETURN_CODE":"OK"} by default.
    void set_api_reply(const FixtureReply& reply);
    void set_key_reply(const FixtureReply& reply);
    void set_import_reply(const FixtureReply& reply);
    // Picture imports answer with a redirect to "/cgi-bin/zedataimport",
    // which answers {"zereturncode": code, "zeerrcode": error}.
    void set_picture_redirect(const QString& code, const QString& error);
    // Delay of the two check replies.
    void set_check_delay_ms(int ms);

    static FixtureReply code_reply(const QString& code);  // {"ZERETURN_CODE": code}

    QList<ImportRequest> imports() const;
    int import_count() const;
    // Frames received per minute "yyyyMMddHHmm", over every sound import.
    QMap<QString, QList<ImportedFrame>> frames_by_minute() const;
    // The bodies of the key checks, as sent.
    QList<QByteArray> key_checks() const;

    // Parses an upload body as the import endpoint does.
    static ImportRequest parse_import(const RecordedRequest& request, const QString& expected_referer);
    static bool parse_inner_stream(const QByteArray& stream, ImportRequest* out);

private:
    FixtureReply answer_api(const RecordedRequest& request);
    FixtureReply answer_import(const RecordedRequest& request);

    FixtureServer m_server;
    mutable QMutex m_mutex;
    QString m_api_key;
    QString m_code;
    std::unique_ptr<FixtureReply> m_api_reply;
    std::unique_ptr<FixtureReply> m_key_reply;
    std::unique_ptr<FixtureReply> m_import_reply;
    bool m_redirect = false;
    QString m_redirect_code;
    QString m_redirect_error;
    int m_check_delay_ms = 0;
    QList<ImportRequest> m_imports;
    QList<QByteArray> m_key_checks;
};
