#include "export/VideoFormat.h"
#include "export/export_error.h"
#include "support/ScriptedPrompt.h"

#include <QTest>

// The two lookup tables of the export side: failure texts and page formats.
class tst_ExportTables : public QObject
{
    Q_OBJECT
private slots:
    void error_text_data();
    void error_text();
    void error_text_with_cause_data();
    void error_text_with_cause();
    void error_box_shows_the_text();
    void formats_data();
    void formats();
};

void tst_ExportTables::error_text_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 is no code") << 0 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("1, a failed remux") << 1 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("-38 is past the table") << -38 << QStringLiteral("Erreur inconnue.");
    QTest::newRow("-1 first") << -1 << QStringLiteral("Aucun enregistrement disponible à l'heure de début choisie.");
    QTest::newRow("-10 silence") << -10 << QStringLiteral("L'intervalle selectionnée ne contient pas de vidéo.");
    QTest::newRow("-14 short") << -14 << QStringLiteral("Erreur de récupération des données vidéos.");
    QTest::newRow("-19 has no full stop") << -19 << QStringLiteral("REMUX : Echec de copie des paramêtres");
    QTest::newRow("-20 in English") << -20 << QStringLiteral("REMUX : Error lors de l'ouverture du fichier de sortie.");
    QTest::newRow("-29 archive") << -29 << QStringLiteral("Archive déjà existante.");
    QTest::newRow("-34 user stop") << -34 << QStringLiteral("Arrêt de l'utilisateur.");
    QTest::newRow("-35 raw copy incomplete")
        << -35 << QStringLiteral("Export brut incomplet : des fichiers n'ont pas pu être copiés.");
    QTest::newRow("-36 export file gone")
        << -36 << QStringLiteral("Fichier d'export absent ou incomplet à la fin de l'écriture (dossier supprimé ?).");
    QTest::newRow("-37 export file not written, last") << -37 << QStringLiteral("Le fichier d'export n'a pas pu être écrit.");
}

void tst_ExportTables::error_text()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(export_error::get_error_text(code), text);
}

void tst_ExportTables::error_text_with_cause_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("text");
    QTest::newRow("no cause: the code's text") << -9 << "" << "Le fichier d'export n'a pas pu être ouvert.";
    QTest::newRow("blank cause") << -9 << "  " << "Le fichier d'export n'a pas pu être ouvert.";
    QTest::newRow("cause after the text") << -37 << "Espace disque insuffisant"
                                          << "Le fichier d'export n'a pas pu être écrit. Espace disque insuffisant.";
    QTest::newRow("a cause's own full stop is kept once") << -19 << "Accès refusé."
                                                          << "REMUX : Echec de copie des paramêtres Accès refusé.";
}

void tst_ExportTables::error_text_with_cause()
{
    QFETCH(int, code);
    QFETCH(QString, cause);
    QFETCH(QString, text);
    QCOMPARE(export_error::get_error_text(code, cause), text);
}

void tst_ExportTables::error_box_shows_the_text()
{
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Ok"));
    export_error box(nullptr);
    box.error_parse(-13);
    QCOMPARE(prompt.count(), 1);
    const PromptQuestion q = prompt.last().message;
    QCOMPARE(q.title, QStringLiteral("Erreur de paramétrage"));
    QCOMPARE(q.text, QStringLiteral("Période invalide."));
    QCOMPARE(q.buttons, QStringList{QStringLiteral("Ok")});
    QCOMPARE(q.default_button, -1);
    QVERIFY(prompt.mismatches().isEmpty());
    prompt.answer(QStringLiteral("Ok"));
    box.error_parse(-37, QStringLiteral("Accès refusé"));
    QCOMPARE(prompt.last().message.text, QStringLiteral("Le fichier d'export n'a pas pu être écrit. Accès refusé."));
}

void tst_ExportTables::formats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("codec");
    QTest::newRow("raw keeps its name") << "H264RAW" << "mp4" << "H264RAW";
    QTest::newRow("MJPEGRAW goes to avi") << "MJPEGRAW" << "avi" << "MJPEGRAW";
    QTest::newRow("MJPEG is no avi") << "MJPEG" << "mjpeg" << "mjpeg";
    QTest::newRow("MPEG4_MAC has no extension") << "MPEG4_MAC" << "" << "mpeg4";
    QTest::newRow("H264_MP4") << "H264_MP4" << "mp4" << "h264";
    QTest::newRow("H265_AVI") << "H265_AVI" << "avi" << "h265";
    QTest::newRow("lower case is unknown") << "h264_mp4" << "" << "";
    QTest::newRow("unknown") << "VP9" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void tst_ExportTables::formats()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, codec);
    QCOMPARE(VideoFormat::get_extension(name), extension);
    QCOMPARE(VideoFormat::get_codec(name), codec);
}

QTEST_MAIN(tst_ExportTables)
#include "tst_ExportTables.moc"
