/*
 * Downloads a list of files one after another within a single row, compares them with a SHA-256
 * digest when one is known, unpacks archives and shows the progress. A file goes from remaining
 * through a ZeDownload_thread, then a check on the thread pool, perhaps an extraction on a further
 * thread, and lands in done or failed before the next one starts. The lists, flags and widgets
 * belong to the row's thread; the other threads hand their results back through signals or a
 * future watcher. Once paused is set, the end of a file, an error or a due retry no longer leads
 * to another transfer.
 */
#include "downloads/DownloadMultiItems_Presentation.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "downloads/ArchiveExtractor.h"
#include "downloads/FileDigest.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "downloads/ZeDownload_thread.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <limits>
#include <memory>

namespace {
const QString kLog = QStringLiteral("[INFO] Download Multi Items Presentation :: ");
const QString kItem = QStringLiteral("[INFO] Download Multi Items Presentation :: item finished :: ");
// Wait before the first retry, in milliseconds; error() doubles it for each further retry of the
// same file.
std::atomic<int> g_backoff_base_ms{1000};

void info(const QString& text)
{
    log_message(kLog + text);
}

// Looks for the extension anywhere in the name, so "day.zip.1" counts as an archive too. The test
// is case-sensitive: "DAY.ZIP" is handled as a plain file.
bool is_archive(const QString& name)
{
    return name.contains(QLatin1String(".zetar")) || name.contains(QLatin1String(".zip"));
}

// A file that is not what the server announced is no recording: it goes.
void drop_mismatched(const QString& path)
{
    if (QFile::remove(path))
        log_message(QStringLiteral("[WARN] Download Multi Items Presentation :: item finished :: fichier non conforme "
                                   "supprime :: ")
                    + path);
}

bool confirmed(const QString& text)
{
    PromptQuestion q;
    q.icon = QMessageBox::Question;
    q.title = QObject::tr("Confirmation");
    q.text = text;
    q.buttons = {QObject::tr("Non"), QObject::tr("Oui")};
    q.roles = {QMessageBox::NoRole, QMessageBox::YesRole};
    // 1 is the place of "Oui" in the button list, and another result counts as a refusal.
    // Reordering the buttons means changing this number.
    return Prompt::message(q) == 1;
}
} // namespace

// Builds a row for new files. They are entered in ZeDownload_log here, but nothing is fetched
// until start_downloading_item() runs. Until then current_path, which get_filename() returns,
// holds a caption such as "12 fichiers" and not a path.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& files,
                                                                 const QString& directory)
    : remaining(files), m_directory(directory)
{
    log_message(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct with manager"));
    setup_row();
    ZeDownload_log::add_entries(files);
    current_path = tr("%1 fichiers").arg(files.size());
    fileNameLabel->setText(current_path);
}

// Rebuilds a row from files already split into remaining and done, as a finished row that can be
// restarted. The caption follows the split: 3 done and 2 remaining give "3 / 5 fichiers
// téléchargés", while an empty list on either side gives a plain count.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileRecord>& remaining_,
                                                                 const QList<DownloadFileRecord>& done_,
                                                                 const QString& directory)
    : remaining(remaining_), done(done_), m_directory(directory)
{
    const QString construct = QStringLiteral("[INFO] Download MultiItems Presentation :: Construct");
    log_message(construct);
    log_message(construct + QStringLiteral(" :: download         ") + QString::number(remaining.size()));
    log_message(construct + QStringLiteral(" :: download done    ") + QString::number(done.size()));
    if (remaining.isEmpty())
        current_path = tr("%1 fichiers téléchargés").arg(done.size());
    else if (!done.isEmpty())
        current_path = tr("%1 / %2 fichiers téléchargés").arg(done.size()).arg(done.size() + remaining.size());
    else
        current_path = tr("%1 fichiers en erreurs").arg(remaining.size());
    if (!remaining.isEmpty()) {
        qint64 kib = 0;
        // The sizes are text, summed as KiB. Text that is not a number converts to 0 and adds
        // nothing to the total.
        for (const DownloadFileRecord& r : std::as_const(remaining))
            kib += qint64(r.file_size().toULongLong());
        set_total_size(kib);
    }
    setup_row();
    tryAgainButton->setEnabled(!remaining.isEmpty());
    tryAgainButton->setVisible(!remaining.isEmpty());
    fileNameLabel->setText(current_path);
    if (!m_directory.isEmpty()) {
        downloadInfoLabel->setText(m_directory);
        downloadInfoLabel->show();
    }
    // Must come after setup_row(), which clears m_finished. The row counts as finished although
    // files may remain; the visible retry button is what keeps isSuccessful() false in that case.
    m_finished = true;
    m_started = false;
    m_error = false;
    if (!done.isEmpty()) {
        output_path = done.first().file_path();
        openRepButton->setEnabled(true);
        openRepButton->show();
    }
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    apply_row_look();
}

DownloadMultiItems_Presentation::~DownloadMultiItems_Presentation()
{
    // A running transfer ends on its own thread and deletes itself there
    // after; the row does not wait for it.
    retire_worker();
}

void DownloadMultiItems_Presentation::set_backoff_base_for_tests(int ms)
{
    g_backoff_base_ms.store(ms);
}

void DownloadMultiItems_Presentation::setup_row()
{
    setup_common();
    paused = user_stop = m_finished = m_started = m_error = false;
    connect(stopButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::stop_button);
    connect(pauseButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::pause_button);
}

// ------------------------------------------------------------------ interface

void DownloadMultiItems_Presentation::init()
{
    m_finished = false;
    m_started = true;
    m_error = false;
}

bool DownloadMultiItems_Presentation::isFinished() const { return m_finished; }

void DownloadMultiItems_Presentation::setFinished()
{
    info(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

bool DownloadMultiItems_Presentation::hasError() const { return m_error; }
bool DownloadMultiItems_Presentation::isStarted() const { return m_started; }

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

bool DownloadMultiItems_Presentation::isPaused() const { return paused; }

bool DownloadMultiItems_Presentation::isSuccessful() const
{
    // The visibility of the retry button is part of the row's state here, so showing or hiding it
    // elsewhere changes this result. isHidden() reads the button's own setting, not whether its
    // window is on screen.
    return !paused && m_finished && tryAgainButton->isHidden();
}

QString DownloadMultiItems_Presentation::get_filename() const { return current_path; }
void DownloadMultiItems_Presentation::setType(const QString& type) { m_type = type; }
QString DownloadMultiItems_Presentation::getType() const { return m_type; }
QString DownloadMultiItems_Presentation::sizeToText(qint64 size) const { return size_text(size); }
void DownloadMultiItems_Presentation::set_total_size(qint64 kib) { total_kib = kib; }
void DownloadMultiItems_Presentation::set_error_state(bool error) { m_error = error; }

void DownloadMultiItems_Presentation::reset()
{
    m_finished = false;
    m_error = false;
}

// These reply slots stay empty because data, progress and errors arrive through the signals of
// ZeDownload_thread, connected in launch_worker().
void DownloadMultiItems_Presentation::downloadReadyRead() {}
void DownloadMultiItems_Presentation::error(QNetworkReply::NetworkError) {}
void DownloadMultiItems_Presentation::metaDataChanged() {}

void DownloadMultiItems_Presentation::open()
{
    // The row never shows its open button: it makes many files, not one.
}

void DownloadMultiItems_Presentation::openRep()
{
    if (m_directory.isEmpty())
        return;
    info(QStringLiteral("open rep :: ") + m_directory);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_directory));
}

// ------------------------------------------------------------------ start and transfer

QString DownloadMultiItems_Presentation::with_digest_request(const QString& url)
{
    // The parameter is joined with "&", so the address must already have a query: "...?id=4"
    // becomes "...?id=4&file_hash=1". The words are searched in the whole address, and "file_hash"
    // among them keeps the parameter from being added twice.
    for (const char* skip : {".exe", ".dmg", ".zip", "file_hash"})
        if (url.contains(QLatin1String(skip)))
            return url;
    return url + QStringLiteral("&file_hash=1");
}

// Starts or restarts the row at the first remaining file. The widgets and the clock begin anew,
// while done, failed and completed keep their values, so a restarted row goes on counting from
// where it was.
void DownloadMultiItems_Presentation::start_downloading_item()
{
    info(QStringLiteral("start downloading item"));
    pause_requested = false;
    setStarted();
    stopButton->setEnabled(true);
    stopButton->show();
    pauseButton->setEnabled(true);
    pauseButton->show();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    tryAgainButton->setText(tr("Relancer"));
    elapsed.restart();
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    // The bar takes an int, so the KiB total is clamped to that range. A total of 0 makes the
    // range 0 to 0, which QProgressBar draws as a busy indicator until downloadProgress() sets
    // another one.
    progressBar->setMaximum(int(qBound(qint64(0), total_kib, qint64(std::numeric_limits<int>::max()))));
    progressBar->setMinimum(0);
    if (remaining.isEmpty()) {
        finished();
        return;
    }
    take_current();
    info(QStringLiteral("start downloading item :: ") + current_path);
    init();
    current_url = with_digest_request(current_url);
    start_file_download(current_url);
}

// Copies the head of remaining without removing it. The file leaves the list in item_finished(),
// so a pause, a stop or a retry before that still finds it there. remaining must not be empty.
void DownloadMultiItems_Presentation::take_current()
{
    current = remaining.first();
    current_url = current.file_url();
    current_path = current.file_path();
    fileNameLabel->setText(QFileInfo(current_path).fileName());
}

void DownloadMultiItems_Presentation::start_file_download(const QString& url)
{
    info(QStringLiteral("get data with libcurl"));
    // Prepares a transfer but does not promise to begin it now. An earlier worker is retired, the
    // counters of the current file go back to zero and launch_pending records the wish;
    // launch_worker() acts on it at once, or later when the last ending transfer calls it again.
    if (worker) {
        info(QStringLiteral("get data with libcurl :: delete download thread :: is running ")
             + QString::number(worker->isRunning() ? 1 : 0));
        retire_worker();
    }
    current_url = url;
    received = 0;
    file_total = 0;
    launch_pending = true;
    launch_worker();
}

bool DownloadMultiItems_Presentation::worker_ending()
{
    // Entries that are null or finished are dropped first, so what is left are transfers still
    // running. The threads are deleted on their own, which is why the list holds QPointers: a
    // deleted thread reads as null instead of dangling.
    retiring.removeIf([](const QPointer<ZeDownload_thread>& w) { return !w || w->isFinished(); });
    return !retiring.isEmpty();
}

void DownloadMultiItems_Presentation::launch_worker()
{
    // A stopped transfer may still be removing its partial file, maybe the
    // very file to fetch now: start once it has ended.
    if (!launch_pending || worker_ending())
        return;
    launch_pending = false;
    // The deletion asked for by restartDownload() waits until here, because before this point an
    // ending transfer could still be using the same path.
    if (remove_before_launch) {
        remove_before_launch = false;
        if (QFile::exists(current_path))
            QFile::remove(current_path);
    }
    auto* w = new ZeDownload_thread(current_url, current_path);
    worker = w;
    // Each handler compares its own thread with worker, because a signal already queued when the
    // worker is replaced can still be delivered after the disconnect. Without the test, a late
    // error of the old transfer would be charged to the new file.
    connect(w, &ZeDownload_thread::downloadProgress, this, [this, w](qlonglong now, qlonglong total) {
        if (w == worker)
            downloadProgress(now, total);
    });
    connect(w, &ZeDownload_thread::download_finished, this, [this, w](const QString& sha) {
        if (w == worker)
            item_finished(sha);
    });
    connect(w, &ZeDownload_thread::download_error, this, [this, w](const QString& url, const QString& code) {
        if (w == worker)
            error(url, code);
    });
    connect(w, &ZeDownload_thread::statusChanged, this, [this, w] {
        if (w == worker)
            emit statusChanged();
    });
    w->start(QThread::InheritPriority);
}

// Lets go of the current transfer without blocking. worker is cleared first, so late signals are
// ignored; the thread is then asked to stop and kept in retiring. Its end brings its own deletion
// and a call of launch_worker(), which returns at once when no launch is pending.
void DownloadMultiItems_Presentation::retire_worker()
{
    ZeDownload_thread* w = worker;
    if (!w)
        return;
    worker = nullptr;
    disconnect(w, nullptr, this, nullptr);
    w->request_stop();
    connect(w, &QThread::finished, w, &QObject::deleteLater);
    retiring.append(w);
    connect(w, &QThread::finished, this, &DownloadMultiItems_Presentation::launch_worker);
    // finished may have been emitted before the connections above were made and would not come
    // again, so the deletion and the launch attempt are also arranged here. The zero timer lets
    // the caller complete its work first.
    if (w->isFinished()) {
        w->deleteLater();
        QTimer::singleShot(0, this, &DownloadMultiItems_Presentation::launch_worker);
    }
}

void DownloadMultiItems_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (paused)
        return;
    received = bytesReceived;
    file_total = bytesTotal;
    // Without a known total the bar counts files: 2 done, 1 failed and 4 remaining, the current
    // one included, give 3 of 7. It moves when a file ends, not with the bytes.
    if (total_kib <= 0) {
        const int value = int(done.size() + failed.size());
        progressBar->setMaximum(value + int(remaining.size()));
        progressBar->setValue(value);
    } else {
        // With a total the bar counts KiB over the whole row, and the announced size of the
        // current file can raise the maximum: 3 MiB completed plus a file of 2 MiB make 5120,
        // which wins over a total_kib of 5000.
        const qint64 cur = (completed + bytesReceived) / 1024;
        progressBar->setMinimum(0);
        if (bytesTotal > 0) {
            set_bar(progressBar, cur, std::max(total_kib, (completed + bytesTotal) / 1024));
        } else if (cur < total_kib) {
            set_bar(progressBar, cur, total_kib);
        } else {
            // The size of this file is unknown and the listed total is used up, so no fraction can
            // be shown; a maximum of 0 turns the bar into a busy indicator. hold() tests for this
            // value to hide the bar.
            progressBar->setMaximum(0);
        }
    }
    updateInfoLabel();
}

void DownloadMultiItems_Presentation::updateInfoLabel()
{
    // The listed total is only an estimate, so it is raised as in downloadProgress() when the
    // bytes completed plus the announced size exceed it. The tail then shows the time left if a
    // total and a rate are known, else the bytes received if the server gave no size, else
    // nothing.
    qint64 expected = total_kib * 1024;
    if (file_total > 0)
        expected = std::max(expected, completed + file_total);
    const qint64 got = completed + received;
    const double rate = transfer_rate(got, elapsed.isValid() ? elapsed.elapsed() : 0);
    const int all = int(remaining.size() + done.size());
    if (isSuccessful()) {
        downloadInfoLabel->setText(expected == got ? size_text(QFileInfo(output_path).size())
                                                   : tr("%1 / %2 fichier(s) - Arrété").arg(done.size()).arg(all));
        return;
    }
    QString tail;
    if (expected > 0 && rate > 0 && got < expected) {
        const RemainingTime left = remaining_time(got, expected, rate);
        tail = tr("- %1 %2 restantes").arg(QString::number(left.value, 'g', QLocale::FloatingPointShortest), left.unit);
    } else if (file_total < 1 && received > 0) {
        tail = tr("- %1 téléchargés").arg(size_text(received));
    }
    // Bounded while still a double, because converting a double outside the range of the integer
    // type is undefined behaviour.
    const qint64 rate32 = qint64(qBound(0.0, rate, double(std::numeric_limits<int>::max())));
    downloadInfoLabel->setText(tr("%1 / %2 fichier(s) ( %3/s %4 )")
                                   .arg(QString::number(done.size()), QString::number(all), size_text(rate32), tail));
}

// ------------------------------------------------------------------ end of a file

void DownloadMultiItems_Presentation::item_finished(const QString& file_sha)
{
    // Leaves worker null. file_done() relies on this: a worker found there later means that the
    // row was started again during the check.
    retire_worker();
    // The file stays at the head of remaining even if it arrived whole, so a restart fetches it
    // again.
    if (paused) {
        info(QStringLiteral("item finished :: is stopped"));
        finished();
        return;
    }
    completed += received;
    // A copy, because the check and the extraction outlast this method and a restart in the
    // meantime would load another file into current.
    const DownloadFileRecord record = current;
    if (!remaining.isEmpty())
        remaining.removeFirst();
    // Set by error() when the retries are used up. There is no complete file to check, so it goes
    // straight to failed.
    if (m_error) {
        info(QStringLiteral("item finished :: item in error, add to error list :: ") + record.file_path());
        file_done(record, false, true);
        return;
    }
    // The digest the server sent with the file, else the one of its list.
    QString expected = file_sha;
    expected.remove(QStringLiteral("\r\n"));
    expected = expected.trimmed();
    if (expected.isEmpty())
        expected = record.file_sha().trimmed();
    // Stays true until file_done(), which also covers an extraction that follows the check.
    checking = true;
    // The watcher belongs to the row: if the row is deleted the result is dropped, while a check
    // already running still goes to its end. The signal is connected before setFuture() so that a
    // quick end is not missed.
    auto* watcher = new QFutureWatcher<Verdict>(this);
    connect(watcher, &QFutureWatcher<Verdict>::finished, this, [this, watcher] {
        watcher->deleteLater();
        file_checked(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&DownloadMultiItems_Presentation::check_file, record, expected));
}

// On the thread pool: the digest, and the journal entry when it is due.
DownloadMultiItems_Presentation::Verdict DownloadMultiItems_Presentation::check_file(DownloadFileRecord record,
                                                                                    QString expected)
{
    // Works on copies and touches no member of the row, which may change or be deleted meanwhile.
    // The order of the tests matters: archives are sorted out before the test for a missing
    // digest, since they are still unpacked without one.
    Verdict v;
    const QString path = record.file_path();
    const QString digest = file_sha256(path);
    if (!expected.isEmpty())
        log_message(kItem + QStringLiteral("file digest :: ") + expected);
    log_message(kItem + QStringLiteral("check sha :: ") + digest);
    if (digest.isEmpty()) {
        log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: item finished :: failed to open file ")
                    + path);
        v.record = record;
        return v;
    }
    // verified means that a digest was announced, valid that it also matches, so a missing digest
    // is not taken for a mismatch. From here on the record carries the computed digest instead of
    // the one from the list.
    const bool verified = !expected.isEmpty();
    const bool valid = verified && digest.compare(expected, Qt::CaseInsensitive) == 0;
    record.set_file_sha(digest);
    v.record = record;
    log_message(kItem + path);
    log_message(kItem + QStringLiteral("get file sha :: ") + digest);

    const QString name = record.file_name();
    if (is_archive(name)) {
        log_message(kItem + QStringLiteral("archive path ") + path);
        log_message(kItem + QStringLiteral("archive sha :: ") + digest);
        if (!verified) {
            log_message(QStringLiteral("[WARN] Download Multi Items Presentation :: item finished :: aucune "
                                       "empreinte annoncee, archive non verifiee :: ")
                        + path);
            // An outcome of its own, so that the archive is unpacked without hashing its files for
            // the journal and is counted as unverified.
            v.outcome = Outcome::ExtractUnverified;
        } else if (!valid) {
            log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: item finished :: sha mismatch"));
            drop_mismatched(path);
            v.outcome = Outcome::Failed;
        } else {
            log_message(kItem + QStringLiteral("archive sha & server sha match. Extract"));
            v.outcome = Outcome::Extract;
        }
        return v;
    }
    if (!verified) {
        log_message(QStringLiteral("[WARN] Download Multi Items Presentation :: item finished :: aucune empreinte "
                                   "annoncee, fichier non verifie, empreinte NON journalisee :: ")
                    + path);
        v.outcome = Outcome::Unverified;
        return v;
    }
    // Disk images and records without a date get no journal entry; their outcome rests on the
    // digest alone.
    if (name.contains(QLatin1String(".dmg")) || record.date().isEmpty()) {
        if (!name.contains(QLatin1String(".dmg")))
            log_message(kItem + QStringLiteral("hors journee d archive, pas de journal d empreinte :: ") + path);
        v.outcome = valid ? Outcome::Done : Outcome::Failed;
        if (!valid)
            drop_mismatched(path);
        return v;
    }
    if (!valid) {
        log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: item finished :: fichier non valide "
                                   "localement, empreinte NON journalisee :: ")
                    + path);
        drop_mismatched(path);
        v.outcome = Outcome::Failed;
        return v;
    }
    // A file counts as done once its digest is in the journal. If the entry cannot be written, the
    // file is reported as failed although it matched, and it stays on the disk.
    if (!JSONparser(nullptr).log_file_hash(record)) {
        log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: item finished :: echec du journal "
                                   "d'empreinte :: ")
                    + path);
        v.outcome = Outcome::Failed;
        return v;
    }
    v.outcome = Outcome::Done;
    return v;
}

void DownloadMultiItems_Presentation::file_checked(const Verdict& verdict)
{
    // Back on the row's thread. Plain files are settled at once, while archives take a further
    // step. The contents of a verified archive are hashed for the journal unless its name contains
    // ".zip".
    switch (verdict.outcome) {
    case Outcome::Done: file_done(verdict.record, true, true); break;
    case Outcome::Unverified: file_done(verdict.record, true, false); break;
    case Outcome::Failed: file_done(verdict.record, false, true); break;
    case Outcome::Extract:
        start_extraction(verdict.record, !verdict.record.file_name().contains(QLatin1String(".zip")), true);
        break;
    case Outcome::ExtractUnverified: start_extraction(verdict.record, false, false); break;
    }
}

void DownloadMultiItems_Presentation::start_extraction(const DownloadFileRecord& record, bool hash_files,
                                                       bool verified)
{
    struct Result {
        bool extracted = false;
        QString text;
    };
    // Shared by two handlers of extractionFinished: the direct one fills it on the extraction
    // thread, the queued one reads it later on the row's thread. The extractor may be gone by
    // then, so the second handler must not ask it anything.
    auto result = std::make_shared<Result>();
    const QString path = record.file_path();
    auto* thread = new QThread();
    auto* extractor = new ArchiveExtractor(path, QFileInfo(path).absolutePath());
    extractor->set_remove_archive(true);
    extractor->set_hash_files(hash_files);
    // Moved before the thread starts, so that the started signal runs startExtraction() over
    // there. The extractor is created without a parent because Qt does not move an object that has
    // one.
    extractor->moveToThread(thread);
    connect(thread, &QThread::started, extractor, &ArchiveExtractor::startExtraction);
    connect(extractor, &ArchiveExtractor::fileHashed, extractor, &DownloadMultiItems_Presentation::journal_extracted_file,
            Qt::DirectConnection);
    // On the extraction thread: take the extractor's words while it exists.
    connect(extractor, &ArchiveExtractor::extractionFinished, extractor,
            [extractor, thread, result](bool ok) {
                if (!ok)
                    log_message(QStringLiteral("[WARN] Download Multi Items Presentation :: item finished :: "
                                               "anomalie d'extraction : ")
                                + extractor->error_text());
                result->extracted = extractor->is_extracted();
                result->text = extractor->error_text();
                // Ends the event loop of the thread, whose finished signal then deletes the
                // extractor and the thread object. None of this needs the row, which may be
                // deleted during the extraction.
                thread->quit();
            },
            Qt::DirectConnection);
    // Then, on the row's thread, the archive counts once extracted.
    connect(extractor, &ArchiveExtractor::extractionFinished, this,
            [this, record, result, verified](bool) {
                extraction_ended(record, result->extracted, result->text, verified);
            },
            Qt::QueuedConnection);
    connect(thread, &QThread::finished, extractor, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void DownloadMultiItems_Presentation::journal_extracted_file(const QString& path, const QString& sha256)
{
    // Runs on the extraction thread, once for each hashed file, so it uses a parser of its own and
    // no member of the row. The record is derived from the path alone. A failed entry is logged
    // and does not change the outcome of the archive.
    log_message(QStringLiteral("[INFO] Download Multi Items Presentation :: extraction terminé :: ") + path
                + QStringLiteral(" : ") + sha256);
    DownloadFileRecord record = parse_download_path(path);
    record.set_file_sha(sha256);
    if (!JSONparser(nullptr).log_file_hash(record))
        log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: extraction :: echec du journal "
                                   "d'empreinte :: ")
                    + path);
}

void DownloadMultiItems_Presentation::extraction_ended(const DownloadFileRecord& record, bool extracted,
                                                       const QString& text, bool verified)
{
    // A failed removal of the archive is no failure of the download.
    if (!extracted)
        failure_text = text;
    file_done(record, extracted, verified);
}

void DownloadMultiItems_Presentation::file_done(const DownloadFileRecord& record, bool ok, bool verified)
{
    // Checks, extractions and transfers given up all end here. A file accepted without a digest
    // goes to done like the others, but also raises unverified, which end_text() reports.
    checking = false;
    if (ok) {
        done.append(record);
        output_path = record.file_path();
        if (!verified)
            ++unverified;
    } else {
        failed.append(record);
    }
    ZeDownload_log::set_downloading(record.file_path(), 0);
    // A row started again while the file was checked goes on by itself.
    if (worker || launch_pending)
        return;
    next_file();
}

void DownloadMultiItems_Presentation::next_file()
{
    // paused is tested here as well, because the user can stop or pause while a file is being
    // checked, when no transfer is running. The next file then stays in remaining for a restart.
    if (remaining.isEmpty() || paused) {
        finished();
        return;
    }
    take_current();
    info(QStringLiteral("item finished :: start new item       :: ") + current_path);
    info(QStringLiteral("item finished :: url                  :: ") + mask_query(current_url));
    current_url = with_digest_request(current_url);
    init();
    // The retries are counted per file, so the new one starts with its full number.
    retry_count = 0;
    start_file_download(current_url);
}

// ------------------------------------------------------------------ errors and retries

void DownloadMultiItems_Presentation::error(const QString& url, const QString& code)
{
    log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: ") + downloadInfoLabel->text());
    // An error after a stop or a pause is not retried; the row just offers its retry button. For a
    // stop, stop() runs again and takes the remaining files out of ZeDownload_log, while after a
    // pause they stay there.
    if (paused) {
        if (user_stop)
            downloadInfoLabel->setText(tr("Arrêt Utilisateur"));
        tryAgainButton->setEnabled(true);
        tryAgainButton->show();
        if (!pause_requested)
            stop();
        return;
    }
    // Allows five retries after the first attempt; the sixth failure gives the file up. m_error
    // must be set before item_finished(), which otherwise would check the file instead of adding
    // it to failed.
    if (retry_count >= 5) {
        log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: item failed :: ")
                    + mask_query(url));
        // The last attempt's words say why the file is missing.
        failure_text = code;
        m_error = true;
        item_finished(QString());
        return;
    }
    // With a base of 1000 the waits are 1, 2, 4, 8 and 16 seconds, as retry_count runs from 0 to 4
    // here.
    const int delay = g_backoff_base_ms.load() << retry_count;
    ++retry_count;
    log_message(QStringLiteral("[ERROR] Download Multi Items Presentation :: error :: retry %1 in %2 ms :: %3")
                    .arg(retry_count)
                    .arg(delay)
                    .arg(mask_query(url)));
    // Enabled though hidden, because restartDownload() returns early when this button is disabled.
    // That test also stops the timer below if the row was paused and restarted during the wait and
    // the new attempt is still running.
    tryAgainButton->setEnabled(true);
    tryAgainButton->hide();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    QTimer::singleShot(delay, this, [this] {
        if (paused) {
            info(QStringLiteral("retry cancelled (stopped during backoff)"));
            return;
        }
        restartDownload();
    });
}

void DownloadMultiItems_Presentation::tryAgain()
{
    // Gives the current file five new retries. The timer in error() calls restartDownload()
    // directly instead, since a reset there would make the retries endless.
    retry_count = 0;
    restartDownload();
}

void DownloadMultiItems_Presentation::restartDownload()
{
    info(QStringLiteral("try Again ") + QString::number(m_error ? 1 : 0));
    // A row in error does not restart itself: it clears the flag and leaves the restart to whoever
    // receives tryAgainFromError.
    if (m_error) {
        info(QStringLiteral("tryAgain :: tryAgainFromError"));
        tryAgainButton->setEnabled(true);
        tryAgainButton->show();
        m_error = false;
        emit tryAgainFromError(m_type);
        return;
    }
    paused = false;
    user_stop = false;
    m_finished = false;
    m_started = true;
    m_error = false;
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
    if (!remaining.isEmpty()) {
        remove_before_launch = true;  // once a transfer still ending has ended
        // Entered again because stop() removes the remaining files from ZeDownload_log.
        ZeDownload_log::add_entries(remaining);
    }
    start_downloading_item();
    emit statusChanged();
}

// ------------------------------------------------------------------ stop, pause, end

void DownloadMultiItems_Presentation::stop_button()
{
    info(QStringLiteral("stop button called"));
    if (!confirmed(tr("Confirmer l'arrêt du téléchargement ?")))
        return;
    // Set before stop(), so that the last signals of the transfer find the row paused and start
    // neither a retry nor the next file.
    paused = true;
    user_stop = true;
    stop();
}

void DownloadMultiItems_Presentation::pause_button()
{
    info(QStringLiteral("pause button called"));
    if (confirmed(tr("Mettre en pause le téléchargement ?\nLa reprise sera proposée au prochain démarrage de "
                     "l'application.")))
        pause();
}

void DownloadMultiItems_Presentation::stop()
{
    info(QStringLiteral("stop"));
    hold(QString(), QString());
    // This is the difference from pause(): files no longer in the register are not resumed at the
    // next start.
    ZeDownload_log::delete_entries(remaining);
}

void DownloadMultiItems_Presentation::hold(const QString& retry_text, const QString& info_text)
{
    // Painting is held back so that the changes to the buttons appear together.
    setUpdatesEnabled(false);
    stopButton->setEnabled(false);
    stopButton->hide();
    pauseButton->setEnabled(false);
    pauseButton->hide();
    openRepButton->setEnabled(true);
    openRepButton->show();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    if (!retry_text.isEmpty())
        tryAgainButton->setText(retry_text);
    if (!info_text.isEmpty()) {
        downloadInfoLabel->setText(info_text);
        downloadInfoLabel->show();
    }
    if (progressBar->maximum() == 0)
        progressBar->hide();
    // The worker is asked to stop but not retired: its last signal must still reach error() or
    // item_finished(), which see paused and settle the row.
    if (worker)
        worker->request_stop();
    setUpdatesEnabled(true);
}

void DownloadMultiItems_Presentation::pause()
{
    info(QStringLiteral("pause"));
    pause_requested = true;
    paused = true;
    // The register is left as it is: the next start resumes these files.
    hold(tr("Reprendre"), tr("En pause - reprise au prochain démarrage"));
}

QString DownloadMultiItems_Presentation::end_text() const
{
    // Failed files count in the total: 3 done, 1 failed and none remaining give "3 / 4
    // fichier(s)". failure_text holds the latest reason, not one for each failed file.
    const int all = int(failed.size() + remaining.size() + done.size());
    if (paused)
        return tr("%1 / %2 fichier(s) - Arrêté").arg(done.size()).arg(all);
    QString text = tr("%1 / %2 fichier(s) - %3").arg(QString::number(done.size()), QString::number(all),
                                                      size_text(completed));
    if (unverified > 0)
        text += tr(" - %1 non vérifié(s)").arg(unverified);
    if (!failure_text.isEmpty())
        text += QStringLiteral(" - ") + failure_text;
    return text;
}

void DownloadMultiItems_Presentation::finished()
{
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    pauseButton->setEnabled(false);
    pauseButton->hide();
    openRepButton->setEnabled(true);
    openRepButton->show();
    // Retry is offered after a stop or a pause. Otherwise this point is reached with remaining
    // empty, so a restart would have nothing to fetch.
    tryAgainButton->setEnabled(paused);
    tryAgainButton->setVisible(paused);
    setFinished();
    downloadInfoLabel->setText(end_text());
    log_message(QStringLiteral("[INFO] Download Multi Items Presentation ::finished :: downloadInfoLabel :: ")
                + downloadInfoLabel->text());
    // Sent last, so that a receiver finds the flags, buttons and text in their final state.
    emit statusChanged();
}
