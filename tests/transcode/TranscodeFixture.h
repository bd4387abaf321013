#pragma once

#include "export/MinuteFilePair.h"
#include "support/FakePlatformServer.h"
#include "transcode/TransmissionKey.h"
#include "transcode/Ze_Transmitter.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QWidget>
#include <memory>

// Hand-written minute pairs and a transmitter wired to a row, for the tests
// of the import engine.
namespace transcode_fixture {

// A code long and odd enough that no other text of a run contains it.
inline const QString kCode = QStringLiteral("Qx7Rk2Zt9Wm4Lp");

struct PairRecipe {
    QDateTime start;         // time of the first frame
    int frames = 10;
    int step_ms = 40;
    int frame_bytes = 300;   // data bytes per frame
    qint64 data_cut = -1;    // >= 0: data file cut to that many bytes
};

struct Pair {
    QString data_path;
    QString seek_path;
    QByteArray data;
    QList<QByteArray> lines;
};

// Writes a pair "1_<minute>.zevideo/.zeseek" (or base_name when given) in folder.
inline Pair write_pair(const QString& folder, const PairRecipe& recipe, const QString& base_name = QString())
{
    QDir().mkpath(folder);
    Pair p;
    const QString base = folder + QLatin1Char('/')
                         + (base_name.isEmpty() ? MinuteFilePair::base_name(recipe.start) : base_name);
    p.data_path = base + QStringLiteral(".zevideo");
    p.seek_path = base + QStringLiteral(".zeseek");
    QByteArray seek;
    for (int i = 0; i < recipe.frames; ++i) {
        QByteArray bytes(recipe.frame_bytes, '\0');
        for (char& c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        p.data += bytes;
        const QByteArray line = MinuteFilePair::seek_line(recipe.start.addMSecs(qint64(i) * recipe.step_ms),
                                                          QStringLiteral("frame/h264"), 320, 240, i % 25 == 0,
                                                          bytes.size());
        p.lines.append(line);
        seek += line;
    }
    QFile d(p.data_path);
    d.open(QIODevice::WriteOnly);
    d.write(recipe.data_cut >= 0 ? p.data.left(recipe.data_cut) : p.data);
    QFile s(p.seek_path);
    s.open(QIODevice::WriteOnly);
    s.write(seek);
    return p;
}

// The user's transmission key file spoilt while the object lives: cut
// short, or a folder in its place. The destructor lets the next use make a
// fresh key.
class SpoiltUserKey
{
public:
    enum class How { CutShort, Folder };
    explicit SpoiltUserKey(How how) : path(TransmissionKey::key_file_path())
    {
        TransmissionKey::user_key();  // the key exists, and is then spoilt
        QFile::remove(path);
        if (how == How::Folder) {
            QDir().mkpath(path);
        } else {
            QFile cut(path);
            if (cut.open(QIODevice::WriteOnly))
                cut.write("abcde");
        }
        TransmissionKey::forget_key_for_tests();
    }
    ~SpoiltUserKey()
    {
        QFile::remove(path);
        QDir().rmdir(path);
        TransmissionKey::forget_key_for_tests();
    }
    SpoiltUserKey(const SpoiltUserKey&) = delete;
    SpoiltUserKey& operator=(const SpoiltUserKey&) = delete;

    const QString path;
};

inline QString destination(const FakePlatformServer& server)
{
    return TransmissionKey::destination_folder(server.host(), server.port_text(), kCode);
}

// A transmitter for one item with its row, bar and signal spies.
struct Run {
    QWidget row;
    QProgressBar* bar = new QProgressBar(&row);
    Ze_Transmitter transmitter;
    QSignalSpy finished{&transmitter, &Ze_Transmitter::finished};
    QSignalSpy failed{&transmitter, &Ze_Transmitter::error};
    QSignalSpy progress{&transmitter, &Ze_Transmitter::set_progress};

    Run(const FakePlatformServer& server, const QString& data, const QString& seek, const QString& picture,
        const QString& origin, const QString& code = kCode)
    {
        transmitter.set_server(server.host(), server.port_text(), code);
        transmitter.set_files(data, seek, picture);
        transmitter.set_origin_filename(origin);
        transmitter.set_progress_widgets(bar, &row);
        bar->setTextVisible(true);
    }
    // Starts and waits for the thread to end; true when it ended in time.
    bool run_to_end(int timeout_ms = 60000)
    {
        transmitter.start();
        return QTest::qWaitFor([this] { return transmitter.isFinished(); }, timeout_ms);
    }
    int ends() const { return int(finished.size() + failed.size()); }
};

} // namespace transcode_fixture
