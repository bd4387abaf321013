#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

// One part of a crash report's multipart body.
struct CrashReportPart {
    QString name;
    bool is_file = false;
    QString file_name;       // the "filename" parameter (file parts)
    QByteArray content_type; // the part's Content-Type (file parts)
    QByteArray content;
};

// One report as the fake endpoint read it.
struct CrashReport {
    QStringList faults;            // what does not follow the report's format; empty when sound
    QList<CrashReportPart> parts;  // in body order
    QMap<QString, QString> fields; // the text parts
    QByteArray content_type;       // the request's Content-Type
    QByteArray referer;

    QStringList field_names() const;  // text parts, sorted
    QStringList file_names() const;   // names of the file parts, in order ("upload_file_minidump", ...)
    const CrashReportPart* file(const QString& name) const;
    // The "sha_dump" / "sha_log" fields against the SHA-256 recomputed from the file parts.
    bool sha_dump_matches() const;
    bool sha_log_matches() const;
};

// The maker's crash-report endpoint, "/traitement" on the HTTPS fixture
// server: reads each report with the client's boundary, checks its form,
// and answers in the form the test chose.
class FakeCrashEndpoint
{
public:
    enum class Answer {
        CurrentListed,     // {"datas":{"status":"OK","debug":{"uploads":[the received file names]}}}
        CurrentEmptyList,  // status "OK", uploads []
        CurrentNotOk,      // status "not ok", the received file names listed
        OlderOk,           // both files "OK"
        OlderError4,       // both files "ERROR" with error code 4 (already received)
        OlderError5,       // both files "ERROR" with error code 5
        NotJson,           // an HTML error page
        Stall,             // reads the request, never answers
        Custom,            // the body given to set_custom_answer
    };
    enum class Certificate { Trusted, Untrusted };

    explicit FakeCrashEndpoint(Certificate certificate = Certificate::Trusted);
    ~FakeCrashEndpoint();

    bool start();
    void stop();
    QString url() const;  // https://127.0.0.1:<port>/traitement

    void set_answer(Answer answer);
    void set_custom_answer(const QByteArray& json);

    QList<CrashReport> reports() const;
    void clear_reports();
    int report_count() const;
    CrashReport last_report() const;
    bool wait_for_reports(int n, int timeout_ms = 20000) const;
    FixtureServer& server() { return *m_server; }

    // Makes the client side trust the test CA by default (the fake's Trusted certificate).
    static void trust_test_ca();
    // Reads a body made with the client's boundary.
    static CrashReport parse(const RecordedRequest& request);

    static constexpr const char* kBoundary = "---------------------------10757404324422";

private:
    FixtureReply answer_for(const CrashReport& report) const;

    std::unique_ptr<FixtureServer> m_server;
    mutable QMutex m_mutex;
    Answer m_answer = Answer::CurrentListed;
    QByteArray m_custom;
    QList<CrashReport> m_reports;
};
