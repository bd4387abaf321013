#include "TranscodeFixture.h"

#include "support/TestEnv.h"
#include "transcode/Ze_Transcode_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>
#include <thread>

using namespace transcode_fixture;

namespace {
const QString kSource = QStringLiteral("/videos/clip.mp4");
const QDateTime kBase(QDate(2024, 5, 1), QTime(12, 0));
const QString kStampForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QByteArray journal_bytes()
{
    QFile f(Ze_Transcode_log::journal_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_journal(const QByteArray& bytes)
{
    QDir().mkpath(TransmissionKey::transmission_root());
    QFile f(Ze_Transcode_log::journal_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The child's loop: the entry's date-time moves one second per save, and
// each save is announced once it is done.
int journal_writer(const QStringList& args)
{
    const QString item = args.value(2);
    Ze_Transcode_log::json_add_video_file(kSource, item, args.value(3), args.value(4), args.value(5),
                                          kBase.toString(kStampForm));
    Ze_Transcode_log::json_set_video_transcoding(kSource, 0);
    for (int k = 1;; ++k) {
        Ze_Transcode_log::json_add_video_file(kSource, item, QString(), QString(), QString(),
                                              kBase.addSecs(k).toString(kStampForm));
        std::printf("saved %d\n", k);
        std::fflush(stdout);
    }
}
} // namespace

class tst_Ze_Transcode_log : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void queuing_twice_keeps_one_item_and_the_values();
    void last_item_removal_data();
    void last_item_removal();
    void unreadable_journals_data();
    void unreadable_journals();
    void code_is_stored_protected_and_clear_ones_still_read();
    void transfer_log_lines_stay_whole();
    void journal_survives_a_kill_and_its_item_is_uploaded();
};

void tst_Ze_Transcode_log::init()
{
    QDir(TransmissionKey::transmission_root()).removeRecursively();
}

void tst_Ze_Transcode_log::queuing_twice_keeps_one_item_and_the_values()
{
    Ze_Transcode_log::json_add_video_file(kSource, QString(), QStringLiteral("srv"), QStringLiteral("443"), kCode,
                                          QStringLiteral("2024-05-01 12:34:56"));
    Ze_Transcode_log::json_add_video_file(kSource, QStringLiteral("/t/1.zevideo"), QString(), QString(), QString(),
                                          QString());
    Ze_Transcode_log::json_add_video_file(kSource, QStringLiteral("/t/1.zevideo"), QString(), QString(), QString(),
                                          QString());
    QCOMPARE(Ze_Transcode_log::json_get_waiting_list(kSource), QStringList{QStringLiteral("/t/1.zevideo")});
    const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(kSource);
    QCOMPARE(info.value(QStringLiteral("server")), QStringLiteral("srv"));
    QCOMPARE(info.value(QStringLiteral("port")), QStringLiteral("443"));
    QCOMPARE(info.value(QStringLiteral("transmission_key")), kCode);
    QCOMPARE(info.value(QStringLiteral("datetime")), QStringLiteral("2024-05-01 12:34:56"));
    QVERIFY(Ze_Transcode_log::json_is_transcoding(kSource));
    QVERIFY(Ze_Transcode_log::json_get_video_info(QStringLiteral("/other.mp4")).isEmpty());
}

void tst_Ze_Transcode_log::last_item_removal_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("transcoding");
    QTest::addColumn<bool>("entry_kept");
    QTest::newRow("still transcoding") << "/v/clip.mp4" << 1 << true;
    QTest::newRow("transcode ended") << "/v/clip.mp4" << 0 << false;
    QTest::newRow("picture extension in a folder name: a video") << "/v/a.png.d/clip.mp4" << 1 << true;
    QTest::newRow("picture of upper-case name") << "/v/SHOT.JPG" << 1 << false;
}

void tst_Ze_Transcode_log::last_item_removal()
{
    QFETCH(QString, source);
    QFETCH(int, transcoding);
    QFETCH(bool, entry_kept);
    Ze_Transcode_log::json_add_video_file(source, QStringLiteral("a.zevideo"), QStringLiteral("s"),
                                          QStringLiteral("1"), kCode, QString());
    Ze_Transcode_log::json_add_video_file(source, QStringLiteral("b.zevideo"), QString(), QString(), QString(),
                                          QString());
    Ze_Transcode_log::json_set_video_transcoding(source, transcoding);
    Ze_Transcode_log::json_remove_video_file(source, QStringLiteral("a.zevideo"));
    const bool picture = source.endsWith(QLatin1String(".JPG"));
    QCOMPARE(Ze_Transcode_log::json_get_video_files().contains(source), !picture);
    Ze_Transcode_log::json_remove_video_file(source, QStringLiteral("b.zevideo"));
    QCOMPARE(Ze_Transcode_log::json_get_video_files().contains(source), entry_kept);
}

void tst_Ze_Transcode_log::unreadable_journals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty text") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("broken JSON") << QByteArray(R"({"/v/a.mp4": {"is_transcoding": 1,)");
}

void tst_Ze_Transcode_log::unreadable_journals()
{
    QFETCH(QByteArray, content);
    write_journal(content);
    QVERIFY(Ze_Transcode_log::json_get_video_files().isEmpty());
    Ze_Transcode_log::json_add_video_file(kSource, QStringLiteral("x.zevideo"), QString(), QString(), QString(),
                                          QString());
    const QJsonDocument document = QJsonDocument::fromJson(journal_bytes());
    QVERIFY(document.isObject());
    QCOMPARE(document.object().keys(), QStringList{kSource});
}

void tst_Ze_Transcode_log::code_is_stored_protected_and_clear_ones_still_read()
{
    write_journal(QJsonDocument(QJsonObject{{kSource, QJsonObject{{"is_transcoding", 0},
                                                                  {"server", "s"},
                                                                  {"port", "1"},
                                                                  {"transmission_key", kCode},
                                                                  {"transmission_waiting_list", QJsonArray{"a"}}}}})
                      .toJson());
    QCOMPARE(Ze_Transcode_log::json_get_video_info(kSource).value(QStringLiteral("transmission_key")), kCode);
    Ze_Transcode_log::json_add_video_file(kSource, QString(), QString(), QString(), kCode, QString());
    const QByteArray bytes = journal_bytes();
    QVERIFY(!bytes.contains(kCode.toUtf8()));
    const QString stored = QJsonDocument::fromJson(bytes).object().value(kSource).toObject()
                               .value(QStringLiteral("transmission_key")).toString();
    QVERIFY(stored.startsWith(QLatin1String("enc1:")));
    QCOMPARE(Ze_Transcode_log::json_get_video_info(kSource).value(QStringLiteral("transmission_key")), kCode);
    // Each save seals anew; a damaged value opens to nothing.
    QVERIFY(TransmissionKey::protect(kCode) != TransmissionKey::protect(kCode));
    QString damaged = stored;
    damaged[damaged.size() - 3] = damaged.at(damaged.size() - 3) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QCOMPARE(TransmissionKey::reveal(damaged), QString());
    QFileInfo key(TransmissionKey::key_file_path());
    QCOMPARE(key.size(), 32);
    QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                  | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // Folder names carry a tag of the code, never the code.
    const QString name = TransmissionKey::destination_name(QStringLiteral("srv"), QStringLiteral("443"), kCode);
    QVERIFY(QRegularExpression(QStringLiteral("^srv_443_[0-9a-f]{16}$")).match(name).hasMatch());
    QCOMPARE(name, TransmissionKey::destination_name(QStringLiteral("srv"), QStringLiteral("443"), kCode));
    QVERIFY(name != TransmissionKey::destination_name(QStringLiteral("srv"), QStringLiteral("443"), kCode + 'x'));
}

void tst_Ze_Transcode_log::transfer_log_lines_stay_whole()
{
    const QString folder = test_tmp() + QStringLiteral("/dest/");
    QDir().mkpath(folder);
    QFile::remove(folder + QStringLiteral("zelogfile.log"));
    const QString long_text = QString(400, QLatin1Char('x'));
    auto writer = [&](QChar mark) {
        for (int i = 0; i < 300; ++i)
            Ze_Transcode_log::write_log(folder, QString(mark) + long_text);
    };
    std::thread a(writer, QLatin1Char('A'));
    std::thread b(writer, QLatin1Char('B'));
    a.join();
    b.join();
    QFile f(folder + QStringLiteral("zelogfile.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Each line: "[time] text \r\n" and a line end.
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 1201);
    const QRegularExpression form(QStringLiteral("^\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] [AB]x{400} \\r$"));
    for (int i = 0; i < 1200; i += 2) {
        QVERIFY2(form.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
        QVERIFY(lines.at(i + 1).isEmpty());
    }
}

void tst_Ze_Transcode_log::journal_survives_a_kill_and_its_item_is_uploaded()
{
    FakePlatformServer::trust_test_ca();
    FakePlatformServer server;
    server.set_code(kCode);
    const Pair pair = write_pair(destination(server), PairRecipe{QDateTime(QDate(2024, 5, 1), QTime(12, 34, 5))});

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--journal-writer"), pair.data_path, pair.data_path, server.host(), server.port_text(),
                 kCode});
    QVERIFY(child.waitForStarted());
    // Meanwhile every read finds a whole journal.
    int last_saved = 0;
    int reads = 0;
    QByteArray pending;
    while (last_saved < 150 && child.state() == QProcess::Running) {
        child.waitForReadyRead(50);
        pending += child.readAllStandardOutput();
        const qsizetype end = pending.lastIndexOf('\n');
        if (end >= 0) {
            const QList<QByteArray> lines = pending.left(end).split('\n');
            last_saved = lines.last().mid(6).toInt();
            pending.remove(0, end + 1);
        }
        // Once written, the journal is never seen empty or cut.
        const QByteArray bytes = journal_bytes();
        if (reads > 0 || !bytes.isEmpty()) {
            ++reads;
            QVERIFY2(QJsonDocument::fromJson(bytes).isObject(), bytes.constData());
        }
    }
    QVERIFY(last_saved >= 150);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    pending += child.readAllStandardOutput();
    for (const QByteArray& line : pending.split('\n')) {
        if (line.startsWith("saved "))
            last_saved = line.mid(6).toInt();
    }
    QVERIFY(reads > 0);

    const QJsonDocument document = QJsonDocument::fromJson(journal_bytes());
    QVERIFY(document.isObject());
    QCOMPARE(document.object().keys(), QStringList{kSource});
    const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(kSource);
    const qint64 saved = kBase.secsTo(QDateTime::fromString(info.value(QStringLiteral("datetime")), kStampForm));
    QVERIFY2(saved >= last_saved, qPrintable(QString::number(saved) + " < " + QString::number(last_saved)));
    QCOMPARE(info.value(QStringLiteral("transmission_key")), kCode);
    QVERIFY(!Ze_Transcode_log::json_is_transcoding(kSource));
    const QStringList waiting = Ze_Transcode_log::json_get_waiting_list(kSource);
    QCOMPARE(waiting, QStringList{pair.data_path});

    // A new transmitter, destination left to the journal, takes the waiting item up.
    Run run(server, waiting.first(), pair.seek_path, QString(), kSource, QString());
    run.transmitter.set_server(QString(), QString(), QString());
    QVERIFY(run.run_to_end());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(server.import_count(), 1);
    QCOMPARE(server.imports().first().frames.size(), pair.lines.size());
    Ze_Transcode_log::json_remove_video_file(kSource, run.finished.first().at(1).toString());
    QVERIFY(Ze_Transcode_log::json_get_video_files().isEmpty());
    QCOMPARE(QJsonDocument::fromJson(journal_bytes()).object(), QJsonObject());
    QVERIFY(!QFile::exists(pair.data_path));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--journal-writer"))
        return journal_writer(args.mid(1));
    tst_Ze_Transcode_log test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Ze_Transcode_log.moc"
