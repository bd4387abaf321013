#pragma once

#include "support/FixtureServer.h"
#include "support/TestEnv.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

// Digests by the sha256sum command, archives by Python's tarfile and
// zipfile (make_archives.py), for the download and integrity tests.
namespace download_fixtures {

inline QString sha256sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

inline QByteArray sha256sum_of(const QByteArray& data)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    p.waitForStarted();
    p.write(data);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.readAllStandardOutput().left(64);
}

// KIND: one of make_archives.py's; names for the kinds of named entries
// (zip_of, pax_of, gnu_of).
inline bool make_archive(const QString& kind, const QString& path, const QStringList& names = {})
{
    QProcess p;
    p.start(QStringLiteral("python3"),
            QStringList{source_path(QStringLiteral("tests/downloads/make_archives.py")), kind, path} + names);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A place where a download's file cannot be written, in folder: "under-a-file"
// (its folder is the user's file kNotAFolder, which must stay), "a-folder"
// (its path is a folder) or "full" (a link to /dev/full, whose every write
// fails as on a full disk). The path to download to; empty when the place
// cannot be made here.
inline const QString kNotAFolder = QStringLiteral("not-a-folder");
inline QString unwritable_place(const QString& place, const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (place == QLatin1String("under-a-file")) {
        QFile file(folder + QLatin1Char('/') + kNotAFolder);
        if (!file.open(QIODevice::WriteOnly) || file.write("user file") != 9)
            return QString();
        return file.fileName() + QLatin1Char('/') + name;
    }
    if (place == QLatin1String("a-folder"))
        return QDir().mkpath(path) ? path : QString();
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        return QString();
    return QFile::link(QStringLiteral("/dev/full"), path) ? path : QString();
}

// The rows of a table of those places, the same for every download row
// (columns "place", "body" and "message", what the user reads): each says why
// in French.
inline void output_failure_rows(const QByteArray& body)
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    const QString open = QStringLiteral("Erreur à l'ouverture du fichier : ");
    const QString write = QStringLiteral("Erreur à l'enregistrement : ");
    QTest::newRow("its folder is a file") << "under-a-file" << body
                                          << open + QStringLiteral("Un élément du chemin n'est pas un dossier");
    QTest::newRow("its path is a folder") << "a-folder" << body << open + QStringLiteral("Un dossier porte ce nom");
    // /dev/full fails every write as a full disk does, a big body or a
    // small one.
    QTest::newRow("full disk") << "full" << body << write + QStringLiteral("Espace disque insuffisant");
    QTest::newRow("full disk, a body smaller than a write")
        << "full" << QByteArray("tiny body\n") << write + QStringLiteral("Espace disque insuffisant");
}

// A reply of body's length that sends its first 20,000 bytes, then the
// rest once go is raised: the file is being written meanwhile.
inline FixtureReply held_reply(const QByteArray& body, std::shared_ptr<QAtomicInt> go)
{
    FixtureReply r = FixtureReply::streaming(
        [body, go](StreamWriter& w) {
            if (!w.write(body.left(20000)))
                return;
            while (w.is_open() && !go->loadAcquire())
                w.sleep_ms(10);
            w.write(body.mid(20000));
        },
        "application/octet-stream", FixtureReply::Framing::ContentLength);
    r.announced_length = body.size();
    return r;
}

// "-" when there is no such file.
inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("-");
}

} // namespace download_fixtures
