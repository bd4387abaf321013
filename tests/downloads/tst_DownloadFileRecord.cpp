#include "downloads/DownloadFileRecord.h"

#include <QDir>
#include <QTest>

class tst_DownloadFileRecord : public QObject
{
    Q_OBJECT
private slots:
    void emptyRecord();
    void settersStoreAsGiven();
    void fromPath_data();
    void fromPath();
    void relativePathMadeAbsolute();
};

void tst_DownloadFileRecord::emptyRecord()
{
    const DownloadFileRecord r;
    QVERIFY(r.file_name().isEmpty() && r.file_size().isEmpty() && r.file_url().isEmpty()
            && r.file_path().isEmpty() && r.archive_path().isEmpty() && r.file_sha().isEmpty()
            && r.date().isEmpty() && r.time().isEmpty());
}

void tst_DownloadFileRecord::settersStoreAsGiven()
{
    DownloadFileRecord r;
    r.set_file_name(QStringLiteral("a b.zevideo"));
    r.set_file_size(QStringLiteral("n/a"));
    r.set_file_url(QStringLiteral("/cgi-bin/x?y=1"));
    r.set_file_path(QStringLiteral("relative/not checked"));
    r.set_archive_path(QStringLiteral(" "));
    r.set_file_sha(QStringLiteral("NOT HEX"));
    r.set_date(QStringLiteral("2024-13-40"));
    r.set_time(QStringLiteral("1"));
    const DownloadFileRecord copy = r;
    QCOMPARE(copy.file_name(), QStringLiteral("a b.zevideo"));
    QCOMPARE(copy.file_size(), QStringLiteral("n/a"));
    QCOMPARE(copy.file_url(), QStringLiteral("/cgi-bin/x?y=1"));
    QCOMPARE(copy.file_path(), QStringLiteral("relative/not checked"));
    QCOMPARE(copy.archive_path(), QStringLiteral(" "));
    QCOMPARE(copy.file_sha(), QStringLiteral("NOT HEX"));
    QCOMPARE(copy.date(), QStringLiteral("2024-13-40"));
    QCOMPARE(copy.time(), QStringLiteral("1"));
}

void tst_DownloadFileRecord::fromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    QTest::newRow("camera folder between root and day")
        << "/exports/brivane_ab-12/2/2024-05-03/142500/cam.zevideo" << "/exports/brivane_ab-12/2" << "2024-05-03" << "142500";
    QTest::newRow("day right below the root")
        << "/exports/brivane_ab-12/2024-05-03/142500_x" << "/exports/brivane_ab-12" << "2024-05-03" << "142500";
    QTest::newRow("two platform folders: the one followed by a day")
        << "/d/brivane_old/brivane_new/7/2024-01-31/235959/f.zevideo" << "/d/brivane_old/brivane_new/7" << "2024-01-31" << "235959";
    QTest::newRow("no day folder: last platform folder")
        << "/d/brivane_one/brivane_two/notes.txt" << "/d/brivane_one/brivane_two" << "" << "";
    QTest::newRow("dot ends the folder name")
        << "/d/brivane_cam.1/file.zevideo" << "/d/brivane_cam" << "" << "";
    QTest::newRow("five digits is no time")
        << "/d/brivane_x/2024-05-03/14250/f" << "/d/brivane_x" << "" << "";
    QTest::newRow("no platform folder")
        << "/d/exports/2024-05-03/142500/f" << "" << "" << "";
    QTest::newRow("backslashes matched like slashes")
        << "/d/brivane_ab\\2024-05-03\\142500\\f.zevideo" << "/d/brivane_ab" << "2024-05-03" << "142500";
}

void tst_DownloadFileRecord::fromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, archive);
    QFETCH(QString, date);
    QFETCH(QString, time);
    const DownloadFileRecord r = parse_download_path(path);
    QCOMPARE(r.archive_path(), archive);
    QCOMPARE(r.date(), date);
    QCOMPARE(r.time(), time);
    QCOMPARE(r.file_path(), path);
    QCOMPARE(r.file_name(), path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    QVERIFY(r.file_size().isEmpty() && r.file_url().isEmpty() && r.file_sha().isEmpty());
}

void tst_DownloadFileRecord::relativePathMadeAbsolute()
{
    const DownloadFileRecord r = parse_download_path(QStringLiteral("brivane_z/2024-02-29/000000/a.zeseek"));
    QCOMPARE(r.file_path(), QDir::currentPath() + QStringLiteral("/brivane_z/2024-02-29/000000/a.zeseek"));
    QCOMPARE(r.archive_path(), QDir::currentPath() + QStringLiteral("/brivane_z"));
    QCOMPARE(r.file_name(), QStringLiteral("a.zeseek"));
}

QTEST_GUILESS_MAIN(tst_DownloadFileRecord)
#include "tst_DownloadFileRecord.moc"
