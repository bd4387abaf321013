/*
 * A table of login cases is run through an external curl process against a fake camera living in
 * the test process. A row sets the scheme the camera asks for, the scheme curl answers with and
 * the password. The test then checks the HTTP status curl prints and the number of commands the
 * camera recorded, since a refused request must leave no command behind.
 */
#include "support/FakeHikCamera.h"

#include <QProcess>
#include <QTest>

// The fake cameras' credential check, tried with an independent client: the
// curl command.
class tst_FakeCamera : public QObject
{
    Q_OBJECT
private slots:
    void credentials_checked_like_a_camera_data();
    void credentials_checked_like_a_camera();
};

void tst_FakeCamera::credentials_checked_like_a_camera_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QStringList>("curl_auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected_status");
    QTest::addColumn<int>("commands");

    const int basic = int(FakeCamera::Auth::Basic);
    const int digest = int(FakeCamera::Auth::Digest);
    QTest::newRow("digest, right password") << digest << QStringList{"--digest"} << "Zx9!pass" << "200" << 1;
    QTest::newRow("digest, wrong password") << digest << QStringList{"--digest"} << "Zx9!pas" << "401" << 0;
    QTest::newRow("digest asked, basic answered") << digest << QStringList{"--basic"} << "Zx9!pass" << "401" << 0;
    QTest::newRow("basic, right password") << basic << QStringList{"--basic"} << "Zx9!pass" << "200" << 1;
    QTest::newRow("basic, wrong password") << basic << QStringList{"--basic"} << "wrong" << "401" << 0;
    QTest::newRow("basic, no credentials") << basic << QStringList{} << QString() << "401" << 0;
}

void tst_FakeCamera::credentials_checked_like_a_camera()
{
    QFETCH(int, auth);
    QFETCH(QStringList, curl_auth);
    QFETCH(QString, password);
    QFETCH(QString, expected_status);
    QFETCH(int, commands);

    FakeCamera::Options options;
    options.auth = FakeCamera::Auth(auth);
    FakeHikCamera camera(options);
    QVERIFY(camera.start());

    QStringList arguments = curl_auth;
    // A null password leaves out -u altogether, which is the row without credentials; an empty but
    // non-null one would still send the user name.
    if (!password.isNull())
        arguments << "-u" << options.user + ":" + password;
    // The reply body is thrown away and just the status code is printed, so curl's whole output
    // can be compared with "200" or "401". Without -X PUT, --data-binary would make the request a
    // POST.
    arguments << "-s" << "-o" << "/dev/null" << "-w" << "%{http_code}" << "-X" << "PUT"
              << "--data-binary" << "<PTZData><zoom>0</zoom></PTZData>"
              << camera.server().url("/ISAPI/PTZCtrl/channels/1/continuous");
    QProcess curl;
    curl.start("curl", arguments);
    QVERIFY(curl.waitForFinished(20000));
    QCOMPARE(QString::fromLatin1(curl.readAllStandardOutput()), expected_status);
    // A digest login starts with a request that is answered by a challenge; that one must not
    // count, so the digest row expects 1.
    QCOMPARE(camera.command_count(), commands);
    // first() needs a non-empty list, so the body is compared just in the accepted rows.
    if (commands)
        QCOMPARE(camera.commands().first().body, QByteArray("<PTZData><zoom>0</zoom></PTZData>"));
}

QTEST_GUILESS_MAIN(tst_FakeCamera)
#include "tst_FakeCamera.moc"
