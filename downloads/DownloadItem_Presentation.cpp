/*
 * Fetches one file over HTTP into a destination path, then checks it against a SHA-256 digest and
 * shows the outcome in its row. start_downloading_item() and tryAgain() issue the request, and
 * init() resets the state and connects the reply; from there downloadReadyRead() writes each chunk
 * and finished() judges the result. When there is a digest to compare or a journal entry to make,
 * check_and_journal() runs on the thread pool and hands its result to checked(). The flags m_error
 * and m_stopped, set while the reply runs, decide in finished() whether the file is kept or
 * removed. The retry button is state too: a finished row counts as successful while that button is
 * hidden.
 */
#include "downloads/DownloadItem_Presentation.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "downloads/FileDigest.h"
#include "downloads/FileWrite.h"
#include "downloads/PartialReply.h"
#include "downloads/SqueezeLabel.h"
#include "net/NetworkAccessManager.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Least time between two redraws of the progress display, so a fast transfer redraws about ten
// times a second at most; the closing update is exempt.
constexpr int kProgressIntervalMs = 100;

void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] DownloadItem_Presentation") + text);
}

// "sha-256=<hex>" of the reply's Content-Digest; the last one when repeated.
QString reply_digest(const QNetworkReply* reply)
{
    if (!reply || !reply->hasRawHeader("Content-Digest"))
        return QString();
    // Repeated headers arrive joined by commas, and split() yields at least one element, so last()
    // has something to return. "sha-256=aa, sha-256=bb" gives " sha-256=bb", which is trimmed and
    // loses its 8-character prefix to leave "bb".
    const QList<QByteArray> values = reply->rawHeader("Content-Digest").split(',');
    QString value = QString::fromLatin1(values.last()).trimmed();
    if (value.startsWith(QLatin1String("sha-256="), Qt::CaseInsensitive))
        value.remove(0, 8);
    return value.trimmed();
}
} // namespace

// Only prepares the row: no request is made before start_downloading_item().
DownloadItem_Presentation::DownloadItem_Presentation(QNetworkAccessManager* manager, const QString& url,
                                                     bool waitForFileName, QWidget*, const QString& destination_path,
                                                     const QString& size_kb)
    : m_manager(manager), m_urlText(url), m_waitForFileName(waitForFileName), m_destinationPath(destination_path),
      m_sizeKb(size_kb)
{
    setup_common();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem_Presentation::stop);
    fileNameLabel->setText(m_destinationPath);
}

// A row for a file already on disk: it has neither manager nor address and is finished from the
// start.
DownloadItem_Presentation::DownloadItem_Presentation(QWidget*, const QString& path) : m_destinationPath(path)
{
    setup_common();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem_Presentation::stop);
    fileNameLabel->setText(m_destinationPath);
    m_finished = true;
    // Names the file without opening it, since open() and openRep() take their path from m_output.
    m_output.setFileName(path);
    progressBar->hide();
    show_ended();
    apply_row_look();
}

DownloadItem_Presentation::~DownloadItem_Presentation()
{
    if (m_reply && m_reply->isRunning()) {
        // Gone before its transfer ended: what was written is no file.
        disconnect(m_reply, nullptr, this, nullptr);
        // abort() emits the reply's finished signal at once. The disconnect before it keeps
        // finished() from running inside the destructor, so the partial file has to be removed by
        // hand below.
        m_reply->abort();
        m_reply->deleteLater();
        remove_output();
    }
}

// Supplies the digest that expected_digest() falls back on and asks for a journal entry. Has to be
// called before the transfer ends, because finished() reads both; without a date in the record no
// entry is made.
void DownloadItem_Presentation::set_file_record(const DownloadFileRecord& record)
{
    m_fileRecord = record;
    m_journal = true;
}

bool DownloadItem_Presentation::isFinished() const { return m_finished; }

// Together with setStarted() keeps the two flags opposite, so a row is not both started and
// finished.
void DownloadItem_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
}

bool DownloadItem_Presentation::hasError() const { return m_error; }
bool DownloadItem_Presentation::isStarted() const { return m_started; }

void DownloadItem_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

bool DownloadItem_Presentation::isPaused() const { return m_finished; }
// isHidden() tells whether the button itself was hidden, not whether it can be seen, so closing
// the surrounding window does not change the answer. fail() and show_stopped() show the button and
// thereby make the row unsuccessful.
bool DownloadItem_Presentation::isSuccessful() const { return m_finished && tryAgainButton->isHidden(); }
QString DownloadItem_Presentation::get_filename() const { return m_destinationPath; }
void DownloadItem_Presentation::setType(const QString& type) { m_type = type; }
QString DownloadItem_Presentation::getType() const { return m_type; }
QString DownloadItem_Presentation::sizeToText(qint64 size) const { return size_text(size); }
void DownloadItem_Presentation::metaDataChanged() {}

void DownloadItem_Presentation::start_downloading_item()
{
    info(QStringLiteral(" :: start downloading item :: from url :: ") + log_url(m_urlText));
    setStarted();
    show_running();
    m_url = QUrl(m_urlText, QUrl::TolerantMode);
    if (m_manager) {
        m_reply = m_manager->get(NetworkAccessManager::uncached(QNetworkRequest(m_url)));
        init();
    }
}

// Counterpart of show_ended(). The retry button is left alone here; tryAgain() hides it before
// calling this.
void DownloadItem_Presentation::show_running()
{
    stopButton->setEnabled(true);
    stopButton->show();
    openButton->setEnabled(false);
    openButton->hide();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
}

// Shared by the first start and by retries, with m_reply already set. The flags of the previous
// attempt must be cleared: a leftover m_error would make downloadReadyRead() throw the new body
// away, and a leftover m_stopped would make finished() delete the new file.
void DownloadItem_Presentation::init()
{
    info(QStringLiteral("::Init"));
    if (!m_reply)
        return;
    m_finished = false;
    m_error = false;
    m_started = true;
    m_stopped = false;
    m_verified = false;
    m_url = m_reply->url();
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem_Presentation::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, qOverload<QNetworkReply::NetworkError>(&DownloadItem_Presentation::error));
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem_Presentation::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem_Presentation::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem_Presentation::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    // Minimum and maximum both 0 turn the bar into a busy indicator until the first progress
    // report.
    progressBar->setMaximum(0);
    progressBar->setMinimum(0);
    progressBar->setValue(0);
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    // An invalid timer lets the first progress report through without waiting for the interval.
    m_shown.invalidate();
    m_downloadTimer.start();
    // A reply that already failed may have emitted its signals before the connections above
    // existed, so both slots are run by hand. error() goes first because finished() reads the
    // m_error it sets.
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    }
    info(QStringLiteral("::Init Done"));
}

// Puts the message in the label, offers a retry and sets m_error. From then on downloadReadyRead()
// discards data, downloadProgress() leaves the label alone and finished() removes the file.
void DownloadItem_Presentation::fail(const QString& message)
{
    downloadInfoLabel->setText(message);
    downloadInfoLabel->show();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    m_error = true;
}

// The file cannot take the reply: a failure of the row, not a stop by the
// user. The reply is aborted once out of its own signal; its end removes
// what was written and files the row as failed.
void DownloadItem_Presentation::output_failed(const QString& message)
{
    fail(message);
    show_stopped();
    abort_out_of_signal(this, m_reply);
}

// Runs for each chunk and decides from the headers whether the body is the file. HTML, JSON, a
// status of 400 or more and an unrequested part are refused and reach fail() at the bottom; a 404
// sent as text/plain, for example, gives "HTTP 404". Only the last branch writes, and it returns
// before that point.
void DownloadItem_Presentation::downloadReadyRead()
{
    if (!m_reply)
        return;
    // Also swallows chunks that still arrive between output_failed() and the delayed abort.
    if (m_error) {
        m_reply->readAll();  // the rest of an error reply
        return;
    }
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // A reply without a status yields 0 here and so passes the error test below.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message;
    // contains() rather than equality, because the header may carry parameters, as in "text/html;
    // charset=utf-8".
    if (type.contains(QLatin1String("html"))) {
        message = QString::fromUtf8(m_reply->readAll());
    } else if (type.contains(QLatin1String("json"))) {
        const QJsonObject object = QJsonDocument::fromJson(m_reply->readAll()).object();
        message = object.value(QLatin1String("ZERETURN_CODE")).toString();
        info(QStringLiteral(" :: ZERETURN_CODE + ") + message);
    } else if (status >= 400) {
        // An error status is never the file, whatever its type says.
        m_reply->readAll();
        message = tr("HTTP %1").arg(status);
    } else if (const QString part = partial_reply_text(status, m_reply->rawHeader("Content-Range")); !part.isEmpty()) {
        // A part of the file, never asked for, is no file.
        m_reply->readAll();
        message = part;
    } else {
        // True for the first chunk only: once the file is open its name is settled, and later
        // chunks go straight to writing.
        if (!m_destinationPath.isEmpty() && !m_output.isOpen()) {
            info(QStringLiteral("::m_output set filename ") + m_destinationPath);
            m_output.setFileName(m_destinationPath);
            fileNameLabel->setText(QFileInfo(m_destinationPath).fileName());
            emit statusChanged();
        }
        // Returns without reading, so the bytes stay in the reply and the next readAll() delivers
        // them along with the newer ones.
        if (m_waitForFileName && m_output.fileName().isEmpty())
            return;
        if (!m_output.isOpen()) {
            log_message(QStringLiteral("DownloadItem_Presentation::m_output not open"));
            info(QStringLiteral("::m_output WILL open"));
            if (const int why = open_output(m_output, QIODevice::WriteOnly)) {
                log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::m_output ERROR opening :: ")
                            + m_output.errorString());
                output_failed(tr("Erreur à l'ouverture du fichier : %1").arg(file_error_text(why, m_output.fileName())));
                return;
            }
            // Counts the bytes of this opening only. finished() uses it to tell a file that was
            // written and then vanished from one that never received data.
            m_written = 0;
            emit statusChanged();
        }
        const QByteArray data = m_reply->readAll();
        if (const int why = write_all(m_output, data.constData(), data.size())) {
            log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::m_output ERROR writing :: ")
                        + system_error_text(why));
            output_failed(tr("Erreur à l'enregistrement : %1").arg(file_error_text(why, m_output.fileName())));
            return;
        }
        m_written += data.size();
        return;
    }
    // An error reply: its small body is read and dropped to its end rather
    // than aborted from within its own signal; its end files the row as failed.
    fail(tr("Erreur de téléchargement - %1").arg(message));
    show_stopped();
}

void DownloadItem_Presentation::error(QNetworkReply::NetworkError code)
{
    // Cancellation is what abort() reports, after stop() or after an earlier failure. The label
    // already shows the right text, and finished() does the cleaning up.
    if (code == QNetworkReply::OperationCanceledError)
        return;
    log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::error"));
    // A reply ends right after its error, but one that Qt revalidated from
    // its cache (a file downloaded before, refused this time) may never end:
    // it is ended here once out of its own signal.
    abort_out_of_signal(this, m_reply);
    if (m_error)
        return;  // an error reply already said what went wrong
    const QString message = m_reply ? m_reply->errorString() : QStringLiteral("<reply invalide>");
    fail(tr("Erreur réseau : %1").arg(message));
    show_stopped();  // the failing reply ends by itself; aborting it here upsets Qt
}

// On a reply that is no longer running, this changes only the buttons.
void DownloadItem_Presentation::stop()
{
    info(QStringLiteral("::stop"));
    show_stopped();
    if (m_reply && m_reply->isRunning()) {
        // Must be set before abort(), which runs finished() before it returns; otherwise
        // finished() would not know that the user stopped the transfer.
        m_stopped = true;
        m_reply->abort();
    }
}

void DownloadItem_Presentation::show_ended()
{
    stopButton->setEnabled(false);
    stopButton->hide();
    openButton->setEnabled(true);
    openButton->show();
    openRepButton->setEnabled(true);
    openRepButton->show();
}

// Adds the retry button to the ended look, which also makes isSuccessful() false. Updates are
// suspended so that the buttons change in a single repaint. finished() hides the open button again
// once the file is removed.
void DownloadItem_Presentation::show_stopped()
{
    setUpdatesEnabled(false);
    show_ended();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    setUpdatesEnabled(true);
}

// Closes before removing, since Windows refuses to delete an open file. m_output has no name when
// no chunk got as far as writing, hence the fallback to the destination path; isFile() spares a
// folder of that name.
void DownloadItem_Presentation::remove_output()
{
    m_output.close();
    const QString path = m_output.fileName().isEmpty() ? m_destinationPath : m_output.fileName();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        QFile::remove(path);
}

// The digest sent with the reply wins over the one in the record. Empty when neither exists, which
// means that the file cannot be verified.
QString DownloadItem_Presentation::expected_digest() const
{
    const QString header = reply_digest(m_reply);
    return header.isEmpty() ? m_fileRecord.file_sha().trimmed() : header;
}

// Closes the file first, then judges it: refused or empty results fail, failed or stopped ones are
// removed, and the rest are finished at once or after the digest check. Until checked() has run,
// m_finished stays false.
void DownloadItem_Presentation::finished()
{
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    // Read before close_output(), after which isOpen() would be false in every case.
    const bool was_open = m_output.isOpen();
    // Closing may flush buffered bytes and fail, for instance on a full disk. That is reported
    // only if nothing went wrong earlier, so the first message stays in the label.
    if (const int why = close_output(m_output); why != 0 && !m_error && !m_stopped) {
        log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::m_output ERROR closing :: ")
                    + system_error_text(why));
        fail(tr("Erreur à l'enregistrement : %1").arg(file_error_text(why, m_output.fileName())));
        show_stopped();
    }
    const QString path = m_output.fileName().isEmpty() ? m_destinationPath : m_output.fileName();
    const bool reply_ok = m_reply && m_reply->error() == QNetworkReply::NoError;

    if (!m_error && !m_stopped && reply_ok && !path.isEmpty()) {
        const QFileInfo result(path);
        // A reply without a byte of data is no part of the file either.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString part = partial_reply_text(status, m_reply->rawHeader("Content-Range"));
        // downloadReadyRead() makes the same test, but it does not run for a reply without a body,
        // so that case is caught here.
        if (!was_open && !part.isEmpty()) {
            fail(tr("Erreur de téléchargement - %1").arg(part));
            show_stopped();
        } else if (was_open && m_written > 0 && !result.exists()) {
            // Written, then gone from under the row: its folder was removed.
            log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::finished :: fichier disparu :: ") + path);
            fail(tr("Erreur à l'enregistrement : %1").arg(vanished_text(path)));
            show_stopped();
        } else if (!result.isDir() && (!result.exists() || result.size() == 0)) {
            log_message(QStringLiteral("[ERROR] DownloadItem_Presentation::finished :: réponse vide, aucun fichier :: ")
                        + path);
            QFile::remove(path);
            fail(tr("Erreur de téléchargement - %1").arg(QStringLiteral("Fichier vide")));
            // This branch does not go through end(), so it marks the row finished and sends the
            // signal itself.
            setFinished();
            emit statusChanged();
            return;
        }
    }
    // A failed or stopped transfer leaves no partial file to be taken for a recording.
    if (m_error || m_stopped || !reply_ok) {
        remove_output();
        // The file is gone, so only its folder can still be opened.
        openButton->setEnabled(false);
        openButton->hide();
        setFinished();
        end();
        return;
    }
    openButton->setEnabled(true);
    openButton->show();
    openRepButton->setEnabled(true);
    openRepButton->show();

    const QString expected = expected_digest();
    const bool journal = m_journal && !m_fileRecord.date().isEmpty();
    // With nothing to compare and nothing to log, hashing is skipped, and end() labels the file as
    // not verified.
    if (expected.isEmpty() && !journal) {
        setFinished();
        end();
        return;
    }
    DownloadFileRecord record = m_fileRecord;
    if (record.file_path().isEmpty())
        record.set_file_path(path);
    // A child of the row: if the row is destroyed during the check, the watcher goes too and the
    // lambda never runs. It is connected before setFuture() so that a quick result is not missed.
    auto* watcher = new QFutureWatcher<Check>(this);
    connect(watcher, &QFutureWatcher<Check>::finished, this, [this, watcher, expected] {
        watcher->deleteLater();
        checked(watcher->result(), expected);
    });
    // Called without an object and given copies, so the task touches no member or widget and can
    // outlive the row.
    watcher->setFuture(QtConcurrent::run(&DownloadItem_Presentation::check_and_journal, record, expected, journal));
}

// On the thread pool: the file's digest, and its journal entry when it was
// announced and matches.
DownloadItem_Presentation::Check DownloadItem_Presentation::check_and_journal(DownloadFileRecord record,
                                                                              QString expected, bool journal)
{
    Check check;
    const QString path = record.file_path();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_message(QStringLiteral("[ERROR] DownloadItem_Presentation :: relecture impossible, empreinte NON "
                                   "journalisee :: ")
                    + path);
        return check;
    }
    check.digest = device_sha256(file);
    if (check.digest.isEmpty()) {
        log_message(QStringLiteral("[ERROR] DownloadItem_Presentation :: hachage impossible, empreinte NON "
                                   "journalisee :: ")
                    + path);
        return check;
    }
    // Set only once the file has been both opened and hashed. The two earlier returns leave it
    // unset, which checked() treats like a mismatch when a digest was expected.
    check.readable = true;
    if (expected.isEmpty()) {
        if (journal)
            log_message(QStringLiteral("[WARN] DownloadItem_Presentation :: aucune empreinte annoncee, fichier non "
                                       "verifie, empreinte NON journalisee :: ")
                        + path);
        return check;
    }
    // Hex digits may come in either case: "AB12" and "ab12" are the same digest.
    if (check.digest.compare(expected, Qt::CaseInsensitive) != 0) {
        log_message(QStringLiteral("[ERROR] DownloadItem_Presentation :: sha different de celui annonce, empreinte NON "
                                   "journalisee :: ")
                    + path + QStringLiteral(" (annonce ") + expected + QStringLiteral(", disque ") + check.digest
                    + QLatin1Char(')'));
        return check;
    }
    if (journal) {
        // The journal receives the digest computed from the disk, which at this point equals the
        // expected one except perhaps in letter case.
        record.set_file_sha(check.digest);
        if (!JSONparser(nullptr).log_file_hash(record)) {
            log_message(QStringLiteral("[ERROR] DownloadItem_Presentation :: echec du journal d empreinte :: ") + path);
            check.journal_failed = true;
        }
    }
    return check;
}

// Back in the row's thread. With no expected digest the file is kept but stays unverified; with
// one, an unreadable file or a mismatch removes it and fails the row.
void DownloadItem_Presentation::checked(const Check& check, const QString& expected)
{
    m_verified = !expected.isEmpty() && check.readable && check.digest.compare(expected, Qt::CaseInsensitive) == 0;
    if (!expected.isEmpty() && !m_verified) {
        remove_output();
        openButton->setEnabled(false);
        openButton->hide();
        fail(tr("Erreur de téléchargement - %1").arg(QStringLiteral("Empreinte SHA-256 non conforme")));
    }
    // Comes after fail(), whose retry button makes isSuccessful() false, so that end() leaves the
    // error message in place.
    setFinished();
    end();
}

// Last step of a transfer. Callers run setFinished() first, because isSuccessful() depends on it;
// a row that failed or was stopped keeps the text it has.
void DownloadItem_Presentation::end()
{
    if (isSuccessful()) {
        // Without a digest nothing says the file is whole: a body without a
        // length, or shorter than the list said, looks just as finished.
        const QString size = size_text(QFileInfo(m_output.fileName()).size());
        downloadInfoLabel->setText(m_verified ? size : tr("%1 - non vérifié").arg(size));
    }
    info(QStringLiteral("::finished :: downloadInfoLabel :: ") + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadItem_Presentation::tryAgain()
{
    info(QStringLiteral("::tryAgain + ") + log_url(m_url));
    // fail() and show_stopped() enable the button, so a disabled one means there is nothing to
    // retry.
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    show_running();
    if (!m_manager)
        return;
    QNetworkReply* reply = m_manager->get(NetworkAccessManager::uncached(QNetworkRequest(m_url)));
    if (m_reply) {
        // Late signals of the old reply would otherwise reach slots that now work on the new one.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->deleteLater();
    }
    // Also closes m_output, which makes downloadReadyRead() open the file afresh instead of
    // appending to the earlier attempt.
    remove_output();
    m_reply = reply;
    init();
    emit statusChanged();
}

void DownloadItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // After an error or a stop the label holds the message.
    if (m_error || m_stopped || m_finished)
        return;
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    // Drops reports that come too soon after the last redraw, though their counts are already
    // stored. After a redraw at 0 ms, one at 40 ms is skipped and one at 120 ms is shown; 5000 of
    // 5000 bytes is shown whenever it comes, so the display does not stop short of the end.
    if (m_shown.isValid() && m_shown.elapsed() < kProgressIntervalMs && bytesReceived != bytesTotal)
        return;
    m_shown.start();
    show_progress(bytesReceived, bytesTotal, m_sizeKb);
    updateInfoLabel();
}

void DownloadItem_Presentation::updateInfoLabel()
{
    bool ok = false;
    const qint64 announced = m_sizeKb.toLongLong(&ok);
    // A numeric size given with the row takes precedence over the reply's length: "12" gives 12288
    // bytes. If it is empty or not a number, the reply's total is used, and the -1 that Qt reports
    // for an unknown length becomes 0.
    const qint64 total = (!m_sizeKb.isEmpty() && ok) ? announced * 1024 : std::max<qint64>(0, m_bytesTotal);
    downloadInfoLabel->setText(progress_text(m_bytesReceived, total,
                                             m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0,
                                             !isSuccessful(), QFileInfo(m_output.fileName()).size()));
}

void DownloadItem_Presentation::open()
{
    // A closed QFile keeps its name, so this works after the transfer. The path is made absolute
    // because a local file URL needs a full path.
    const QString path = QFileInfo(m_output.fileName()).absoluteFilePath();
    info(QStringLiteral("::open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadItem_Presentation::openRep()
{
    const QFileInfo file(m_output.fileName());
    info(QStringLiteral("::open + ") + file.absoluteFilePath());
    // absolutePath() is the folder that holds the file, whereas absoluteFilePath() in the log line
    // is the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}
