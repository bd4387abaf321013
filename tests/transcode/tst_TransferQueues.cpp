#include "TransferFixture.h"
#include "TranscodeFixture.h"

#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_log.h"
#include "transcode/Ze_Transcode_test_connection.h"
#include "transcode/Ze_Transmitter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace transfer_fixture;

// Waits for a condition within its bound and no longer, then checks it.
// QTRY_* waits twice the bound again after a time-out, to tell a late event
// from a missing one: a fault would cost three bounds.
#define WAIT_VERIFY(expr, timeout_ms) \
    QVERIFY2(QTest::qWaitFor([&] { return bool(expr); }, timeout_ms), "not in time: " #expr)
#define WAIT_COMPARE(actual, expected, timeout_ms) \
    do { \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, timeout_ms); \
        QCOMPARE(actual, expected); \
    } while (false)

namespace {
// Eight characters: the field takes no more.
const QString kCode = QStringLiteral("Qx7Rk2Zt");
// Bounds of the waits, each several times what its event takes here with
// sixteen copies of this test running at once, also under AddressSanitizer:
// a fault fails its own row within its bound, and the rows after it run.
// One step of a worker against the fixture server on loopback: a check, an
// upload, a refusal, a stop or a pause taking effect, a queued call.
constexpr int kStepMs = 10000;
// One minute of a test video transcoded, at most to 640x480, and sent.
constexpr int kVideoMinuteMs = 40000;
// How long the server holds each of a check's two replies where a test acts
// while a check is under way, and what one such check adds to a bound.
constexpr int kHoldMs = 1500;
constexpr int kHeldCheckMs = 2 * kHoldMs;

QString files_dir()
{
    return test_tmp() + QStringLiteral("/files");
}

void set_fields(Ze_Transcode_presentation& page, const QString& host, const QString& port)
{
    page.form().ui_comboBox_serveurs->setEditText(host);
    page.form().txt_port->setText(port);
    page.form().txt_transmit_code->setText(kCode);
}

// The page's fields aimed at the fixture server.
void aim(Ze_Transcode_presentation& page, FakePlatformServer& server)
{
    set_fields(page, server.host(), server.port_text());
}

bool idle(const Ze_Transcode_presentation& page)
{
    for (Ze_Transcode* t : page.get_transcode_threads()) {
        if (t && t->isRunning())
            return false;
    }
    for (Ze_Transmitter* t : page.get_transmit_threads()) {
        if (t && t->isRunning())
            return false;
    }
    return page.get_transcode_list().isEmpty() && page.get_transmit_list().isEmpty();
}

// A check the page's button starts is the page's child from the click until
// its answer; its request is posted inside the click.
bool check_under_way(const Ze_Transcode_presentation& page)
{
    return !page.findChildren<Ze_Transcode_test_connection*>().isEmpty();
}

// A minute pair of the destination folder, as the transcoder leaves them.
transcode_fixture::Pair destination_pair(const FakePlatformServer& server, const QDateTime& start, int frames = 10,
                                         int step_ms = 40)
{
    transcode_fixture::PairRecipe recipe;
    recipe.start = start;
    recipe.frames = frames;
    recipe.step_ms = step_ms;
    return transcode_fixture::write_pair(TransmissionKey::destination_folder(server.host(), server.port_text(), kCode),
                                         recipe);
}

// A pair of the destination folder spanning two minutes (one request each),
// queued; its transmitter.
Ze_Transmitter* queue_two_minutes(Ze_Transcode_presentation& page, const FakePlatformServer& server)
{
    const auto pair = destination_pair(server, QDateTime(QDate(2024, 3, 1), QTime(12, 0, 50)), 20, 1000);
    const QString base = pair.data_path.chopped(8);
    page.transmit_data(base, base, QString());
    return page.get_transmit_threads().value(pair.data_path);
}

// A recording minute queued as the list's "Transmission des données" does.
void queue_pair(Ze_Transcode_presentation& page, const QString& data_path)
{
    const QString base = data_path.chopped(8);
    page.transmit_data(base, base, QString());
    Ze_Transcode_log::json_set_video_transcoding(base, 0);
}

QString journal_text()
{
    QFile f(Ze_Transcode_log::journal_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The child of the kill test: queues the video at "LOW" through the button
// and kills itself as soon as the page has put a finished minute of the
// transcode, held running, in the journal.
int transfer_child(const QStringList& args)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(args.value(1)));
    QSslConfiguration::setDefaultConfiguration(tls);
    const QString video = args.value(4);
    Ze_Transcode_presentation page;
    set_fields(page, args.value(2), args.value(3));
    page.form().ui_comboBox_profils_video->setCurrentIndex(3);
    page.insert_into_transmit_list(video);
    page.form().pushButton_videoTranscode->click();
    QTimer poll;
    std::unique_ptr<MinuteHold> hold;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Ze_Transcode* transcoder = page.get_transcode_threads().value(video);
        if (transcoder && !hold) {
            // Run after the page's own slot for the minute: the journal
            // holds it then, and its upload cannot have ended.
            QObject::connect(
                transcoder, &Ze_Transcode::minute_finished, &page,
                [video] {
                    if (Ze_Transcode_log::json_is_transcoding(video)
                        && !Ze_Transcode_log::json_get_waiting_list(video).isEmpty())
                        ::raise(SIGKILL);
                },
                Qt::QueuedConnection);
            hold = std::make_unique<MinuteHold>(transcoder);
        }
        if (!Ze_Transcode_log::json_is_transcoding(video) && !Ze_Transcode_log::json_get_video_files().isEmpty())
            QCoreApplication::exit(3);  // the transcode ended before a minute was seen
    });
    poll.start(10);
    QTimer::singleShot(2 * kVideoMinuteMs, [] { QCoreApplication::exit(4); });  // its start and first minute
    return QCoreApplication::exec();
}
} // namespace

class tst_TransferQueues : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void button_checks_once_with_the_earliest_date();
    void no_to_the_duplicate_question_starts_nothing();
    void field_errors_data();
    void field_errors();
    void one_upload_at_a_time_beside_one_transcode();
    void failed_rows_turn_red_and_retry_at_the_end();
    void failed_transcode_retries_and_a_stop_drops_it();
    void pause_and_resume_data();
    void pause_and_resume();
    void stop_deletes_only_queued_minute_files_of_the_folder();
    void destination_from_the_folder_name_data();
    void destination_from_the_folder_name();
    void thumbnails_are_never_sent_data();
    void thumbnails_are_never_sent();
    void pictures_are_converted_data();
    void pictures_are_converted();
    void files_go_by_their_last_suffix_data();
    void files_go_by_their_last_suffix();
    void a_user_key_that_cannot_be_read_starts_nothing_data();
    void a_user_key_that_cannot_be_read_starts_nothing();
    void a_day_folder_sends_the_camera_s_minutes_of_the_period_data();
    void a_day_folder_sends_the_camera_s_minutes_of_the_period();
    void a_refused_check_shows_its_box_and_gives_the_button_back_data();
    void a_refused_check_shows_its_box_and_gives_the_button_back();
    void a_picture_s_date_comes_from_its_name_data();
    void a_picture_s_date_comes_from_its_name();
    void same_named_pictures_do_not_collide();
    void error_box_escapes_its_texts();
    void journal_restore_at_page_start();
    void killed_during_a_transcode_and_started_again();
    void close_all_stops_and_the_page_end_deletes_the_workers();

private:
    QString m_video;  // 75 s, 5 fps, 160x120
};

void tst_TransferQueues::initTestCase()
{
    FakePlatformServer::trust_test_ca();
    m_video = make_video(test_tmp() + QStringLiteral("/media/clip_20240115_103030.mp4"), QStringLiteral("160x120"), 5,
                         75);
    QVERIFY(!m_video.isEmpty());
}

void tst_TransferQueues::init()
{
    QDir(TransmissionKey::transmission_root()).removeRecursively();
    QDir(files_dir()).removeRecursively();
}

void tst_TransferQueues::cleanup()
{
    QDir(TransmissionKey::transmission_root()).removeRecursively();
}

void tst_TransferQueues::button_checks_once_with_the_earliest_date()
{
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    const QString picture = make_picture(files_dir() + QStringLiteral("/IMG_20240117_090000.png"), 64, 48);
    const QString later = make_picture(files_dir() + QStringLiteral("/IMG_20240116_090000.png"), 64, 48);
    page.insert_into_transmit_list(later);
    page.insert_into_transmit_list(m_video);
    page.insert_into_transmit_list(picture);
    page.form().pushButton_videoTranscode->click();
    QVERIFY(!page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.form().pushButton_videoTranscode->text(), QStringLiteral("Chargement en cours ..."));
    // The rows leave the list once the check succeeded.
    WAIT_VERIFY(page.get_file_widgets().isEmpty(), kStepMs);
    // The page's check carries the video's start, the earliest of the rows;
    // every upload checks again with its own start.
    int page_checks = 0;
    for (const QByteArray& body : server.key_checks())
        page_checks += body.contains("starttime=20240115103030") ? 1 : 0;
    QCOMPARE(page_checks, 1);
    QVERIFY2(server.key_checks().first().contains("starttime=20240115103030"), server.key_checks().first());
    QVERIFY(page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.form().pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    WAIT_VERIFY(idle(page), 2 * kVideoMinuteMs);
    // Three minutes of the video and the two pictures; the journal ends empty.
    QCOMPARE(server.frames_by_minute().keys(),
             QStringList({QStringLiteral("202401151030"), QStringLiteral("202401151031")}));
    QCOMPARE(server.import_count(), 4);
    WAIT_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList(), kStepMs);
    QCOMPARE(page.form().label_title_transcode->text(), QStringLiteral("Transcodages"));
    QCOMPARE(page.form().label_title_transmission->text(), QStringLiteral("Transmissions"));
    for (QProgressBar* bar : bars_of(page.form().ui_scrollAreaWidgetContents_transmit)) {
        QCOMPARE(bar->value(), 100);
        QVERIFY(bar->styleSheet().contains(QLatin1String("gray")));
    }
    QVERIFY(bars_of(page.form().ui_scrollAreaWidgetContents_transcode).isEmpty());
}

void tst_TransferQueues::no_to_the_duplicate_question_starts_nothing()
{
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    const QString a = make_picture(files_dir() + QStringLiteral("/a.png"), 32, 32);
    const QString b = make_picture(files_dir() + QStringLiteral("/b.png"), 32, 32);
    const QString c = make_picture(files_dir() + QStringLiteral("/c.png"), 32, 32);
    // b is waiting already: a slow check holds its upload.
    server.set_check_delay_ms(60000);
    page.transmit_data(b, b, QString());
    for (const QString& p : {a, b, c})
        page.insert_into_transmit_list(p);
    // b's own check is under way, held by the server.
    WAIT_COMPARE(server.server().request_count(), 1, kStepMs);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non"));
    const int checks_before = server.server().request_count();
    page.form().pushButton_videoTranscode->click();
    QCOMPARE(prompt.texts(),
             QStringList{QStringLiteral("Fichier déjà présent en liste d'attente. Souhaitez-vous le rajouter ?")});
    QCOMPARE(page.get_file_widgets().size(), 3);
    QVERIFY(page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.get_transmit_list(), QStringList{b});
    // No check for a either, and no worker beside b's.
    QVERIFY(!check_under_way(page));
    QCOMPARE(page.get_transmit_threads().keys(), QStringList{b});
    QVERIFY(page.get_transcode_threads().isEmpty());
    QCOMPARE(server.server().request_count(), checks_before);
}

void tst_TransferQueues::field_errors_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("rows");
    QTest::addColumn<QString>("message");
    QTest::newRow("no rows") << "127.0.0.1" << kCode << false << "Pas de fichier ou dossier selectionné.";
    QTest::newRow("no server") << "" << kCode << true << "Champs transmissions non renseigné.";
    QTest::newRow("no code") << "127.0.0.1" << "" << true << "Champs transmissions non renseigné.";
}

void tst_TransferQueues::field_errors()
{
    QFETCH(QString, server);
    QFETCH(QString, code);
    QFETCH(bool, rows);
    QFETCH(QString, message);
    Ze_Transcode_presentation page;
    page.form().ui_comboBox_serveurs->setEditText(server);
    page.form().txt_transmit_code->setText(code);
    if (rows)
        page.insert_into_transmit_list(make_picture(files_dir() + QStringLiteral("/a.png"), 8, 8));
    ScriptedPrompt prompt;
    page.form().pushButton_videoTranscode->click();
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur"));
    QCOMPARE(prompt.last().message.text, message);
    QVERIFY(page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.get_file_widgets().size(), rows ? 1 : 0);
    // An empty port became 443 when the check went that far.
    QCOMPARE(page.form().txt_port->text(), rows ? QStringLiteral("443") : QString());
}

void tst_TransferQueues::one_upload_at_a_time_beside_one_transcode()
{
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    const QString second = files_dir() + QStringLiteral("/second.mp4");
    QDir().mkpath(files_dir());
    QVERIFY(QFile::copy(m_video, second));
    int most_transcodes = 0;
    int most_uploads = 0;
    bool side_by_side = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        int transcodes = 0;
        int uploads = 0;
        for (Ze_Transcode* t : page.get_transcode_threads())
            transcodes += t && t->isRunning() ? 1 : 0;
        // A finished upload's thread may still be winding down: its own flag counts.
        for (Ze_Transmitter* t : page.get_transmit_threads())
            uploads += t && t->is_running() ? 1 : 0;
        most_transcodes = std::max(most_transcodes, transcodes);
        most_uploads = std::max(most_uploads, uploads);
        side_by_side = side_by_side || (transcodes == 1 && uploads == 1);
    });
    watch.start(2);
    page.transcode_file(m_video, server.host(), server.port_text(), kCode, QStringLiteral("2024-01-15 10:30:30"));
    page.transcode_file(second, server.host(), server.port_text(), kCode, QStringLiteral("2024-01-15 11:00:00"));
    page.transcode_file(second, server.host(), server.port_text(), kCode, QString());  // already queued
    QCOMPARE(page.get_transcode_list(), QStringList({m_video, second}));
    QCOMPARE(page.form().label_title_transcode->text(), QStringLiteral("Transcodages en cours (2)"));
    WAIT_VERIFY(idle(page), 4 * kVideoMinuteMs);
    watch.stop();
    QCOMPARE(most_transcodes, 1);
    QCOMPARE(most_uploads, 1);
    Q_UNUSED(side_by_side);  // the timing decides; the end-to-end test shows it
    QCOMPARE(server.frames_by_minute().keys(),
             QStringList({QStringLiteral("202401151030"), QStringLiteral("202401151031"),
                          QStringLiteral("202401151100"), QStringLiteral("202401151101")}));
    QCOMPARE(server.import_count(), 4);
    WAIT_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList(), kStepMs);
    // Uploaded minutes are gone from the destination folder.
    QDir destination(TransmissionKey::destination_folder(server.host(), server.port_text(), kCode));
    QCOMPARE(destination.entryList({QStringLiteral("*.zevideo"), QStringLiteral("*.zeseek")}, QDir::Files),
             QStringList());
    // Done transcoders are deleted; done transmitters stay with their rows.
    WAIT_COMPARE(page.live_thread_count(), 4, kStepMs);
}

void tst_TransferQueues::failed_rows_turn_red_and_retry_at_the_end()
{
    FakePlatformServer server;
    server.set_code(kCode);
    server.set_import_reply(FakePlatformServer::code_reply(QStringLiteral("ERR_FRAME_CORRUPTED")));
    Ze_Transcode_presentation page;
    aim(page, server);
    const auto a = destination_pair(server, QDateTime(QDate(2024, 2, 1), QTime(8, 0)));
    const auto b = destination_pair(server, QDateTime(QDate(2024, 2, 1), QTime(8, 1)));
    const QString base_a = a.data_path.chopped(8);
    const QString base_b = b.data_path.chopped(8);
    queue_pair(page, a.data_path);
    queue_pair(page, b.data_path);
    WAIT_COMPARE(page.get_transmit_error_list(), QStringList({a.data_path, b.data_path}), 2 * kStepMs);
    QVERIFY(page.get_transmit_list().isEmpty());
    QCOMPARE(page.form().label_title_transmission->text(), QStringLiteral("Transmissions"));
    QList<QPushButton*> retries;
    for (QPushButton* button : page.form().ui_scrollAreaWidgetContents_transmit->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Recommencer"))
            retries.append(button);
    }
    QCOMPARE(retries.size(), 2);
    QCOMPARE(retries.at(0)->objectName(), a.data_path);
    for (QProgressBar* bar : bars_of(page.form().ui_scrollAreaWidgetContents_transmit))
        QVERIFY(bar->styleSheet().contains(QLatin1String("background-color: red")));
    // Nothing is deleted after a refusal; the journal keeps the files.
    QVERIFY(QFile::exists(a.data_path) && QFile::exists(b.data_path));
    QCOMPARE(Ze_Transcode_log::json_get_waiting_list(base_a), QStringList{a.data_path});

    // A retry while another upload waits goes to the end of the queue.
    server.set_import_reply(FakePlatformServer::code_reply(QStringLiteral("OK")));
    server.set_check_delay_ms(kHoldMs);
    const auto c = destination_pair(server, QDateTime(QDate(2024, 2, 1), QTime(8, 2)));
    queue_pair(page, c.data_path);
    retries.at(1)->click();
    QCOMPARE(page.get_transmit_list(), QStringList({c.data_path, b.data_path}));
    QCOMPARE(page.form().label_title_transmission->text(), QStringLiteral("Transmissions en cours (2)"));
    WAIT_VERIFY(page.get_transmit_list().isEmpty(), kStepMs + 2 * kHeldCheckMs);
    // The retried row is done: gray at 100 %, its file gone; a's stays red.
    QProgressBar* bar_b = page.get_transmit_progress_bars().value(b.data_path);
    WAIT_COMPARE(bar_b->value(), 100, kStepMs);
    QVERIFY(bar_b->styleSheet().contains(QLatin1String("gray")));
    QVERIFY(!QFile::exists(b.data_path));
    QVERIFY(QFile::exists(a.data_path));
    QCOMPARE(page.get_transmit_error_list(), QStringList({a.data_path, b.data_path}));
    QCOMPARE(Ze_Transcode_log::json_get_video_files(), QStringList{base_a});
}

void tst_TransferQueues::failed_transcode_retries_and_a_stop_drops_it()
{
    Ze_Transcode_presentation page;
    const QString broken = files_dir() + QStringLiteral("/broken.mp4");
    QVERIFY(write_file(broken, QByteArray(4096, 'x')));
    page.transcode_file(broken, QStringLiteral("127.0.0.1"), QStringLiteral("1"), kCode, QString());
    WAIT_COMPARE(page.get_transcode_error_list(), QStringList{broken}, kStepMs);
    QVERIFY(page.get_transcode_list().isEmpty());
    QPushButton* retry = nullptr;
    for (QPushButton* b : page.form().ui_scrollAreaWidgetContents_transcode->findChildren<QPushButton*>())
        retry = b->text() == QStringLiteral("Recommencer") ? b : retry;
    QVERIFY(retry);
    QProgressBar* bar = page.get_transcode_progress_bars().value(broken);
    QVERIFY(bar->styleSheet().contains(QLatin1String("background-color: red")));
    // Queued again while registered: nothing more.
    page.transcode_file(broken, QStringLiteral("127.0.0.1"), QStringLiteral("1"), kCode, QString());
    QVERIFY(page.get_transcode_list().isEmpty());

    retry->click();
    QCOMPARE(page.get_transcode_list(), QStringList{broken});
    WAIT_VERIFY(page.get_transcode_list().isEmpty(), kStepMs);
    QCOMPARE(page.get_transcode_error_list(), QStringList({broken, broken}));
    QVERIFY(Ze_Transcode_log::json_is_transcoding(broken));

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    page.form().button_stop_transcode->click();
    QVERIFY(page.get_transcode_error_list().isEmpty());
    QVERIFY(page.get_transcode_threads().isEmpty());
    QVERIFY(bars_of(page.form().ui_scrollAreaWidgetContents_transcode).isEmpty());
    QCOMPARE(Ze_Transcode_log::json_get_video_files(), QStringList());
    QVERIFY(QFile::exists(broken));  // outside the transmission folder
    // The stop let the failed file go: it can be queued again.
    page.transcode_file(broken, QStringLiteral("127.0.0.1"), QStringLiteral("1"), kCode, QString());
    QCOMPARE(page.get_transcode_list(), QStringList{broken});
    WAIT_VERIFY(page.get_transcode_list().isEmpty(), kStepMs);
    WAIT_COMPARE(page.live_thread_count(), 1, kStepMs);
}

void tst_TransferQueues::pause_and_resume_data()
{
    QTest::addColumn<bool>("settled");  // the pause ended the thread before the resume
    QTest::newRow("resumed once paused") << true;
    QTest::newRow("resumed before the pause took effect") << false;
}

void tst_TransferQueues::pause_and_resume()
{
    QFETCH(bool, settled);
    FakePlatformServer server;
    server.set_code(kCode);
    server.set_check_delay_ms(kHoldMs);
    Ze_Transcode_presentation page;
    aim(page, server);
    Ze_Transmitter* transmitter = queue_two_minutes(page, server);
    QVERIFY(transmitter);
    const QString data_path = transmitter->get_video_path();
    QSignalSpy finished(transmitter, &Ze_Transmitter::finished);
    // The pause comes while the check is under way.
    QVERIFY(server.server().wait_for_requests(1, kStepMs));
    QVERIFY(transmitter->is_running());
    page.form().button_pause_transmit->click();
    QVERIFY(page.is_transmit_paused());
    QCOMPARE(page.form().button_pause_transmit->text(), QStringLiteral("Reprendre"));
    if (settled) {
        WAIT_VERIFY(transmitter->isFinished(), kStepMs + kHeldCheckMs);
        QCOMPARE(finished.size(), 0);
        QVERIFY(server.import_count() < 2);
        // The row hears of the pause from the transmitter's thread, by a queued call.
        WAIT_VERIFY(page.get_transmit_progress_bars().value(data_path)->format().contains(QLatin1String("en pause")),
                    kStepMs);
        QCOMPARE(page.get_transmit_list(), QStringList{data_path});
    } else {
        // Its check is still held by the server: the pause waits for it.
        QVERIFY(transmitter->isRunning());
    }

    page.form().button_pause_transmit->click();
    QVERIFY(!page.is_transmit_paused());
    QCOMPARE(page.form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
    // The check in flight, if any, then the item again from its start.
    WAIT_COMPARE(finished.size(), 1, kStepMs + 2 * kHeldCheckMs);
    WAIT_VERIFY(page.get_transmit_list().isEmpty(), kStepMs);
    QCOMPARE(server.frames_by_minute().keys(),
             QStringList({QStringLiteral("202403011200"), QStringLiteral("202403011201")}));
    QCOMPARE(page.get_transmit_progress_bars().value(data_path)->value(), 100);

    // Nothing running: the text stays, the flag turns, the next click resumes.
    page.form().button_pause_transmit->click();
    QCOMPARE(page.form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
    QVERIFY(page.is_transmit_paused());
}

void tst_TransferQueues::stop_deletes_only_queued_minute_files_of_the_folder()
{
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    // A failed minute first.
    server.set_import_reply(FakePlatformServer::code_reply(QStringLiteral("KO")));
    const auto failed = destination_pair(server, QDateTime(QDate(2024, 4, 1), QTime(9, 0)));
    queue_pair(page, failed.data_path);
    WAIT_COMPARE(page.get_transmit_error_list().size(), 1, kStepMs);
    // Then waiting ones, the first in its check.
    server.set_check_delay_ms(kHoldMs);
    const auto inside = destination_pair(server, QDateTime(QDate(2024, 4, 1), QTime(9, 1)));
    transcode_fixture::PairRecipe recipe;
    recipe.start = QDateTime(QDate(2024, 4, 1), QTime(9, 2));
    const auto outside = transcode_fixture::write_pair(files_dir() + QStringLiteral("/2024-04-01/090200"), recipe);
    const QString picture = make_picture(TransmissionKey::transmission_root() + QStringLiteral("p_64x48.jpeg"), 64, 48);
    queue_pair(page, inside.data_path);
    queue_pair(page, outside.data_path);
    page.transmit_data(picture, picture, QString());
    QCOMPARE(page.get_transmit_list().size(), 3);

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non")).answer(QStringLiteral("Oui"));
    page.form().button_stop_transmit->click();
    QCOMPARE(page.get_transmit_list().size(), 3);
    page.form().button_stop_transmit->click();
    QCOMPARE(prompt.texts().value(1), QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"));
    QVERIFY(!QFile::exists(inside.data_path));
    QVERIFY(!QFile::exists(inside.seek_path));
    QVERIFY(QFile::exists(outside.data_path) && QFile::exists(outside.seek_path));
    QVERIFY(QFile::exists(picture));
    QVERIFY(QFile::exists(failed.data_path) && QFile::exists(failed.seek_path));
    QVERIFY(page.get_transmit_list().isEmpty());
    QVERIFY(page.get_transmit_error_list().isEmpty());
    QVERIFY(page.get_transmit_threads().isEmpty());
    QVERIFY(bars_of(page.form().ui_scrollAreaWidgetContents_transmit).isEmpty());
    QCOMPARE(page.form().label_title_transmission->text(), QStringLiteral("Transmissions"));
    QVERIFY(page.form().button_stop_transmit->isEnabled());
    QCOMPARE(Ze_Transcode_log::json_get_video_files(), QStringList());
    // The stopped workers end, the first once its check is answered, and are
    // deleted; the server got nothing more.
    WAIT_COMPARE(page.live_thread_count(), 0, kStepMs + kHeldCheckMs);
    QCOMPARE(server.import_count(), 1);
}

void tst_TransferQueues::destination_from_the_folder_name_data()
{
    QTest::addColumn<bool>("in_destination");  // the pair lies in a destination folder
    QTest::addColumn<QString>("fields_host");  // the page's server field
    QTest::addColumn<bool>("reaches");         // the fixture gets the minute
    QTest::newRow("destination folder wins over the fields") << true << "127.0.0.9" << true;
    QTest::newRow("elsewhere the fields decide") << false << "127.0.0.1" << true;
    QTest::newRow("elsewhere with wrong fields") << false << "127.0.0.9" << false;
}

void tst_TransferQueues::destination_from_the_folder_name()
{
    QFETCH(bool, in_destination);
    QFETCH(QString, fields_host);
    QFETCH(bool, reaches);
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    set_fields(page, fields_host, server.port_text());
    transcode_fixture::PairRecipe recipe;
    recipe.start = QDateTime(QDate(2024, 5, 2), QTime(7, 0));
    const QString folder = in_destination
                               ? TransmissionKey::destination_folder(server.host(), server.port_text(), kCode)
                               : files_dir() + QStringLiteral("/127.0.0.1_1_x/sub");
    const auto pair = transcode_fixture::write_pair(folder, recipe);
    page.transmit_data(pair.data_path.chopped(8), pair.data_path.chopped(8), QString());
    WAIT_VERIFY(page.get_transmit_list().isEmpty(), kStepMs);
    QCOMPARE(server.import_count(), reaches ? 1 : 0);
    QCOMPARE(page.get_transmit_error_list().size(), reaches ? 0 : 1);
}

void tst_TransferQueues::thumbnails_are_never_sent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("as_picture");
    QTest::newRow("thumbnail") << "/d/1_1_20240101_100000-thumb.jpg" << false << false;
    QTest::newRow("THUMB in any case") << "/d/a_THUMB.png" << false << false;
    QTest::newRow("a video on a thumb drive is sent") << "/media/Thumbdrive/clip" << true << false;
    QTest::newRow("a folder named like a picture holds videos") << "/d/x.png/clip" << true << false;
    QTest::newRow("picture") << "/d/p.jpeg" << true << true;
}

void tst_TransferQueues::thumbnails_are_never_sent()
{
    QFETCH(QString, path);
    QFETCH(bool, queued);
    QFETCH(bool, as_picture);
    Ze_Transcode_presentation page;
    set_fields(page, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    LogCapture log;
    page.transmit_data(path, path, QString());
    QCOMPARE(page.get_transmit_list().size(), queued ? 1 : 0);
    QCOMPARE(Ze_Transcode_log::json_get_video_files().size(), queued ? 1 : 0);
    if (queued)
        QCOMPARE(page.get_transmit_list().first(), as_picture ? path : path + QStringLiteral(".zevideo"));
    else
        QVERIFY(log.any_contains(QStringLiteral("thumbnail not sent")));
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    page.stop_transmit();
}

void tst_TransferQueues::pictures_are_converted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("quality");    // index of the picture quality list
    QTest::addColumn<QSize>("sent");     // invalid: sent as it is
    QTest::newRow("4000x3000 at MEDIUM") << "IMG_0001.png" << QSize(4000, 3000) << 1 << QSize(1280, 960);
    QTest::newRow("portrait at MEDIUM") << "portrait.jpg" << QSize(3000, 4000) << 1 << QSize(720, 960);
    QTest::newRow("small one scaled up") << "small.png" << QSize(640, 480) << 1 << QSize(1280, 960);
    QTest::newRow("TIFF at original quality") << "photo.tif" << QSize(2000, 1500) << 0 << QSize(2000, 1500);
    QTest::newRow("PNG at original quality is sent unchanged") << "plain.png" << QSize(300, 200) << 0 << QSize();
}

void tst_TransferQueues::pictures_are_converted()
{
    QFETCH(QString, name);
    QFETCH(QSize, source);
    QFETCH(int, quality);
    QFETCH(QSize, sent);
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    page.form().ui_comboBox_profils_image->setCurrentIndex(quality);
    const QString path = make_picture(files_dir() + QLatin1Char('/') + name, source.width(), source.height());
    QVERIFY(!path.isEmpty());
    page.insert_into_transmit_list(path);
    page.transcode_data();
    QCOMPARE(page.get_transmit_list().size(), 1);
    const QString key = page.get_transmit_list().first();
    if (sent.isValid()) {
        QCOMPARE(key, TransmissionKey::transmission_root()
                          + Ze_Transcode_presentation::converted_picture_name(path, sent.width(), sent.height()));
        QCOMPARE(QImage(key).size(), sent);
        QVERIFY(key.endsWith(QStringLiteral(".jpeg")));
    } else {
        QCOMPARE(key, path);
    }
    WAIT_VERIFY(page.get_transmit_list().isEmpty(), kStepMs);
    QCOMPARE(server.import_count(), 1);
    QVERIFY(server.imports().first().picture);
    QCOMPARE(QImage::fromData(server.imports().first().frames.value(0).data).size(), sent.isValid() ? sent : source);
    QVERIFY(QFile::exists(path));          // the user's file stays
    QCOMPARE(QFile::exists(key), !sent.isValid());  // the converted copy is gone once sent
}

void tst_TransferQueues::files_go_by_their_last_suffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("video");
    QTest::newRow("a video named like a JPEG") << "scan.jpg.mov" << true;
    QTest::newRow("a video named like a PNG") << "holiday.png.mp4" << true;
    QTest::newRow("a picture named like a video") << "clip.mov.png" << false;
    QTest::newRow("a picture in capitals") << "IMG_0002.JPG" << false;
}

void tst_TransferQueues::files_go_by_their_last_suffix()
{
    QFETCH(QString, name);
    QFETCH(bool, video);
    FakePlatformServer server;
    server.set_code(kCode);
    Ze_Transcode_presentation page;
    aim(page, server);
    const QString path = files_dir() + QLatin1Char('/') + name;
    if (video) {
        QVERIFY(!make_video(path, QStringLiteral("96x64"), 5, 3).isEmpty());
        // Dated by its file's time, made at a minute's start: its 3 s never
        // reach into the next minute, whatever the clock says.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite)
                && f.setFileTime(QDateTime(QDate(2024, 1, 15), QTime(10, 30)), QFileDevice::FileModificationTime));
    } else {
        QDir().mkpath(files_dir());
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        QVERIFY(picture.save(path, "JPEG"));
    }
    page.insert_into_transmit_list(path);
    page.transcode_data();
    QCOMPARE(page.get_transcode_list(), video ? QStringList{path} : QStringList());
    QCOMPARE(page.get_transmit_list(), video ? QStringList() : QStringList{path});
    WAIT_VERIFY(idle(page), kVideoMinuteMs);
    // A video's minute arrives as frames, a picture as one decoded picture.
    QCOMPARE(server.import_count(), 1);
    const ImportRequest import = server.imports().first();
    QVERIFY2(import.problem.isEmpty(), qPrintable(import.problem));
    QCOMPARE(import.picture, !video);
    if (video)
        QCOMPARE(import.frames.size(), 15);
    else
        QCOMPARE(QImage::fromData(import.frames.value(0).data).size(), QSize(64, 48));
    WAIT_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList(), kStepMs);
}

void tst_TransferQueues::a_user_key_that_cannot_be_read_starts_nothing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a key cut short") << "short";
    QTest::newRow("a folder in its place") << "folder";
}

void tst_TransferQueues::a_user_key_that_cannot_be_read_starts_nothing()
{
    QFETCH(QString, damage);
    FakePlatformServer server;
    server.set_code(kCode);
    const QString picture = make_picture(files_dir() + QStringLiteral("/IMG_20240117_090000.png"), 64, 48);
    // Queued by an earlier run, sealed with the key as it was then.
    Ze_Transcode_log::json_add_video_file(picture, QFileInfo(picture).fileName(), server.host(), server.port_text(),
                                          kCode, QString());
    Ze_Transcode_log::json_set_video_transcoding(picture, 0);
    const QByteArray journal = journal_text().toUtf8();
    const transcode_fixture::SpoiltUserKey spoilt(damage == QLatin1String("short")
                                                      ? transcode_fixture::SpoiltUserKey::How::CutShort
                                                      : transcode_fixture::SpoiltUserKey::How::Folder);
    const QString& key = spoilt.path;
    const QString message = QStringLiteral("La clé de transmission ") + key
                            + QStringLiteral(" est illisible ou endommagée : aucune transmission ne peut démarrer.");

    ScriptedPrompt prompt;
    Ze_Transcode_presentation page;  // its journal restore is refused first
    QCOMPARE(prompt.texts(), QStringList{message});
    QVERIFY(page.get_transmit_list().isEmpty());
    aim(page, server);
    page.insert_into_transmit_list(picture);
    page.form().pushButton_videoTranscode->click();
    QCOMPARE(prompt.texts(), (QStringList{message, message}));
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur"));
    QVERIFY(page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.get_file_widgets().size(), 1);
    // Queued some other way, nothing starts either.
    page.transmit_data(picture, picture, QString());
    page.transcode_file(m_video, server.host(), server.port_text(), kCode, QString());
    QVERIFY(page.get_transmit_list().isEmpty());
    QVERIFY(page.get_transcode_list().isEmpty());
    // Whatever the page started has sent what it would once each of its
    // workers ended (by its own signal or its time-out) and no check of its
    // own is under way: then nothing went to the server.
    WAIT_VERIFY(idle(page) && !check_under_way(page), 2 * kVideoMinuteMs);
    QCOMPARE(server.server().request_count(), 0);
    QVERIFY(page.get_transmit_threads().isEmpty() && page.get_transmit_error_list().isEmpty());
    QVERIFY(page.get_transcode_threads().isEmpty() && page.get_transcode_error_list().isEmpty());
    // No folder named and no code sealed under an empty key; the journal waits for the key.
    QVERIFY(TransmissionKey::destination_name(server.host(), server.port_text(), kCode).isEmpty());
    QVERIFY(TransmissionKey::protect(kCode).isEmpty());
    QCOMPARE(QDir(TransmissionKey::transmission_root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(journal_text().toUtf8(), journal);
}

void tst_TransferQueues::a_day_folder_sends_the_camera_s_minutes_of_the_period_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("first");   // "HHmmss" of the period on 2024-01-15
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("sent"); // "<camera>_<HHmm>" of the minutes queued
    // Cameras 1 and 2 both recorded 10:01 and 10:02; camera 1 also 10:00 and 10:03.
    QTest::newRow("the minute holding the start, then those inside")
        << "1" << "100130" << "100300" << QStringList{"1_1001", "1_1002"};
    QTest::newRow("the other camera, same period") << "2" << "100130" << "100300" << QStringList{"2_1001", "2_1002"};
    QTest::newRow("a period after the camera's last minute") << "2" << "100500" << "100600" << QStringList();
    QTest::newRow("a period before every minute") << "1" << "090000" << "093000" << QStringList();
}

void tst_TransferQueues::a_day_folder_sends_the_camera_s_minutes_of_the_period()
{
    QFETCH(QString, camera);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QStringList, sent);
    const QString day = files_dir() + QStringLiteral("/brivane_0a1b-2c3d-4e5f-6789/2024-01-15");
    const QDate date(2024, 1, 15);
    for (const auto& [cam, minute] : {std::pair{1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}})
        write_minute(day, cam, QDateTime(date, QTime(10, minute)), 20);
    Ze_Transcode_presentation page;
    set_fields(page, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    page.transcode_dir(day, QStringLiteral("127.0.0.1"), QStringLiteral("1"), kCode, camera,
                       QStringLiteral("20240115") + first, QStringLiteral("20240115") + last);
    QStringList queued;
    for (const QString& key : page.get_transmit_list())
        queued << QFileInfo(key).completeBaseName().section(QLatin1Char('_'), 0, 0) + QLatin1Char('_')
                      + QFileInfo(key).completeBaseName().section(QLatin1Char('_'), 2).left(4);
    QCOMPARE(queued, sent);
    QVERIFY(page.get_transcode_list().isEmpty());  // minute files go as they are
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    page.stop_transmit();
}

void tst_TransferQueues::a_refused_check_shows_its_box_and_gives_the_button_back_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    QTest::newRow("an unknown code")
        << "code" << "Erreur d'authentification, clé de transmission inconnue (ERR_UNKNOWN_TRANSMIT_CODE)";
    QTest::newRow("a server in maintenance") << "maintenance" << "Serveur en mode maintenance (ERR_SERVER_MAINTENANCE)";
    QTest::newRow("the application refused") << "api" << "ERREUR DE TRANSMISSION";
}

void tst_TransferQueues::a_refused_check_shows_its_box_and_gives_the_button_back()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    FakePlatformServer server;
    server.set_code(refusal == QLatin1String("code") ? QStringLiteral("AutreCode") : kCode);
    if (refusal == QLatin1String("maintenance"))
        server.set_key_reply(FakePlatformServer::code_reply(QStringLiteral("ERR_SERVER_MAINTENANCE")));
    if (refusal == QLatin1String("api"))
        server.set_api_reply(FixtureReply::json(R"({"brivane_err":"app auth failed"})"));
    Ze_Transcode_presentation page;
    aim(page, server);
    const QString picture = make_picture(files_dir() + QStringLiteral("/IMG_20240117_090000.png"), 64, 48);
    page.insert_into_transmit_list(picture);
    ScriptedPrompt prompt;
    page.form().pushButton_videoTranscode->click();
    QVERIFY(!page.form().pushButton_videoTranscode->isEnabled());
    WAIT_COMPARE(prompt.count(), 1, kStepMs);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur"));
    QVERIFY2(prompt.last().message.text.endsWith(message.toHtmlEscaped()), qPrintable(prompt.last().message.text));
    QVERIFY(page.form().pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.form().pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    // Nothing went: the row waits for another try.
    QCOMPARE(page.get_file_widgets().size(), 1);
    QVERIFY(page.get_transmit_list().isEmpty());
    QCOMPARE(server.import_count(), 0);
}

void tst_TransferQueues::a_picture_s_date_comes_from_its_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("given");     // the date handed in, "yyyyMMddHHmmss"
    QTest::addColumn<QString>("expected");  // "file" for its modification time
    QTest::newRow("prefix, date and time in the name") << "IMG_20240117_090000.png" << "" << "20240117090000";
    QTest::newRow("the name wins over a given date") << "cam_20240117_090000.jpeg" << "20230101000000"
                                                     << "20240117090000";
    QTest::newRow("a TIFF's name") << "scan_20221231_235959.tif" << "" << "20221231235959";
    QTest::newRow("no date in the name: the given one") << "holiday.png" << "20230405060708" << "20230405060708";
    QTest::newRow("nothing: the file's time") << "holiday.png" << "" << "file";
}

void tst_TransferQueues::a_picture_s_date_comes_from_its_name()
{
    QFETCH(QString, name);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    const QString path = files_dir() + QLatin1Char('/') + name;
    QDir().mkpath(files_dir());
    QImage pixels(32, 24, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    QVERIFY(pixels.save(path, name.endsWith(QLatin1String(".tif")) ? "TIFF" : "PNG"));
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    Ze_Transcode_presentation page;
    set_fields(page, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    page.transmit_jpeg_data(path, path, QStringLiteral("127.0.0.1"), QStringLiteral("1"), kCode, given);
    const QString date = expected == QLatin1String("file") ? modified.toString(QStringLiteral("yyyyMMddHHmmss")) : expected;
    QCOMPARE(page.get_transmit_list(), QStringList{path});
    QCOMPARE(page.get_transmit_threads().value(path)->get_datetime(), date);
    QCOMPARE(Ze_Transcode_log::json_get_video_info(path).value(QStringLiteral("datetime")), date);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    page.stop_transmit();
}

void tst_TransferQueues::same_named_pictures_do_not_collide()
{
    Ze_Transcode_presentation page;
    set_fields(page, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    const QString a = make_picture(files_dir() + QStringLiteral("/a/IMG.png"), 400, 300);
    const QString b = make_picture(files_dir() + QStringLiteral("/b/IMG.png"), 400, 300);
    page.convert_jpeg(a, a, QString(), QStringLiteral("MEDIUM (1280x960)"));
    page.convert_jpeg(b, b, QStringLiteral("20240101120000"), QStringLiteral("MEDIUM (1280x960)"));
    const QStringList keys = page.get_transmit_list();
    QCOMPARE(keys.size(), 2);
    QVERIFY(keys.at(0) != keys.at(1));
    QVERIFY(QFileInfo(keys.at(0)).fileName().startsWith(QStringLiteral("IMG_1280x960_")));
    QVERIFY(QFile::exists(keys.at(0)) && QFile::exists(keys.at(1)));
    // An unreadable picture queues nothing.
    const QString bad = files_dir() + QStringLiteral("/bad.png");
    QVERIFY(write_file(bad, "not a picture"));
    page.convert_jpeg(bad, bad, QString(), QStringLiteral("Qualité originale"));
    QCOMPARE(page.get_transmit_list().size(), 2);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    page.stop_transmit();
}

void tst_TransferQueues::error_box_escapes_its_texts()
{
    Ze_Transcode_presentation page;
    ScriptedPrompt prompt;
    page.display_error_message(QStringLiteral("Code <b>KO</b> & co"), QStringLiteral("<img src=x>.mp4"));
    page.display_error_message(QStringLiteral("Pas de fichier"), QString());
    QCOMPARE(prompt.texts(), QStringList({QStringLiteral("Fichier : &lt;img src=x&gt;.mp4<br><br>Code &lt;b&gt;KO&lt;/b&gt; &amp; co"),
                                          QStringLiteral("Pas de fichier")}));
    QCOMPARE(prompt.last().message.title, QStringLiteral("Erreur"));
}

void tst_TransferQueues::journal_restore_at_page_start()
{
    FakePlatformServer server;
    server.set_code(kCode);
    const QString dest = TransmissionKey::destination_folder(server.host(), server.port_text(), kCode);
    // A video cut short while transcoding, with two minutes of the old run.
    const auto old1 = destination_pair(server, QDateTime(QDate(2024, 1, 15), QTime(10, 30)));
    const auto old2 = destination_pair(server, QDateTime(QDate(2024, 1, 15), QTime(10, 31)));
    Ze_Transcode_log::json_add_video_file(m_video, QString(), server.host(), server.port_text(), kCode,
                                          QStringLiteral("2024-01-15 10:30:30"), QStringLiteral("LOW (640x480)"));
    Ze_Transcode_log::json_add_video_file(m_video, old1.data_path, server.host(), server.port_text(), kCode, QString());
    Ze_Transcode_log::json_add_video_file(m_video, old2.data_path, server.host(), server.port_text(), kCode, QString());
    // A picture still to send, a recording file whose minute is gone, and a
    // finished entry that waits for nothing.
    const QString picture = make_picture(files_dir() + QStringLiteral("/IMG_20240110_080000.jpg"), 64, 48);
    Ze_Transcode_log::json_add_video_file(picture, QFileInfo(picture).fileName(), server.host(), server.port_text(),
                                          kCode, QString());
    Ze_Transcode_log::json_set_video_transcoding(picture, 0);
    const QString gone = files_dir() + QStringLiteral("/gone/1_20240101_000000");
    Ze_Transcode_log::json_add_video_file(gone, gone + QStringLiteral(".zevideo"), server.host(), server.port_text(),
                                          kCode, QString());
    Ze_Transcode_log::json_set_video_transcoding(gone, 0);
    const QString idle_source = files_dir() + QStringLiteral("/idle.mp4");
    Ze_Transcode_log::json_add_video_file(idle_source, QString(), server.host(), server.port_text(), kCode, QString());
    Ze_Transcode_log::json_set_video_transcoding(idle_source, 0);

    Ze_Transcode_presentation page;
    // The old minutes went before the new run could write them again.
    QCOMPARE(page.get_transcode_list(), QStringList{m_video});
    QCOMPARE(page.get_transmit_list(), QStringList{picture});
    QVERIFY(!Ze_Transcode_log::json_get_video_files().contains(gone));
    WAIT_VERIFY(idle(page), 2 * kVideoMinuteMs);
    // Transcoded again at its saved quality, every minute sent.
    const QMap<QString, QList<ImportedFrame>> minutes = server.frames_by_minute();
    QCOMPARE(minutes.keys(), QStringList({QStringLiteral("202401151030"), QStringLiteral("202401151031")}));
    for (const QList<ImportedFrame>& frames : minutes)
        QCOMPARE(frames.value(0).framesize, QByteArray("640x480"));
    QCOMPARE(server.import_count(), 3);
    WAIT_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList{idle_source}, kStepMs);
    QCOMPARE(QDir(dest).entryList({QStringLiteral("*.zevideo")}, QDir::Files), QStringList());
}

void tst_TransferQueues::killed_during_a_transcode_and_started_again()
{
    FakePlatformServer server;
    server.set_code(kCode);
    const QString video = make_video(files_dir() + QStringLiteral("/long_20240115_103015.mp4"),
                                     QStringLiteral("160x120"), 5, 200);
    QVERIFY(!video.isEmpty());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--transfer-child"), TestCerts::instance().ca().cert_path, server.host(),
                 server.port_text(), video});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(2 * kVideoMinuteMs + kStepMs));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // killed, mid-transcode
    QVERIFY(Ze_Transcode_log::json_is_transcoding(video));
    QCOMPARE(Ze_Transcode_log::json_get_video_info(video).value(QStringLiteral("quality")),
             QStringLiteral("LOW (640x480)"));
    QVERIFY(!Ze_Transcode_log::json_get_waiting_list(video).isEmpty());
    QVERIFY(!journal_text().contains(kCode));

    Ze_Transcode_presentation page;
    QCOMPARE(page.get_transcode_list(), QStringList{video});
    WAIT_VERIFY(idle(page), 4 * kVideoMinuteMs);
    WAIT_COMPARE(Ze_Transcode_log::json_get_video_files(), QStringList(), kStepMs);
    const QMap<QString, QList<ImportedFrame>> minutes = server.frames_by_minute();
    QCOMPARE(minutes.keys(), QStringList({QStringLiteral("202401151030"), QStringLiteral("202401151031"),
                                          QStringLiteral("202401151032"), QStringLiteral("202401151033")}));
    for (const QList<ImportedFrame>& frames : minutes)
        QCOMPARE(frames.last().framesize, QByteArray("640x480"));
    for (const ImportRequest& r : server.imports())
        QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    QDir destination(TransmissionKey::destination_folder(server.host(), server.port_text(), kCode));
    QCOMPARE(destination.entryList({QStringLiteral("*.zevideo"), QStringLiteral("*.zeseek")}, QDir::Files),
             QStringList());
}

void tst_TransferQueues::close_all_stops_and_the_page_end_deletes_the_workers()
{
    FakePlatformServer server;
    server.set_code(kCode);
    server.set_check_delay_ms(60000);
    QPointer<Ze_Transcode> transcoder;
    QPointer<Ze_Transmitter> transmitter;
    {
        Ze_Transcode_presentation page;
        aim(page, server);
        const QString second = files_dir() + QStringLiteral("/waiting.mp4");
        QDir().mkpath(files_dir());
        QVERIFY(QFile::copy(m_video, second));
        // The upload first, held in its check; then the transcodes, closed at
        // once: a transcode runs its video in a fraction of a second and
        // would queue minutes, or end, while the test waited.
        const auto pair = destination_pair(server, QDateTime(QDate(2024, 6, 1), QTime(6, 0)));
        page.transmit_data(pair.data_path.chopped(8), pair.data_path.chopped(8), QString());
        transmitter = page.get_transmit_threads().value(pair.data_path);
        WAIT_VERIFY(transmitter->is_running(), kStepMs);
        page.transcode_file(m_video, server.host(), server.port_text(), kCode, QString());
        page.transcode_file(second, server.host(), server.port_text(), kCode, QString());
        transcoder = page.get_transcode_threads().value(m_video);
        QSignalSpy finished(transcoder.data(), &Ze_Transcode::finished);
        QVERIFY(transcoder->isRunning());
        page.close_all();
        // Nothing waits, and the queues stay as they were.
        QCOMPARE(page.get_transcode_list(), QStringList({m_video, second}));
        QCOMPARE(page.get_transmit_list(), QStringList{pair.data_path});
        QVERIFY(!transmitter->is_running());
        WAIT_VERIFY(transcoder->isFinished(), kStepMs);
        QCOMPARE(finished.size(), 0);
    }
    // The page's end deleted every worker, running or waiting.
    QVERIFY(!transcoder);
    QVERIFY(!transmitter);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--transfer-child"))
        return transfer_child(args.mid(1));
    tst_TransferQueues test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TransferQueues.moc"
