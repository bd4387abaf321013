#include "app/Http_singleton.h"
#include "app/ZeTheme.h"

#include <QRegularExpression>
#include <QTest>

namespace {

QStringList g_lines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_lines.append(message);
}

} // namespace

class tst_ZeTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void apply_data();
    void apply();
    void everyRoleIsAColour();
    void colorOfRole();
    void dialogStylesheetHasNoReferenceLeft();
};

void tst_ZeTheme::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(captureLog);
}

void tst_ZeTheme::init()
{
    g_lines.clear();
}

void tst_ZeTheme::apply_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("unknownLogged");

    QTest::newRow("no at sign unchanged")
        << "QLabel { color: red; }" << "QLabel { color: red; }" << QStringList();
    QTest::newRow("rgb role inside rgba, not accent + Rgb")
        << "rgba(@accentRgb,0.2)" << "rgba(33,150,243,0.2)" << QStringList();
    QTest::newRow("role names are case-sensitive")
        << "color:@Accent;" << "color:@Accent;" << QStringList{"Accent"};
    QTest::newRow("at sign before a digit or a blank is no reference")
        << "a@1 b@ c" << "a@1 b@ c" << QStringList();
    QTest::newRow("reference at the very end")
        << "background:@panelBg" << "background:#272727" << QStringList();
    QTest::newRow("several references, one unknown between them")
        << "@textPrimary @nope @border" << "#f2f2f2 @nope #3a3a3a" << QStringList{"nope"};
    QTest::newRow("unknown logged once per occurrence")
        << "@x1;@x1" << "@x1;@x1" << QStringList{"x1", "x1"};
}

void tst_ZeTheme::apply()
{
    QFETCH(QString, sheet);
    QFETCH(QString, expected);
    QFETCH(QStringList, unknownLogged);

    QCOMPARE(ZeTheme::apply(sheet), expected);

    QStringList logged;
    static const QRegularExpression line(QStringLiteral("\\[ERROR\\] ZeTheme :: rôle inconnu '([^']*)'"));
    for (const QString& l : std::as_const(g_lines)) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            logged.append(m.captured(1));
    }
    QCOMPARE(logged, unknownLogged);
}

void tst_ZeTheme::everyRoleIsAColour()
{
    const QHash<QString, QString>& roles = ZeTheme::roles();
    QCOMPARE(roles.size(), 26);
    static const QRegularExpression hex(QStringLiteral("\\A#[0-9A-Fa-f]{6}\\z"));
    static const QRegularExpression rgb(QStringLiteral("\\A\\d{1,3},\\d{1,3},\\d{1,3}\\z"));
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        const bool isRgb = it.key().endsWith(QLatin1String("Rgb"));
        QVERIFY2((isRgb ? rgb : hex).match(it.value()).hasMatch(), qPrintable(it.key()));
    }
}

void tst_ZeTheme::colorOfRole()
{
    QCOMPARE(ZeTheme::color(QStringLiteral("selection")), QStringLiteral("#202f4e"));
    QCOMPARE(ZeTheme::color(QStringLiteral("dangerRgb")), QStringLiteral("224,86,86"));
    QVERIFY(ZeTheme::color(QStringLiteral("nope")).isEmpty());
    QVERIFY(g_lines.isEmpty());
}

void tst_ZeTheme::dialogStylesheetHasNoReferenceLeft()
{
    const QString sheet = ZeTheme::dialog_stylesheet();
    QVERIFY(!sheet.contains(QLatin1Char('@')));
    QVERIFY(sheet.contains(QLatin1String("QPushButton#danger:hover{background:#e05656; color:#ffffff;")));
    QVERIFY(sheet.startsWith(QLatin1String("QMessageBox, QInputDialog, QFileDialog{background:#262626;}")));
    QVERIFY(g_lines.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ZeTheme)
#include "tst_ZeTheme.moc"
