/*
 * Drives the scan panel as a user would, through its combo box, range edit, buttons and result
 * list, and checks what it shows at each stage. Interfaces are described by hand and passed to the
 * constructor, and widgets are looked up by object name. A typical test starts responders, sets
 * the static probe port, builds and shows the panel, clicks the scan button and waits until its
 * text is no longer "Annuler". Where intermediate states matter, the test fetches the Scan that
 * the click created as a child of the panel and listens to its signals directly.
 */
#include "app/Http_singleton.h"
#include "net/LoopbackResponders.h"
#include "net/ScanWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Lets the list type be stored in a QVariant, which the "interfaces" data column further down
// needs.
Q_DECLARE_METATYPE(QList<NetworkInterfaceInfo>)

// Panels here are built from described interfaces, never from this machine's,
// and only 127.0.0.0/8 ranges are scanned.

namespace {

// Presents a loopback address as a running Ethernet card: the flags leave out IsLoopBack and a
// hardware address is given. The panel then offers it as a network while the probes stay on this
// machine. A prefix of -1 describes an interface whose mask is unknown.
NetworkInterfaceInfo loopbackAsEthernet(int prefix)
{
    NetworkInterfaceInfo eth;
    eth.name = QStringLiteral("eth0");
    eth.humanReadableName = QStringLiteral("Ethernet");
    eth.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    eth.hardwareAddress = QStringLiteral("52:54:00:12:34:56");
    QNetworkAddressEntry entry;
    // The address goes in before the prefix length, because Qt reads the length according to the
    // protocol of the address already set.
    entry.setIp(QHostAddress(QStringLiteral("127.0.0.9")));
    entry.setPrefixLength(prefix);
    eth.addressEntries = {entry};
    return eth;
}

// The panel's parts, found by their object names.
struct Parts
{
    explicit Parts(ScanWidget& panel)
        : combo(panel.findChild<QComboBox*>(QStringLiteral("networks")))
        , edit(panel.findChild<QLineEdit*>(QStringLiteral("range")))
        , scan(panel.findChild<QPushButton*>(QStringLiteral("scan")))
        , connect(panel.findChild<QPushButton*>(QStringLiteral("connect")))
        , status(panel.findChild<QLabel*>(QStringLiteral("status")))
        , hint(panel.findChild<QLabel*>(QStringLiteral("hint")))
        , list(panel.findChild<QListWidget*>(QStringLiteral("results")))
        , empty(panel.findChild<QWidget*>(QStringLiteral("empty")))
        , progress(panel.findChild<QProgressBar*>(QStringLiteral("progress")))
    {
    }
    // findChild returns null for a name it does not find. Check this before using any other
    // member, including scanning(), which dereferences the button.
    bool complete() const { return combo && edit && scan && connect && status && hint && list && empty && progress; }
    // The running state is read from the button's label, as a user sees it: "Annuler" during a
    // scan, "Scanner le réseau" otherwise.
    bool scanning() const { return scan->text() == QStringLiteral("Annuler"); }

    QComboBox* combo;
    QLineEdit* edit;
    QPushButton* scan;
    QPushButton* connect;
    QLabel* status;
    QLabel* hint;
    QListWidget* list;
    QWidget* empty;
    QProgressBar* progress;
};

// Types a range on the "Autre réseau…" row of a panel that has no interface.
void typeRange(Parts& p, const QString& range)
{
    // The row is counted from the end, so this also works when interface rows come before it, as
    // in newRowChoiceClearsResults.
    p.combo->setCurrentIndex(p.combo->count() - 1);
    p.edit->setText(range);
}

// Gives null when the row has no widget or the widget has no label of that name. The callers
// dereference the result directly, so they ask only for rows and names they expect to exist.
QLabel* rowLabel(QListWidget* list, int row, const char* name)
{
    QWidget* w = list->itemWidget(list->item(row));
    return w ? w->findChild<QLabel*>(QLatin1String(name)) : nullptr;
}

} // namespace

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
    void scanRunsToItsEnd();
    void interfaceScanWithoutServerShowsEmptyState();
    void cancelKeepsWhatWasFound_data();
    void cancelKeepsWhatWasFound();
    void rangeMessageDuringAndAfter_data();
    void rangeMessageDuringAndAfter();
    void doubleClickConnectsAndStops();
    void newRowChoiceClearsResults();
    void closingStopsTheScan();
};

void tst_ScanWidget::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    // Reverse lookups must not reach a name server: answered here.
    ScanWidget::set_host_name_resolver_for_tests([](const QString& ip) {
        return ip == QLatin1String("127.0.0.10") ? QStringLiteral("nvr-10.lan") : ip;
    });
}

// Accepted text gives a canonical address and a prefix from 8 to 32. In the rejected rows the last
// two columns are just fillers that parseCidr() does not compare.
void tst_ScanWidget::parseCidr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");

    QTest::newRow("network with prefix") << "192.168.0.0/24" << true << "192.168.0.0" << 24;
    QTest::newRow("bare address means /24") << "192.168.1.9" << true << "192.168.1.9" << 24;
    // Octets are decimal even with leading zeros. Read as octal, 010 would become 8 instead of 10.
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
    // Hexadecimal 0x10 equals 16, a prefix that would be allowed, so this row fails if the
    // number's base is guessed from its form.
    QTest::newRow("prefix not decimal") << "10.0.0.0/0x10" << false << "" << 0;
    QTest::newRow("second slash") << "10.0.0.0/16/2" << false << "" << 0;
    QTest::newRow("trailing text") << "10.0.0.0x" << false << "" << 0;
    // Common number conversions accept a leading plus sign, so the digits have to be checked
    // separately.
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

    // Start values that no accepted input can produce: -99 lies outside 8 to 32. They show that a
    // failed parse leaves both output arguments as they were.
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
    // An empty edit disables the button without complaining: the format message is meant for text
    // that is wrong, not for text not yet typed.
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

    // With an interface present, its row is selected at first and the edit stays hidden. Choosing
    // the last row reveals the edit, still empty, so scanning is disabled but no message appears
    // yet.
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

    // Puts in one character and selects it, so the typing that follows replaces it. For the empty
    // row keyClicks() types nothing and Backspace removes the selection, which makes the text
    // really change to empty.
    edit->setText(QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(scan->isEnabled(), enabled);
    // isHidden() tells whether the label itself was hidden, whereas isVisible() would also be
    // false if a parent were not shown.
    QCOMPARE(label->isHidden(), status.isEmpty());
    if (!status.isEmpty())
        QCOMPARE(label->text(), status);
}

// The button only emits emit_close; what happens to the panel is left to whoever listens.
void tst_ScanWidget::closeButtonAsksTheHost()
{
    ScanWidget panel({}, {});
    QSignalSpy closing(&panel, &ScanWidget::emit_close);
    auto* close = panel.findChild<QPushButton*>(QStringLiteral("close"));
    QVERIFY(close);
    QCOMPARE(panel.objectName(), QStringLiteral("container"));
    // A subclass of QWidget needs this attribute for a style sheet background to be painted.
    QVERIFY(panel.testAttribute(Qt::WA_StyledBackground));
    close->click();
    QCOMPARE(closing.size(), 1);
}

void tst_ScanWidget::scanRunsToItsEnd()
{
    LoopbackResponders r;
    // Two servers answer 200 and one answers 404, so the scan has to end with a count of two.
    QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    QVERIFY(r.add(QStringLiteral("127.0.0.20"), FixtureReply::text("ok")));
    QVERIFY(r.add(QStringLiteral("127.0.0.30"), FixtureReply::status_only(404)));
    Scan::set_probe_port(r.port());

    ScanWidget panel({}, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());
    typeRange(p, QStringLiteral("127.0.0.0/24"));
    QVERIFY(p.scan->isEnabled());

    // The click changes the panel at once, before any event loop runs. That is why the running
    // state and the disabled inputs can be checked directly, without waiting.
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QVERIFY(p.scanning());
    QVERIFY(!p.combo->isEnabled());
    QVERIFY(!p.edit->isEnabled());
    QVERIFY(p.progress->isVisible());
    QCOMPARE(p.status->text(), QStringLiteral("Recherche en cours…"));

    // Each ended probe: last address, counts and servers so far.
    auto* scan = panel.findChild<Scan*>();
    QVERIFY(scan);
    QStringList texts;
    // The label is read while progress is being emitted and must already show this probe: the
    // first text has to read 1/254. This holds only if the panel has handled the same signal
    // before this lambda.
    connect(scan, &Scan::progress, this, [&] { texts << p.status->text(); });

    QTRY_VERIFY_WITH_TIMEOUT(!p.scanning(), 20000);
    QCOMPARE(texts.size(), 254);
    // The anchors make the pattern cover the whole text. The found count may be 0, 1 or 2, because
    // it depends on how many servers have answered by then.
    static const QRegularExpression form(
        QStringLiteral("\\A127\\.0\\.0\\.\\d{1,3} · (\\d+)/254 · ([012]) trouvé\\(s\\)\\z"));
    for (int i = 0; i < texts.size(); ++i) {
        const QRegularExpressionMatch m = form.match(texts.at(i));
        QVERIFY2(m.hasMatch(), qPrintable(texts.at(i)));
        QCOMPARE(m.captured(1).toInt(), i + 1);
    }
    QVERIFY(texts.last().endsWith(QStringLiteral(" · 254/254 · 2 trouvé(s)")));

    QCOMPARE(p.status->text(), QStringLiteral("2 serveur(s) trouvé(s) · terminé"));
    QVERIFY(p.status->isVisible());
    QCOMPARE(p.scan->text(), QStringLiteral("Scanner le réseau"));
    QVERIFY(p.combo->isEnabled());
    QVERIFY(p.edit->isEnabled());
    QVERIFY(!p.progress->isVisible());
    QCOMPARE(p.list->count(), 2);
    QVERIFY(p.list->isVisible());
    QVERIFY(p.hint->isVisible());
    QVERIFY(p.connect->isVisible());
    QVERIFY(!p.empty->isVisible());
    // Results alone do not enable the connect button; a row has to be selected first.
    QVERIFY(!p.connect->isEnabled());
    // The list is sized to its content: 48 for each of the two rows plus 2, so 98.
    QCOMPARE(p.list->maximumHeight(), 48 * 2 + 2);

    p.list->setCurrentRow(0);
    QVERIFY(p.connect->isEnabled());

    // Host names: shown above the address when the lookup gives one.
    int named = -1;
    // Rows stand in no fixed order here, so the named host is searched by the address kept under
    // Qt::UserRole. As there are two rows, 1 - named is the other one.
    for (int row = 0; row < 2; ++row) {
        if (p.list->item(row)->data(Qt::UserRole).toString() == QLatin1String("127.0.0.10"))
            named = row;
    }
    QVERIFY(named >= 0);
    // The name arrives some time after the row, hence the wait. Until then the label is hidden and
    // the row shows just its address.
    QTRY_VERIFY(!rowLabel(p.list, named, "hostName")->isHidden());
    QCOMPARE(rowLabel(p.list, named, "hostName")->text(), QStringLiteral("nvr-10.lan"));
    QCOMPARE(rowLabel(p.list, named, "address")->text(), QStringLiteral("127.0.0.10"));
    QVERIFY(rowLabel(p.list, 1 - named, "hostName")->isHidden());
    QCOMPARE(rowLabel(p.list, 1 - named, "address")->text(), QStringLiteral("127.0.0.20"));

    // Connecting from an idle panel: the address and its port, nothing stopped.
    QSignalSpy chosen(&panel, &ScanWidget::emit_ip);
    p.list->setCurrentRow(1 - named);
    QTest::mouseClick(p.connect, Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    // The port travels as a string, like the address, and is the one that was probed.
    QCOMPARE(chosen.first(), (QVariantList{QStringLiteral("127.0.0.20"), QString::number(r.port())}));
    QCOMPARE(p.status->text(), QStringLiteral("2 serveur(s) trouvé(s) · terminé"));
}

void tst_ScanWidget::interfaceScanWithoutServerShowsEmptyState()
{
    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.20"), FixtureReply::status_only(404)));
    Scan::set_probe_port(r.port());

    // The interface row is already selected, so the scan starts without anything being typed.
    ScanWidget panel({loopbackAsEthernet(24)}, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());
    QCOMPARE(p.combo->currentText(), QStringLiteral("Ethernet - 127.0.0.9"));

    QTest::mouseClick(p.scan, Qt::LeftButton);
    QVERIFY(p.scanning());
    QVERIFY(!p.empty->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!p.scanning(), 20000);
    // When nothing is found, the empty state stands in for the status line, the list, the hint and
    // the connect button. It must not show while the scan is still running.
    QVERIFY(p.empty->isVisible());
    QVERIFY(p.status->isHidden());
    QVERIFY(!p.list->isVisible());
    QVERIFY(!p.connect->isVisible());
    QVERIFY(!p.hint->isVisible());
}

void tst_ScanWidget::cancelKeepsWhatWasFound_data()
{
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<QString>("status");
    QTest::newRow("one found") << true << QStringLiteral("Scan interrompu · 1 serveur(s)");
    QTest::newRow("none found") << false << QStringLiteral("Scan interrompu");
}

void tst_ScanWidget::cancelKeepsWhatWasFound()
{
    QFETCH(bool, withServer);
    QFETCH(QString, status);

    LoopbackResponders r;
    // Added first so that it is index 0 in either variant, which the request count below relies
    // on.
    QVERIFY(r.add(QStringLiteral("127.0.0.30"), FixtureReply::no_reply())); // keeps the scan running
    if (withServer)
        QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    Scan::set_probe_port(r.port());

    ScanWidget panel({}, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());
    typeRange(p, QStringLiteral("127.0.0.0/24"));
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QVERIFY(p.scanning());
    auto* scan = panel.findChild<Scan*>();
    QVERIFY(scan);
    QSignalSpy progress(scan, &Scan::progress);
    if (withServer)
        QTRY_COMPARE_WITH_TIMEOUT(p.list->count(), 1, 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 40, 10000);
    QTRY_COMPARE(r.at(0).request_count(), 1); // the silent host holds its probe
    QVERIFY(p.scanning());

    // The same button cancels. Unlike a scan that ran to its end, a cancelled one never shows the
    // empty state, even with no result; it says that the scan was interrupted.
    QTest::mouseClick(p.scan, Qt::LeftButton); // "Annuler"
    QVERIFY(!p.scanning());
    QCOMPARE(p.status->text(), status);
    QVERIFY(p.status->isVisible());
    QVERIFY(!p.empty->isVisible());
    QCOMPARE(p.list->count(), withServer ? 1 : 0);
    QCOMPARE(p.list->isVisible(), withServer);
    // The count is taken right after the cancel, so a probe still reporting from the event loop
    // would raise it.
    const int seen = int(progress.size());
    QCoreApplication::processEvents();
    QCOMPARE(int(progress.size()), seen);
}

// Each adjusted range comes with its own explanation. At the end it follows the result on a second
// line, or stands alone when no server was found.
void tst_ScanWidget::rangeMessageDuringAndAfter_data()
{
    QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
    QTest::addColumn<QString>("range"); // typed on "Autre réseau…" when not empty
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("finalStatus");

    const QString reduced = QStringLiteral("Plage trop large : seul un /24 est balayé.");
    const QString expanded = QStringLiteral("Masque /32 : le /24 correspondant est balayé à la place.");
    const QString unknown = QStringLiteral("Masque réseau indéterminé : un /24 est balayé par défaut.");
    QTest::newRow("typed /16 reduced, one server")
        << QList<NetworkInterfaceInfo>{} << QStringLiteral("127.0.0.0/16") << true << reduced
        << QStringLiteral("1 serveur(s) trouvé(s) · terminé\n") + reduced;
    QTest::newRow("/32 interface row, nothing found: message alone")
        << QList<NetworkInterfaceInfo>{loopbackAsEthernet(32)} << QString() << false << expanded << expanded;
    QTest::newRow("interface without prefix")
        << QList<NetworkInterfaceInfo>{loopbackAsEthernet(-1)} << QString() << true << unknown
        << QStringLiteral("1 serveur(s) trouvé(s) · terminé\n") + unknown;
}

void tst_ScanWidget::rangeMessageDuringAndAfter()
{
    QFETCH(QList<NetworkInterfaceInfo>, interfaces);
    QFETCH(QString, range);
    QFETCH(bool, withServer);
    QFETCH(QString, message);
    QFETCH(QString, finalStatus);

    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.20"), FixtureReply::status_only(404)));
    if (withServer)
        QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    Scan::set_probe_port(r.port());

    ScanWidget panel(interfaces, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());
    if (!range.isEmpty())
        typeRange(p, range);
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QVERIFY(p.scanning());
    auto* scan = panel.findChild<Scan*>();
    QVERIFY(scan);
    QStringList texts;
    // Connecting after the click is early enough, because the scan reports its range from the
    // event loop and not while it is being started.
    connect(scan, &Scan::scanRange, this, [&] { texts << p.status->text(); });
    connect(scan, &Scan::progress, this, [&] { texts << p.status->text(); });

    QTRY_VERIFY_WITH_TIMEOUT(!p.scanning(), 20000);
    QVERIFY(texts.size() > 1);
    QCOMPARE(texts.first(), QStringLiteral("Recherche en cours…\n") + message);
    // The explanation has to survive each progress update, not just the first text, since those
    // updates rewrite the line above it.
    for (const QString& t : std::as_const(texts))
        QVERIFY2(t.endsWith(QLatin1Char('\n') + message), qPrintable(t));
    QVERIFY(texts.last().startsWith(QStringLiteral("127.0.0.")));
    QVERIFY(texts.last().contains(QStringLiteral(" · 254/254 · ")));
    QCOMPARE(p.status->text(), finalStatus);
    QVERIFY(p.status->isVisible());
}

void tst_ScanWidget::doubleClickConnectsAndStops()
{
    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    QVERIFY(r.add(QStringLiteral("127.0.0.30"), FixtureReply::no_reply())); // keeps the scan running
    Scan::set_probe_port(r.port());

    ScanWidget panel({}, {});
    panel.resize(250, 600);
    panel.show();
    // The click position comes from the row's rectangle, so the window must be on screen and laid
    // out first.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    Parts p(panel);
    QVERIFY(p.complete());
    typeRange(p, QStringLiteral("127.0.0.0/24"));
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(p.list->count(), 1, 10000);
    QVERIFY(p.scanning());

    QSignalSpy chosen(&panel, &ScanWidget::emit_ip);
    const QRect rect = p.list->visualItemRect(p.list->item(0));
    // Item views receive mouse events on their viewport, so the clicks go there. The single click
    // and the double click together must produce exactly one choice.
    QTest::mouseClick(p.list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(p.list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first(), (QVariantList{QStringLiteral("127.0.0.10"), QString::number(r.port())}));
    QVERIFY(!p.scanning());
    QCOMPARE(p.status->text(), QStringLiteral("Scan interrompu · 1 serveur(s)"));
    // Stopping does not destroy the engine: it is still a child of the panel and has no probe left
    // running.
    QCOMPARE(panel.findChild<Scan*>()->active_probe_count(), 0);
}

void tst_ScanWidget::newRowChoiceClearsResults()
{
    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.10"), FixtureReply::text("ok")));
    Scan::set_probe_port(r.port());

    ScanWidget panel({loopbackAsEthernet(24)}, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());

    // Return in the range edit starts a scan only when idle.
    typeRange(p, QStringLiteral("127.0.0.0/24"));
    QTest::keyClick(p.edit, Qt::Key_Return);
    QVERIFY(p.scanning());
    // A QPointer turns null when its object is destroyed, which later shows that the second scan
    // has released this one.
    QPointer<Scan> first = panel.findChild<Scan*>();
    QVERIFY(first);
    // The edit is disabled during a scan, so a key press would not reach it. Emitting the signal
    // directly tests that the panel itself refuses a second start.
    emit p.edit->returnPressed();
    QCOMPARE(panel.findChildren<Scan*>().size(), 1);
    QVERIFY(p.scanning());
    QVERIFY(!p.combo->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!p.scanning(), 20000);
    QCOMPARE(p.list->count(), 1);
    QVERIFY(p.status->isVisible());

    // Index 0 is the interface row. Leaving the typed row drops the earlier results and status, so
    // nothing shown belongs to another network than the one selected.
    p.combo->setCurrentIndex(0);
    QCOMPARE(p.list->count(), 0);
    QVERIFY(!p.list->isVisible());
    QVERIFY(p.status->isHidden());
    QVERIFY(!p.empty->isVisible());
    QVERIFY(!p.edit->isVisible());

    // A new run replaces the old engine.
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QVERIFY(p.scanning());
    // The old engine goes away some time after the click, hence the wait; then exactly one Scan
    // remains under the panel.
    QTRY_VERIFY(first.isNull());
    QCOMPARE(panel.findChildren<Scan*>().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!p.scanning(), 20000);
    QCOMPARE(p.status->text(), QStringLiteral("1 serveur(s) trouvé(s) · terminé"));
}

void tst_ScanWidget::closingStopsTheScan()
{
    LoopbackResponders r;
    QVERIFY(r.add(QStringLiteral("127.0.0.30"), FixtureReply::no_reply()));
    Scan::set_probe_port(r.port());

    ScanWidget panel({}, {});
    panel.show();
    Parts p(panel);
    QVERIFY(p.complete());
    typeRange(p, QStringLiteral("127.0.0.0/24"));
    QTest::mouseClick(p.scan, Qt::LeftButton);
    QPointer<Scan> scan = panel.findChild<Scan*>();
    QVERIFY(scan);
    // Waits until the silent host has a request, so that a probe is certainly open when the panel
    // closes.
    QTRY_COMPARE(r.at(0).request_count(), 1);
    QSignalSpy progress(scan.data(), &Scan::progress);

    panel.close();
    QVERIFY(!p.progress->isVisible());
    // Closing stops the probes at once but deletes the engine later. This check must therefore
    // come before the wait below, which lets the deletion happen.
    QCOMPARE(scan->active_probe_count(), 0);
    QTRY_VERIFY(scan.isNull());
    // The probe cut off by closing reports no progress. The spy can still be read after the engine
    // it watched is gone.
    QCOMPARE(progress.size(), 0);
}

// Widgets need a full QApplication, unlike the scanner tests, which run without a GUI.
QTEST_MAIN(tst_ScanWidget)
#include "tst_ScanWidget.moc"
