#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;

// Checks a destination before an upload: the server's API check on
// "/cgi-bin/zeapictrl", then the transmission code on "/cgi-bin/zerecimport".
// Ends with test_ok or test_error. Lives on the thread that creates it; its
// managers and replies are its children.
class Ze_Transcode_test_connection : public QObject
{
    Q_OBJECT
public:
    Ze_Transcode_test_connection(const QString& server, const QString& port, const QString& transmission_key);
    ~Ze_Transcode_test_connection() override;

    void start_test(const QString& start_time, const QString& tag);
    void start_test();
    void api_check();
    void check_key(bool app_protection);

    // Transfer time-out of each of the two requests (30000 ms by default).
    void set_timeout_ms(int ms) { timeout_ms = ms; }

    // The message for a key-check return code: the table's French text and
    // the code in brackets, the code itself when unknown, the fallback for
    // an empty code.
    QString message_for(const QString& code) const;

signals:
    void test_ok(bool app_protection);
    void test_error(const QString& message, const QString& tag);

private slots:
    void get_response(QNetworkReply* reply);
    void request_finished();

private:
    void fail(const QString& message);

    QString server;
    QString port;
    QString transmission_key;
    QString start_time;
    QString tag;
    QMap<QString, QString> return_codes;
    bool app_protection = false;
    int timeout_ms = 30000;
    QNetworkReply* key_reply = nullptr;
    bool ended = false;
};
