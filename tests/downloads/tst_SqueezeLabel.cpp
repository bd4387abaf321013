#include "downloads/SqueezeLabel.h"
#include "support/PaintRecorder.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

class tst_SqueezeLabel : public QObject
{
    Q_OBJECT
private slots:
    void shortenedOnlyWhenTooWide_data();
    void shortenedOnlyWhenTooWide();
};

void tst_SqueezeLabel::shortenedOnlyWhenTooWide_data()
{
    QTest::addColumn<int>("spare");  // label width minus the text's width
    QTest::addColumn<bool>("whole");
    QTest::newRow("exactly as wide") << 0 << true;
    QTest::newRow("wider label") << 40 << true;
    QTest::newRow("one pixel too narrow") << -1 << false;
    QTest::newRow("far too narrow") << -200 << false;
}

void tst_SqueezeLabel::shortenedOnlyWhenTooWide()
{
    QFETCH(int, spare);
    QFETCH(bool, whole);
    const QString text = QStringLiteral("/home/operateur/brivane_ab-12/2024-05-03/142500_camera_entree.zevideo");
    SqueezeLabel label;
    label.setText(text);
    const int width = QFontMetrics(label.font()).horizontalAdvance(text) + spare;
    label.resize(width, 30);
    QCOMPARE(label.contentsRect().width(), width);

    PaintRecorder recorder(label.size());
    recorder.render(&label);
    const QStringList painted = recorder.text_lines();
    QCOMPARE(painted.size(), 1);
    if (whole) {
        QCOMPARE(painted.first(), text);
    } else {
        QVERIFY2(painted.first().contains(QChar(0x2026)), qPrintable(painted.first()));
        QVERIFY(painted.first().startsWith(QStringLiteral("/home")));
        QVERIFY(painted.first().endsWith(QStringLiteral("zevideo")) || spare < -100);
    }
    QCOMPARE(label.text(), text);
}

QTEST_MAIN(tst_SqueezeLabel)
#include "tst_SqueezeLabel.moc"
