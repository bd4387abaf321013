#include "app/Http_singleton.h"
#include "net/ScanWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Panels here are built from described interfaces, never from this machine's,
// and only 127.0.0.0/8 ranges are scanned.

class tst_ScanWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parseCidr_data();
    void parseCidr();
    void typedRangeValidation_data();
    void typedRangeValidation();
    void closeButtonAsksTheHost();
};

void tst_ScanWidget::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    ScanWidget::set_host_name_resolver_for_tests([](const QString& ip) { return ip; });
}

void tst_ScanWidget::parseCidr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");

    QTest::newRow("network with prefix") << "192.168.0.0/24" << true << "192.168.0.0" << 24;
    QTest::newRow("bare address means /24") << "192.168.1.9" << true << "192.168.1.9" << 24;
    QTest::newRow("leading zeros made canonical") << "010.001.002.003/16" << true << "10.1.2.3" << 16;
    QTest::newRow("blanks around and inside") << "  10.0.0.0 / 16 " << true << "10.0.0.0" << 16;
    QTest::newRow("lowest prefix 8") << "10.0.0.0/8" << true << "10.0.0.0" << 8;
    QTest::newRow("highest prefix 32") << "10.0.0.5/32" << true << "10.0.0.5" << 32;
    QTest::newRow("octet above 255") << "192.168.1.300/24" << false << "" << 0;
    QTest::newRow("prefix 7") << "192.168.1.0/7" << false << "" << 0;
    QTest::newRow("prefix 33") << "192.168.1.0/33" << false << "" << 0;
    QTest::newRow("slash without prefix") << "192.168.1.0/" << false << "" << 0;
    QTest::newRow("three numbers") << "192.168.1" << false << "" << 0;
    QTest::newRow("four digits") << "1921.168.1.0" << false << "" << 0;
    QTest::newRow("prefix not decimal") << "10.0.0.0/0x10" << false << "" << 0;
    QTest::newRow("second slash") << "10.0.0.0/16/2" << false << "" << 0;
    QTest::newRow("trailing text") << "10.0.0.0x" << false << "" << 0;
    QTest::newRow("signed octet") << "+10.0.0.0" << false << "" << 0;
    QTest::newRow("host name") << "serveur.local" << false << "" << 0;
    QTest::newRow("empty") << "   " << false << "" << 0;
}

void tst_ScanWidget::parseCidr()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(int, prefix);

    QString gotAddress = QStringLiteral("untouched");
    int gotPrefix = -99;
    QCOMPARE(ScanWidget::parseCidr(text, gotAddress, gotPrefix), ok);
    if (ok) {
        QCOMPARE(gotAddress, address);
        QCOMPARE(gotPrefix, prefix);
    } else {
        QCOMPARE(gotAddress, QStringLiteral("untouched"));
        QCOMPARE(gotPrefix, -99);
    }
}

void tst_ScanWidget::typedRangeValidation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("status"); // empty: hidden

    const QString invalid = QStringLiteral("Réseau invalide. Format attendu : 192.168.0.0/24");
    QTest::newRow("valid range") << "127.0.0.0/24" << true << "";
    QTest::newRow("bare address") << "127.0.0.9" << true << "";
    QTest::newRow("three numbers") << "192.168.1" << false << invalid;
    QTest::newRow("prefix too short") << "192.168.1.0/7" << false << invalid;
    QTest::newRow("cleared again, interfaces exist") << "" << false << "";
}

void tst_ScanWidget::typedRangeValidation()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(QString, status);

    NetworkInterfaceInfo eth;
    eth.name = QStringLiteral("eth0");
    eth.humanReadableName = QStringLiteral("Ethernet");
    eth.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    eth.hardwareAddress = QStringLiteral("52:54:00:12:34:56");
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(QStringLiteral("127.0.0.9")));
    entry.setPrefixLength(24);
    eth.addressEntries = {entry};

    ScanWidget panel({eth}, {});
    panel.show();
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("networks"));
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("range"));
    auto* label = panel.findChild<QLabel*>(QStringLiteral("status"));
    auto* scan = panel.findChild<QPushButton*>(QStringLiteral("scan"));
    QVERIFY(combo && edit && label && scan);
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!edit->isVisible());
    QVERIFY(scan->isEnabled());

    combo->setCurrentIndex(combo->count() - 1);
    QVERIFY(edit->isVisible());
    QVERIFY(!scan->isEnabled());
    QVERIFY(label->isHidden());

    edit->setText(QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(scan->isEnabled(), enabled);
    QCOMPARE(label->isHidden(), status.isEmpty());
    if (!status.isEmpty())
        QCOMPARE(label->text(), status);
}

void tst_ScanWidget::closeButtonAsksTheHost()
{
    ScanWidget panel({}, {});
    QSignalSpy closing(&panel, &ScanWidget::emit_close);
    auto* close = panel.findChild<QPushButton*>(QStringLiteral("close"));
    QVERIFY(close);
    QCOMPARE(panel.objectName(), QStringLiteral("container"));
    QVERIFY(panel.testAttribute(Qt::WA_StyledBackground));
    close->click();
    QCOMPARE(closing.size(), 1);
}

QTEST_MAIN(tst_ScanWidget)
#include "tst_ScanWidget.moc"
