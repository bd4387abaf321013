#include "support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The render hint on a display with OpenGL drawn by Mesa's software
// rasteriser (a virtual X server): OpenGL and Software stay what the hint
// says; the default choice draws in software, and says why once.
class tst_Startup_xvfb : public QObject
{
    Q_OBJECT
private slots:
    void renderBackendFromHint_data();
    void renderBackendFromHint();
};

void tst_Startup_xvfb::renderBackendFromHint_data()
{
    QTest::addColumn<QByteArray>("hint");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("sceneGraph");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("why");  // the line saying OpenGL is a software rasteriser
    const QString gl = QStringLiteral("[INFO] MAIN :: render backend choisi :: OpenGL (desktop GL)");
    const QString sw = QStringLiteral("[INFO] MAIN :: render backend choisi :: Software");
    const QString rhi = QStringLiteral("[INFO] MAIN :: render backend choisi :: Auto (RHI defaut)");
    QTest::newRow("menu OpenGL") << QByteArray("OpenGL") << gl << QString() << QStringLiteral("OpenGL") << false;
    QTest::newRow("menu Software") << QByteArray("Software") << sw << QStringLiteral("software")
                                   << QStringLiteral("Software") << false;
    QTest::newRow("automatic") << QByteArray("Automatique (syst\xc3\xa8me)") << rhi << QStringLiteral("software")
                               << QStringLiteral("Software") << true;
    QTest::newRow("empty file") << QByteArray() << rhi << QStringLiteral("software") << QStringLiteral("Software")
                                << true;
}

void tst_Startup_xvfb::renderBackendFromHint()
{
    QFETCH(QByteArray, hint);
    QFETCH(QString, chosen);
    QFETCH(QString, sceneGraph);
    QFETCH(QString, renderer);
    QFETCH(bool, why);
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/.Ostrel"));
    QFile f(home.path() + QStringLiteral("/.Ostrel/render_backend.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(hint);
    f.close();
    ProgramRun::Options o;
    o.args = QStringList{QStringLiteral("--disable_autoupdate")};
    o.platform = QStringLiteral("xcb");
    const ProgramRun r = ProgramRun::run(home.path(), o);
    QVERIFY2(r.opened, qPrintable(r.errors.join('\n')));
    QCOMPARE(r.count(chosen), 1);
    QCOMPARE(r.count(QStringLiteral("render backend :: pas d'OpenGL")), 0);
    QCOMPARE(r.count(QStringLiteral("[INFO] MAIN :: render backend :: OpenGL logiciel (")), why ? 1 : 0);
    if (!sceneGraph.isEmpty())
        QCOMPARE(r.count(QStringLiteral("[INFO] MAIN :: scene graph backend :: ") + sceneGraph + '"'), 1);
    QCOMPARE(r.count(QStringLiteral("[INFO] MAIN :: renderer :: ") + renderer + '"'), 1);
    QVERIFY(r.ended_on_term);
}

QTEST_GUILESS_MAIN(tst_Startup_xvfb)
#include "tst_Startup_xvfb.moc"
