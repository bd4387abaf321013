#include "support/FakePlatformServer.h"
#include "transcode/Ze_Transcode_test_connection.h"

#include "app/Secrets.h"

#include <QSignalSpy>
#include <QtTest>

class tst_Ze_Transcode_test_connection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { FakePlatformServer::trust_test_ca(); }
    void outcomes_data();
    void outcomes();
    void key_check_body_data();
    void key_check_body();
    void silent_server_ends_in_error();
};

void tst_Ze_Transcode_test_connection::outcomes_data()
{
    QTest::addColumn<QByteArray>("api");  // empty: the default reply
    QTest::addColumn<int>("key_status");
    QTest::addColumn<QByteArray>("key");  // empty: the default reply
    QTest::addColumn<QString>("code");    // typed by the user
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("protection");
    QTest::addColumn<QString>("message");
    QTest::newRow("accepted") << QByteArray() << 200 << QByteArray() << "Kc81-x&y" << true << false << "";
    QTest::newRow("vpn domain: protected requests")
        << QByteArray(R"({"brivane_err":"","vpn_domain":"v.example"})") << 200 << QByteArray() << "Kc81" << true
        << true << "";
    QTest::newRow("connection type: protected")
        << QByteArray(R"({"connection_type":"relay"})") << 200 << QByteArray() << "Kc81" << true << true << "";
    QTest::newRow("wrong code") << QByteArray() << 200 << QByteArray() << "other" << false << false
                                << "Erreur d'authentification, clé de transmission inconnue (ERR_UNKNOWN_TRANSMIT_CODE)";
    QTest::newRow("maintenance") << QByteArray() << 200 << QByteArray(R"({"ZERETURN_CODE":"ERR_SERVER_MAINTENANCE"})")
                                 << "Kc81" << false << false << "Serveur en mode maintenance (ERR_SERVER_MAINTENANCE)";
    QTest::newRow("invalid token is no OK") << QByteArray() << 200
                                            << QByteArray(R"({"ZERETURN_CODE":"ERR_INVALID_TOKEN"})") << "Kc81"
                                            << false << false << "ERR_INVALID_TOKEN";
    QTest::newRow("KO") << QByteArray() << 200 << QByteArray(R"({"ZERETURN_CODE":"KO"})") << "Kc81" << false
                        << false << "KO";
    QTest::newRow("empty code") << QByteArray() << 200 << QByteArray(R"({"ZERETURN_CODE":""})") << "Kc81" << false
                                << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("key check not JSON") << QByteArray() << 200 << QByteArray("OK") << "Kc81" << false << false
                                        << "ERREUR DE TRANSMISSION";
    QTest::newRow("key check 500") << QByteArray() << 500 << QByteArray("<html>") << "Kc81" << false << false
                                   << "ERREUR DE TRANSMISSION";
    QTest::newRow("api failed") << QByteArray(R"({"brivane_err":"check failed"})") << 200 << QByteArray() << "Kc81"
                                << false << false << "ERREUR DE TRANSMISSION";
    QTest::newRow("api error of other words") << QByteArray(R"({"brivane_err":"busy"})") << 200 << QByteArray()
                                              << "Kc81" << false << false << "ERREUR DE TRANSMISSION";
}

void tst_Ze_Transcode_test_connection::outcomes()
{
    QFETCH(QByteArray, api);
    QFETCH(int, key_status);
    QFETCH(QByteArray, key);
    QFETCH(QString, code);
    QFETCH(bool, ok);
    QFETCH(bool, protection);
    QFETCH(QString, message);
    FakePlatformServer server;
    server.set_code(code == QLatin1String("other") ? QStringLiteral("Kc81") : code);
    if (!api.isEmpty())
        server.set_api_reply(FixtureReply::json(api));
    if (!key.isEmpty())
        server.set_key_reply(FixtureReply::text(key, key_status, "application/json"));
    Ze_Transcode_test_connection check(server.host(), server.port_text(), code);
    QSignalSpy oks(&check, &Ze_Transcode_test_connection::test_ok);
    QSignalSpy errors(&check, &Ze_Transcode_test_connection::test_error);
    check.start_test(QStringLiteral("20240501123400"), QStringLiteral("/v/a.zeseek"));
    QTRY_COMPARE_WITH_TIMEOUT(oks.size() + errors.size(), 1, 20000);
    QCOMPARE(oks.size(), ok ? 1 : 0);
    if (ok) {
        QCOMPARE(oks.first().first().toBool(), protection);
        QCOMPARE(server.server().requests().size(), 2);
    } else {
        QCOMPARE(errors.first().at(0).toString(), message);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("/v/a.zeseek"));
    }
}

void tst_Ze_Transcode_test_connection::key_check_body_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("with a start time") << "20240501123400" << "Kc81" << QByteArray("key=Kc81&action=checkkey&starttime=20240501123400");
    QTest::newRow("without") << "" << "Kc81" << QByteArray("key=Kc81&action=checkkey");
    QTest::newRow("a code cannot add fields") << "" << "a&action=x b" << QByteArray("key=a%26action%3Dx%20b&action=checkkey");
}

void tst_Ze_Transcode_test_connection::key_check_body()
{
    QFETCH(QString, start);
    QFETCH(QString, code);
    QFETCH(QByteArray, body);
    FakePlatformServer server;
    server.set_code(code);
    Ze_Transcode_test_connection check(server.host(), server.port_text(), code);
    QSignalSpy oks(&check, &Ze_Transcode_test_connection::test_ok);
    if (start.isEmpty())
        check.start_test();
    else
        check.start_test(start, QStringLiteral("tag"));
    QTRY_COMPARE_WITH_TIMEOUT(oks.size(), 1, 20000);
    QCOMPARE(server.key_checks(), QList<QByteArray>{body});
    QCOMPARE(server.server().requests().first().body,
             "key=" + secret_value(Secret::ApicheckKey).toLatin1() + "&zectrl=apicheck");
}

void tst_Ze_Transcode_test_connection::silent_server_ends_in_error()
{
    FakePlatformServer server;
    server.server().route("POST", "/cgi-bin/zeapictrl", FixtureReply::no_reply());
    Ze_Transcode_test_connection check(server.host(), server.port_text(), QStringLiteral("Kc81"));
    check.set_timeout_ms(300);
    QSignalSpy errors(&check, &Ze_Transcode_test_connection::test_error);
    check.start_test(QStringLiteral("20240501123400"), QStringLiteral("tag"));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("ERREUR DE TRANSMISSION"));
}

QTEST_MAIN(tst_Ze_Transcode_test_connection)
#include "tst_Ze_Transcode_test_connection.moc"
