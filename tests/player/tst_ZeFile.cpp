/*
 * Tests how ZeFile reads camera names from .zenfo files in the current and the older format,
 * writes the camera index, gathers the cameras of a folder and reads tag files. The parsing
 * functions take a table of camera ids and names and return it with additions, so most tests
 * compare a table before and after. Input is made by RecordingTree in a fresh temporary folder,
 * and LogCapture checks the messages. The older format depends on a substitution table set for the
 * whole process, which init clears before each test.
 */
#include "app/Encrypt.h"
#include "app/Secrets.h"
#include "player/ZeFile.h"
#include "support/LogCapture.h"
#include "support/RecordingTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using CameraTable = QHash<int, QString>;
// The alias is needed because the comma in QHash<int, QString> would split the macro's argument.
// The line must stay outside any namespace, and it lets tables be used as test data columns.
Q_DECLARE_METATYPE(CameraTable)

namespace {

// A scrambled order of the 62 letters and digits, for the older format.
const QString kTestTable = QStringLiteral("32yTfdpEVUsG8Fh9kZlQ1WRjXcAStHLYz50JOB7aP4oKgnruCewxIDimbNqM6v");
// Logged when the number in the file name differs from the cam_id inside. The tests look for it as
// a complete line, so the text must match exactly.
const QString kWarnSingle =
    QStringLiteral("[WARN] ZeFile :: check and parse nfo file :: different camid in nfo. Set NFO filename camid");

void write_plain(const QString& path, const QByteArray& bytes)
{
    QVERIFY2(RecordingTree::write_plain(path, bytes), qPrintable(path));
}

QByteArray read_plain(const QString& path)
{
    return RecordingTree::read_plain(path);
}


} // namespace

class tst_ZeFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Gives names a place in the folder that init has just made, so tests can reuse the same file
    // names.
    QString path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>(test_tmp() + QStringLiteral("/zefile-XXXXXX"));
        // The table outlives a single test, so one set by olderFormat would still be in force for
        // the next row without this reset.
        RecordingTree::use_legacy_table(QString());
    }

    void cameraTable_data()
    {
        // The leading number of this name, if it has one, takes part in the result, so the rows
        // choose it with care.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("clear");
        QTest::addColumn<bool>("enciphered");
        QTest::addColumn<CameraTable>("before");
        QTest::addColumn<CameraTable>("after");
        QTest::addColumn<bool>("warned");

        // Used under several file names: the same content gives different results depending on the
        // name alone.
        const QByteArray parking = R"({"cam_id":7,"cam_name":"Parking"})";
        // The name says 12 and the content says 7. The number in the name wins, and the stored
        // name "Parking" is dropped for the made-up "CAMERA 12".
        QTest::newRow("file named after another camera") << "12_camera.zenfo" << parking << true << CameraTable{}
                                                        << CameraTable{{12, "CAMERA 12"}} << true;
        QTest::newRow("same content as camera index") << "index.zenfo" << parking << true << CameraTable{}
                                                      << CameraTable{{7, "Parking"}} << false;
        QTest::newRow("file named after its camera") << "7_camera.zenfo" << parking << true << CameraTable{}
                                                     << CameraTable{{7, "Parking"}} << false;
        // Without a number in front there is nothing to contradict the content, so its id 7 is
        // taken and no warning is logged.
        QTest::newRow("name without an id") << "camera.zenfo" << parking << true << CameraTable{}
                                            << CameraTable{{7, "Parking"}} << false;
        QTest::newRow("list form") << "index.zenfo" << QByteArray(R"({"cameras":[{"cam_id":3,"cam_name":"Quai"},{"cam_id":4,"cam_name":"Hall"}]})")
                                   << true << CameraTable{} << CameraTable{{3, "Quai"}, {4, "Hall"}} << false;
        // A missing cam_id reads as 0, the default for an absent JSON number, and 0 is accepted as
        // a camera. Only -1 marks an entry to skip.
        QTest::newRow("list entry without cam_id is camera 0")
            << "index.zenfo" << QByteArray(R"({"cameras":[{"cam_name":"Sans numéro"}]})") << true << CameraTable{}
            << CameraTable{{0, "Sans numéro"}} << false;
        // Of four entries one remains: -1 is skipped, and so are an empty name and a missing one.
        // A bad entry does not end the reading of the list.
        QTest::newRow("list entries -1 and unnamed skipped")
            << "index.zenfo"
            << QByteArray(R"({"cameras":[{"cam_id":-1,"cam_name":"X"},{"cam_id":8,"cam_name":""},{"cam_id":9},{"cam_id":10,"cam_name":"Dix"}]})")
            << true << CameraTable{} << CameraTable{{10, "Dix"}} << false;
        // Camera 3 keeps "First" while camera 5 is added, so the order in which files are read
        // decides which name is kept.
        QTest::newRow("first name read stays")
            << "index.zenfo" << QByteArray(R"({"cameras":[{"cam_id":3,"cam_name":"Second"},{"cam_id":5,"cam_name":"Cinq"}]})")
            << true << CameraTable{{3, "First"}} << CameraTable{{3, "First"}, {5, "Cinq"}} << false;
        QTest::newRow("single camera already known") << "7_camera.zenfo" << parking << true << CameraTable{{7, "Gardé"}}
                                                     << CameraTable{{7, "Gardé"}} << false;
        // An empty list counts like no list, and the id and name beside it are used.
        QTest::newRow("empty list falls back to the root")
            << "index.zenfo" << QByteArray(R"({"cameras":[],"cam_id":5,"cam_name":"Racine"})") << true << CameraTable{}
            << CameraTable{{5, "Racine"}} << false;
        QTest::newRow("single -1 skipped") << "index.zenfo" << QByteArray(R"({"cam_id":-1,"cam_name":"Non"})") << true
                                           << CameraTable{} << CameraTable{} << false;
        // Text is not converted to a number: "9" reads as 0, the same as a missing id.
        QTest::newRow("id as text reads as 0") << "index.zenfo" << QByteArray(R"({"cam_id":"9","cam_name":"Texte"})") << true
                                               << CameraTable{} << CameraTable{{0, "Texte"}} << false;
        // Content that deciphers well but does not parse leaves the known cameras in place instead
        // of clearing the table.
        QTest::newRow("not JSON") << "index.zenfo" << QByteArray("cam_id=7") << true << CameraTable{{1, "Un"}}
                                  << CameraTable{{1, "Un"}} << false;
        // The outermost value must be an object. An array is passed over, even though its element
        // looks like a camera.
        QTest::newRow("JSON array") << "index.zenfo" << QByteArray(R"([{"cam_id":7,"cam_name":"P"}])") << true
                                    << CameraTable{} << CameraTable{} << false;
        // Readable JSON is not accepted in its plain form: the content has to come out of the
        // deciphering.
        QTest::newRow("not enciphered") << "index.zenfo" << parking << false << CameraTable{} << CameraTable{} << false;
        QTest::newRow("empty file") << "index.zenfo" << QByteArray() << false << CameraTable{} << CameraTable{} << false;
    }

    void cameraTable()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, clear);
        QFETCH(bool, enciphered);
        QFETCH(CameraTable, before);
        QFETCH(CameraTable, after);
        QFETCH(bool, warned);
        if (enciphered)
            QVERIFY(RecordingTree::write_enciphered(path(name), clear));
        else
            write_plain(path(name), clear);
        LogCapture log;
        QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(path(name)), before), after);
        // Compared with the column and not just verified, so a warning in a row that expects none
        // fails as well.
        QCOMPARE(log.contains_line(kWarnSingle), warned);
    }

    void missingFileAddsNothing()
    {
        const CameraTable table{{2, "Deux"}};
        // Both formats treat a missing file as one that adds nothing and hand back the table they
        // were given.
        QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(path("3_missing.zenfo")), table), table);
        QCOMPARE(ZeFile::check_and_parse_nfo_file_old_format(QFileInfo(path("3_missing.zenfo")), table), table);
    }

    void cameraIndexRoundTrip_data()
    {
        QTest::addColumn<CameraTable>("table");
        // Names with an accent, quotation marks and a slash, which test the character encoding and
        // the escaping in JSON.
        QTest::newRow("three cameras") << CameraTable{{1, "Entrée"}, {2, "Quai \"Nord\""}, {30, "Parking / niveau -1"}};
        QTest::newRow("no camera") << CameraTable{};
    }

    void cameraIndexRoundTrip()
    {
        QFETCH(CameraTable, table);
        const QString target = path("index.zenfo");
        LogCapture log;
        ZeFile::create_zenfo_index_file(QFileInfo(target), table);

        // Looks at the stored text itself before it is read back. A round trip alone would not
        // notice an error made alike in writing and reading.
        const QByteArray clear = Encrypt::decrypt_file(QFile::encodeName(target));
        QVERIFY(!clear.isEmpty());
        QVERIFY(!clear.contains('\n'));
        const QJsonDocument doc = QJsonDocument::fromJson(clear);
        // Parsing and printing again must give the same bytes. This holds for compact text whose
        // keys are in the sorted order that Qt uses.
        QCOMPARE(doc.toJson(QJsonDocument::Compact), clear);
        // A QHash has no fixed order, so each camera is searched for in the text instead of
        // comparing the whole list.
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            // Lets Qt do the escaping of the name: from {"n":"Quai"} the first 5 characters and
            // the closing brace are cut, which leaves "Quai" with its quotation marks.
            const QByteArray object = "{\"cam_id\":" + QByteArray::number(it.key()) + ",\"cam_name\":"
                + QJsonDocument(QJsonObject{{"n", it.value()}}).toJson(QJsonDocument::Compact).mid(5).chopped(1) + "}";
            QVERIFY2(clear.contains(object), clear.constData());
            QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: camera  ")
                                      + QString::number(it.key()) + QStringLiteral(" - ") + it.value()));
        }
        // With no camera the loop above checks nothing, so the full text is compared here.
        if (table.isEmpty())
            QCOMPARE(clear, QByteArray(R"({"cameras":[]})"));
        QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: path    ") + target));
        QVERIFY(log.contains_line(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: value  ") + QString::fromUtf8(clear)));
        QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(target), {}), table);
    }

    void cameraIndexThroughALink_data()
    {
        QTest::addColumn<bool>("leads_out");
        QTest::newRow("link out of the folder is refused") << true;
        QTest::newRow("link inside the folder is followed") << false;
    }

    void cameraIndexThroughALink()
    {
        QFETCH(bool, leads_out);
        const QString day = path("2024-01-05");
        const QString target_file = leads_out ? path("elsewhere/precious.bin") : day + QStringLiteral("/kept.zenfo");
        const QByteArray precious = "not a camera file, keep me";
        // This may make the day folder or only the one beside it, depending on the row. The mkpath
        // that follows makes sure that the link has a folder to go into.
        write_plain(target_file, precious);
        QVERIFY(QDir().mkpath(day));
        QVERIFY(QFile::link(target_file, day + QStringLiteral("/index.zenfo")));

        LogCapture log;
        ZeFile::create_zenfo_index_file(QFileInfo(day + QStringLiteral("/index.zenfo")), {{4, "Quatre"}});
        // What counts is where the link ends, not that it is a link: a target outside the index
        // file's folder keeps its content, a target within it is overwritten.
        if (leads_out) {
            QCOMPARE(read_plain(target_file), precious);
            QVERIFY(log.any_contains(QStringLiteral("[WARN] ZeFile :: create zenfo index file :: write refused")));
        } else {
            // Read through the target's own path. Had the link been replaced by a new file, the
            // old text would still be found here.
            QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(target_file), {}), (CameraTable{{4, "Quatre"}}));
            QVERIFY(!log.any_contains(QStringLiteral("write refused")));
        }
    }

    void folderCameras_data()
    {
        QTest::addColumn<bool>("index_usable");
        QTest::addColumn<CameraTable>("expected");
        QTest::addColumn<int>("reads");
        // The index names only camera 3, so camera 4 is missing from the result although 4_b.zenfo
        // is there: once the index yields a camera, the other files are not opened.
        QTest::newRow("camera index alone when it names a camera") << true << CameraTable{{3, "Depuis l'index"}} << 1;
        // Three .zenfo files stand in the folder, yet four log lines are expected, and the first
        // must be for the index.
        QTest::newRow("every file when the index names none")
            << false << CameraTable{{3, "Trois"}, {4, "Quatre"}} << 4;
    }

    void folderCameras()
    {
        QFETCH(bool, index_usable);
        QFETCH(CameraTable, expected);
        QFETCH(int, reads);
        // "1_..." sorts before "index.zenfo": the index is read first all the same.
        QVERIFY(RecordingTree::write_camera_file(path("3_a.zenfo"), 3, QStringLiteral("Trois")));
        // The index and 3_a.zenfo give camera 3 different names, so the result shows which of them
        // was read.
        QVERIFY(RecordingTree::write_camera_file(path("4_b.zenfo"), 4, QStringLiteral("Quatre")));
        write_plain(path("notes.txt"), "not a camera file");
        if (index_usable)
            QVERIFY(RecordingTree::write_camera_index(path("index.zenfo"), {{3, QStringLiteral("Depuis l'index")}}));
        else
            QVERIFY(RecordingTree::write_camera_index(path("index.zenfo"), {}));

        LogCapture log;
        QCOMPARE(ZeFile::hash_cameras_list(dir->path(), {}), expected);
        QCOMPARE(log.count(QStringLiteral("[INFO] ZeFile :: hash cameras list :: zenfo filename :: ")), reads);
        // value(0) gives an empty string when nothing was logged, so the comparison fails cleanly
        // instead of reading past the end of the list.
        QCOMPARE(log.lines_starting(QStringLiteral("[INFO] ZeFile :: hash cameras list :: zenfo filename :: ")).value(0),
                 QStringLiteral("[INFO] ZeFile :: hash cameras list :: zenfo filename :: ") + path("index.zenfo"));
    }

    void folderCamerasWithoutAFolder()
    {
        LogCapture log;
        const CameraTable table{{1, "Un"}};
        QCOMPARE(ZeFile::hash_cameras_list(QString(), table), table);
        QVERIFY(log.contains_line(QStringLiteral("[ERROR] ZeFile :: hash cameras list :: root directory is empty")));
    }

    void olderFormat_data()
    {
        // One text for each line of the file. Within a text the parts are separated by a bar and
        // have the form key=value.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QByteArray>("extra");  // raw lines appended
        QTest::addColumn<CameraTable>("before");
        QTest::addColumn<CameraTable>("after");

        QTest::newRow("one camera") << QStringList{"id=3|name=Parking"} << QByteArray() << CameraTable{}
                                    << CameraTable{{3, "Parking"}};
        // The order of the parts does not matter and each line is a camera of its own. The 3 in
        // the file name plays no part here, unlike in the current format: ids 4 and 12 are kept.
        QTest::newRow("name first, several lines")
            << QStringList{"name=Quai 4|id=4", "id=12|name=Entrée Nord"} << QByteArray() << CameraTable{}
            << CameraTable{{4, "Quai 4"}, {12, "Entrée Nord"}};
        // Within a line the last name wins, the opposite of the rule between files, where the name
        // already in the table stays.
        QTest::newRow("later part overrides") << QStringList{"id=5|name=A|name=Bis"} << QByteArray() << CameraTable{}
                                              << CameraTable{{5, "Bis"}};
        QTest::newRow("id alone adds nothing") << QStringList{"id=6"} << QByteArray() << CameraTable{} << CameraTable{};
        QTest::newRow("known camera keeps its name") << QStringList{"id=3|name=Autre"} << QByteArray()
                                                     << CameraTable{{3, "Parking"}} << CameraTable{{3, "Parking"}};
        // Lines without a separator, an empty line and one of separators alone are passed over
        // without losing the good line before them.
        QTest::newRow("lines without payload") << QStringList{"id=3|name=Parking"}
                                               << QByteArray("no separator here\n\n__\n") << CameraTable{}
                                               << CameraTable{{3, "Parking"}};
    }

    void olderFormat()
    {
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, extra);
        QFETCH(CameraTable, before);
        QFETCH(CameraTable, after);
        const QString file = path("3_old.zenfo");
        QVERIFY(RecordingTree::write_legacy_camera_file(file, texts, kTestTable));
        if (!extra.isEmpty()) {
            // The inner block closes the file at its end, so the appended bytes are on disk before
            // the parser opens it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            f.write(extra);
        }

        // Not the current format: the deciphering fails and adds nothing.
        QCOMPARE(ZeFile::check_and_parse_nfo_file(QFileInfo(file), before), before);
        // Set only now: the attempt with the current format above ran without a table, and writing
        // the file took the table as an argument.
        RecordingTree::use_legacy_table(kTestTable);
        LogCapture log;
        QCOMPARE(ZeFile::check_and_parse_nfo_file_old_format(QFileInfo(file), before), after);
        // The table must not appear in any log message.
        QVERIFY(!log.any_contains(kTestTable));
    }

    void olderFormatNeedsTheTable_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("no table in this deployment") << QString();
        QTest::newRow("61 characters") << kTestTable.left(61);
        // Position 5 takes the character of position 6, so "d" is lost and "p" occurs twice. The
        // length is still 62, so a check of the length alone would let it pass.
        QTest::newRow("a character twice") << QString(kTestTable).replace(5, 1, kTestTable.at(6));
        // Well formed but not the one the file was written with. It is accepted and gives other
        // text, so this row expects no warning.
        QTest::newRow("another table") << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    }

    void olderFormatNeedsTheTable()
    {
        QFETCH(QString, table);
        const QString file = path("3_old.zenfo");
        QVERIFY(RecordingTree::write_legacy_camera_file(file, {"id=3|name=Parking"}, kTestTable));
        RecordingTree::use_legacy_table(table);
        LogCapture log;
        const CameraTable read = ZeFile::check_and_parse_nfo_file_old_format(QFileInfo(file), {});
        // Holds for each row: either camera 3 is absent or its name is not the true one.
        QVERIFY(!read.contains(3) || read.value(3) != QLatin1String("Parking"));
        // Picks out the row with the well-formed table by its first letters. The remaining tables
        // must be refused, with an empty result and exactly one warning.
        if (!table.startsWith(QLatin1String("ABCDEF"))) {
            QVERIFY(read.isEmpty());
            QCOMPARE(log.count(QStringLiteral("[WARN] ZeFile :: check and parse nfo file old format :: no substitution table")), 1);
        }
        // Skipped for the empty table, because each string contains the empty string and the check
        // would fail without meaning.
        if (!table.isEmpty())
            QVERIFY(!log.any_contains(table));
    }

    void tagFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // The expected text lists the keys in sorted order, including the extra one that the test
        // passes to add_tag.
        QTest::newRow("enciphered tag") << "tag" << R"({"tag_cam_id":2,"tag_datetime":"20240105101540","text":"Livraison"})";
        QTest::newRow("missing file") << "missing" << QString();
        QTest::newRow("plain text") << "plain" << QString();
        QTest::newRow("empty file") << "empty" << QString();
    }

    void tagFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QString file = path("2_20240105_101540.zetag");
        if (kind == QLatin1String("tag")) {
            // For the kind "missing" no branch runs, and the path set above names a file that was
            // never made. Here add_tag returns the path it chose, which replaces that one.
            RecordingTree tree(dir->path());
            file = tree.add_tag(2, QDateTime(QDate(2024, 1, 5), QTime(10, 15, 40)), {{"text", "Livraison"}});
        } else if (kind == QLatin1String("plain")) {
            write_plain(file, R"({"tag_cam_id":2})");
        } else if (kind == QLatin1String("empty")) {
            write_plain(file, QByteArray());
        }
        const QString text = ZeFile::read_tag_file(QFileInfo(file));
        QCOMPARE(text, expected);
        // QString treats null and empty as equal, so the comparison above cannot tell them apart.
        // This one requires a null string when there is no tag.
        QCOMPARE(text.isNull(), expected.isNull());
    }
};

// Needs no display, and the .moc include must follow because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(tst_ZeFile)
#include "tst_ZeFile.moc"
