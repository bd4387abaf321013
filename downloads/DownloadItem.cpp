#include "downloads/DownloadItem.h"

#include "app/Log.h"
#include "downloads/PartialReply.h"
#include "downloads/Presentation_Interface.h"
#include "downloads/SqueezeLabel.h"
#include "net/NetworkAccessManager.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <cmath>

namespace {
const char* const kStyle =
    "QWidget { background-color: #333333; color: white; font-size: 14px; font-family: \"Public Sans\"; }\n"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white;"
    " background-color: rgba(255,255,255,0.2); }\n"
    "QPushButton { color: #fff; background-color: #656565; border: 1px solid #656565; border-radius: 3px;"
    " padding: 2px 5px; }\n"
    "QPushButton:hover { background-color: #787878; border-color: #787878; }\n";

void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] DownloadItem :: ") + text);
}

QPushButton* make_button(QWidget* parent, QVBoxLayout* layout, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(30);
    layout->addWidget(button);
    return button;
}

bool web_in_progress(const QWebEngineDownloadRequest* r)
{
    return r && r->state() == QWebEngineDownloadRequest::DownloadInProgress;
}
} // namespace

DownloadItem::DownloadItem(QNetworkReply* reply, bool requestFileName, QWidget* parent, const QString& filename)
    : QWidget(parent), m_reply(reply), m_requestFileName(requestFileName), m_path(filename)
{
    common_setup();
    init();
    emit statusChanged();
}

DownloadItem::DownloadItem(QWebEngineDownloadRequest* download, const QString& url_text, bool requestFileName,
                           QWidget* parent, const QString& filepath)
    : QWidget(parent), m_web(download), m_url_text(url_text), m_requestFileName(requestFileName), m_path(filepath)
{
    common_setup();
    emit statusChanged();
}

DownloadItem::~DownloadItem()
{
    // A transfer nobody can see or stop any more ends here.
    if (m_reply && m_reply->isRunning()) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        remove_partial_file();
    }
    if (m_web && !m_web->isFinished()) {
        disconnect(m_web, nullptr, this, nullptr);
        m_web->cancel();
    }
}

void DownloadItem::setup_form()
{
    setObjectName(QStringLiteral("DownloadItem"));
    resize(423, 192);
    setWindowTitle(QStringLiteral("Form"));
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    fileIcon = new QLabel(QStringLiteral("Ico"), this);
    fileIcon->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    row->addWidget(fileIcon);

    auto* middle = new QVBoxLayout();
    middle->setSpacing(6);
    fileNameLabel = new SqueezeLabel(this);
    fileNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameLabel->setText(QStringLiteral("Filename"));
    progressBar = new QProgressBar(this);
    progressBar->setValue(0);
    downloadInfoLabel = new SqueezeLabel(this);
    downloadInfoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    middle->addWidget(fileNameLabel);
    middle->addWidget(progressBar);
    middle->addWidget(downloadInfoLabel);
    row->addLayout(middle);

    auto* buttons_widget = new QWidget(this);
    buttons_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* buttons = new QVBoxLayout(buttons_widget);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addItem(new QSpacerItem(17, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tryAgainButton = make_button(buttons_widget, buttons, QStringLiteral("Relancer"));
    tryAgainButton->setEnabled(false);
    stopButton = make_button(buttons_widget, buttons, QStringLiteral("Stop"));
    openButton = make_button(buttons_widget, buttons, QStringLiteral("Ouvrir"));
    openRepButton = make_button(buttons_widget, buttons, QStringLiteral("Ouvrir dossier"));
    buttons->addItem(new QSpacerItem(17, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    row->addWidget(buttons_widget);
}

void DownloadItem::common_setup()
{
    setup_form();
    progressBar->setMaximum(0);
    tryAgainButton->hide();
    stopButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem::stop);
    connect(openButton, &QPushButton::clicked, this, &DownloadItem::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadItem::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadItem::tryAgain);
    fileNameLabel->setText(m_path);
}

bool DownloadItem::is_complete() const
{
    return m_finished && tryAgainButton->isHidden();
}

// ------------------------------------------------------------------ start

void DownloadItem::init()
{
    info(QStringLiteral("Init"));
    if (!m_reply)
        return;
    m_finished = false;
    m_started = true;
    m_url = m_reply->url();
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadItem::error);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    m_downloadTime.start();
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    }
    info(QStringLiteral("Init Done"));
}

void DownloadItem::start_downloading_item()
{
    info(QStringLiteral("start_downloading_item"));
    if (!m_web)
        return;
    info(QStringLiteral(" start downloading item from web"));
    if (m_web->state() == QWebEngineDownloadRequest::DownloadRequested)
        m_web->accept();
    init_for_web();
    if (m_web && m_web->isPaused())
        m_web->resume();
}

void DownloadItem::hold_queued()
{
    if (!m_web || m_started)
        return;
    if (m_web->state() == QWebEngineDownloadRequest::DownloadRequested)
        m_web->accept();
    auto keep_paused = [this] {
        if (!m_started && web_in_progress(m_web) && !m_web->isPaused())
            m_web->pause();
    };
    connect(m_web, &QWebEngineDownloadRequest::stateChanged, this, keep_paused);
    connect(m_web, &QWebEngineDownloadRequest::receivedBytesChanged, this, keep_paused);
    connect(m_web, &QWebEngineDownloadRequest::isPausedChanged, this, keep_paused);
    keep_paused();
}

void DownloadItem::init_for_web()
{
    info(QStringLiteral("Init for web"));
    if (!m_web)
        return;
    m_finished = false;
    m_started = true;
    m_url = QUrl(m_web->url().toDisplayString());
    if (!m_path.isEmpty() && !m_output.isOpen()) {
        info(QStringLiteral("init_for_web :: output set filename ") + m_path);
        m_output.setFileName(m_path);
        fileNameLabel->setText(QFileInfo(m_path).fileName());
    }
    connect(m_web, &QWebEngineDownloadRequest::totalBytesChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    connect(m_web, &QWebEngineDownloadRequest::receivedBytesChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    connect(m_web, &QWebEngineDownloadRequest::stateChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    m_downloadTime.start();
    info(QStringLiteral("Init Done"));
}

// ------------------------------------------------------------------ reply rows

bool DownloadItem::html_reply() const
{
    return m_reply && m_reply->header(QNetworkRequest::ContentTypeHeader).toString().contains(QLatin1String("html"));
}

void DownloadItem::fail_html()
{
    // A page in place of the file (a login or error page): never saved, and
    // the row ends failed rather than complete.
    if (m_html)
        return;
    m_html = true;
    // The status of such a page is often 200: its reason phrase ("OK") would
    // read as no error at all.
    show_message(QStringLiteral("Network Error: réponse HTML inattendue"));
    offer_retry();
}

void DownloadItem::downloadReadyRead()
{
    if (!m_reply)
        return;
    if (html_reply()) {
        m_reply->readAll();
        fail_html();
        return;
    }
    if (!m_path.isEmpty() && !m_output.isOpen()) {
        info(QStringLiteral("download read :: m_output set filename ") + m_path);
        m_output.setFileName(m_path);
        fileNameLabel->setText(QFileInfo(m_path).fileName());
    }
    if (m_requestFileName && m_output.fileName().isEmpty())
        return;
    if (!m_output.isOpen()) {
        info(QStringLiteral("download read :: m_output not open"));
        info(QStringLiteral("download read :: m_output WILL open"));
        if (!m_output.open(QIODevice::WriteOnly)) {
            info(QStringLiteral("download read :: m_output ERROR opening"));
            show_message(QStringLiteral("Error opening save file: %1").arg(m_output.errorString()));
            stopButton->click();
            emit statusChanged();
            return;
        }
        m_wrote = true;
        emit statusChanged();
    }
    if (m_output.write(m_reply->readAll()) == -1) {
        show_message(QStringLiteral("Error saving: %1").arg(m_output.errorString()));
        stopButton->click();
    }
    emit statusChanged();
}

void DownloadItem::error(QNetworkReply::NetworkError code)
{
    if (code == QNetworkReply::OperationCanceledError)
        return;
    info(QStringLiteral("error"));
    // A reply that Qt revalidated from its cache may never end after its
    // error: it is ended here once out of its own signal.
    abort_out_of_signal(this, m_reply);
    const QString text = m_reply ? m_reply->errorString() : QString();
    // Stopped as stop() does, without aborting from within the signal.
    stopButton->setEnabled(false);
    stopButton->hide();
    offer_retry();
    show_message(QStringLiteral("Network Error: %1").arg(text));
}

void DownloadItem::downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        Presentation_Interface::set_bar(progressBar, bytesReceived, bytesTotal);
    }
    updateInfoLabel();
}

void DownloadItem::metaDataChanged() {}

// ------------------------------------------------------------------ web rows

void DownloadItem::update_web_widget()
{
    if (!m_web)
        return;
    const qint64 total = m_web->totalBytes();
    const qint64 received = m_web->receivedBytes();
    const qint64 elapsed = m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0;
    const double rate = elapsed > 0 ? double(received) * 1000.0 / double(elapsed) : 0.0;
    m_bytesReceived = received;
    m_bytesTotal = total;
    switch (m_web->state()) {
    case QWebEngineDownloadRequest::DownloadInProgress:
        info(QStringLiteral("update_web_widget :: DownloadInProgress ") + QString::number(double(total), 'g', 6));
        progressBar->setEnabled(true);
        progressBar->setMaximum(100);
        if (total >= 0) {
            progressBar->setValue(total > 0 ? int(std::lround(double(received) * 100.0 / double(total))) : 100);
            progressBar->setFormat(QStringLiteral("%p% - %1 of %2 downloaded - %3/s")
                                       .arg(bytes_text(double(received)), bytes_text(double(total)), bytes_text(rate)));
        } else {
            progressBar->setValue(0);
            progressBar->setFormat(QStringLiteral("unknown size - %1 downloaded - %2/s")
                                       .arg(bytes_text(double(received)), bytes_text(rate)));
        }
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        info(QStringLiteral("update_web_widget :: DownloadCompleted"));
        progressBar->setMaximum(100);
        progressBar->setValue(100);
        progressBar->setDisabled(true);
        progressBar->setFormat(QStringLiteral("completed - %1 downloaded - %2/s")
                                   .arg(bytes_text(double(received)), bytes_text(rate)));
        if (!m_web_ended) {
            m_web_ended = true;
            finished();
        }
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
    case QWebEngineDownloadRequest::DownloadInterrupted: {
        const bool cancelled = m_web->state() == QWebEngineDownloadRequest::DownloadCancelled;
        info(cancelled ? QStringLiteral("update_web_widget :: DownloadCancelled")
                       : QStringLiteral("update_web_widget :: DownloadInterrupted"));
        progressBar->setMaximum(100);
        progressBar->setValue(0);
        progressBar->setDisabled(true);
        progressBar->setFormat(cancelled ? QStringLiteral("cancelled - %1 downloaded - %2/s")
                                               .arg(bytes_text(double(received)), bytes_text(rate))
                                         : QStringLiteral("interrupted: %1").arg(m_web->interruptReasonString()));
        // Ended, with its retry: it no longer counts as running.
        if (!m_web_ended) {
            m_web_ended = true;
            m_wrote = true;
            offer_retry();
            finished();
        }
        break;
    }
    case QWebEngineDownloadRequest::DownloadRequested:
        break;
    }
}

// ------------------------------------------------------------------ end, stop, retry

void DownloadItem::show_message(const QString& text)
{
    // Kept to the end: the row's last word is what went wrong.
    m_message = true;
    downloadInfoLabel->setText(text);
}

void DownloadItem::offer_retry()
{
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
}

void DownloadItem::remove_partial_file()
{
    m_output.close();
    if (m_wrote && !m_path.isEmpty() && QFileInfo(m_path).isFile()) {
        info(QStringLiteral("remove partial file ") + m_path);
        QFile::remove(m_path);
    }
}

void DownloadItem::finished()
{
    if (m_reply && m_reply->error() == QNetworkReply::NoError && html_reply())
        fail_html();
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    m_output.close();
    m_finished = true;
    m_started = false;
    if (!is_complete())
        remove_partial_file();
    updateInfoLabel();
    emit statusChanged();
}

void DownloadItem::stop()
{
    info(QStringLiteral("stop"));
    setUpdatesEnabled(false);
    stopButton->setEnabled(false);
    stopButton->hide();
    offer_retry();
    setUpdatesEnabled(true);
    if (m_reply)
        m_reply->abort();
    if (web_in_progress(m_web))
        m_web->cancel();
}

void DownloadItem::tryAgain()
{
    info(QStringLiteral("tryAgain + ") + log_url(m_url));
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    progressBar->show();
    progressBar->setEnabled(true);
    progressBar->setMaximum(0);
    progressBar->resetFormat();

    if (!m_manager)
        m_manager = new NetworkAccessManager(this);
    QNetworkReply* reply = m_manager->get(NetworkAccessManager::uncached(QNetworkRequest(m_url)));
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->deleteLater();
    }
    if (m_web) {
        // From here on a reply row.
        disconnect(m_web, nullptr, this, nullptr);
        m_web = nullptr;
    }
    if (QFileInfo(m_path).isFile())
        QFile::remove(m_path);
    m_output.close();
    m_wrote = false;
    m_html = false;
    m_message = false;
    m_reply = reply;
    init();
    emit statusChanged();
}

void DownloadItem::open()
{
    const QString path = QFileInfo(m_output.fileName().isEmpty() ? m_path : m_output.fileName()).absoluteFilePath();
    info(QStringLiteral("open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadItem::openRep()
{
    const QFileInfo file(m_output.fileName().isEmpty() ? m_path : m_output.fileName());
    info(QStringLiteral("open + ") + file.absoluteFilePath());
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

// ------------------------------------------------------------------ texts

void DownloadItem::updateInfoLabel()
{
    if (m_message)
        return;
    const qint64 total = std::max<qint64>(0, m_bytesTotal);
    const QString file = m_output.fileName().isEmpty() ? m_path : m_output.fileName();
    downloadInfoLabel->setText(info_text(m_bytesReceived, total, m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0,
                                         m_finished, is_complete(), QFileInfo(file).size()));
}

QString DownloadItem::info_text(qint64 received, qint64 total, qint64 elapsed_ms, bool ended, bool complete,
                                qint64 file_size)
{
    if (ended) {
        if (complete && (total == 0 || received == total))
            return size_text(file_size);
        return QStringLiteral("%1 of %2 - Stopped").arg(size_text(received), size_text(total));
    }
    // No rate before the first millisecond, and no time left without a rate.
    const double rate = elapsed_ms > 0 ? double(received) * 1000.0 / double(elapsed_ms) : 0.0;
    QString remaining;
    if (total != 0 && rate > 0) {
        double left = std::max(0.0, double(total - received) / rate);
        QString unit = QStringLiteral("seconds");
        if (left > 60) {
            left /= 60;
            unit = QStringLiteral("minutes");
        }
        left = std::floor(left);
        if (left == 0)
            left = 1;
        remaining = QStringLiteral("- %4 %5 remaining")
                        .arg(QString::number(left, 'g', QLocale::FloatingPointShortest), unit);
    }
    return QStringLiteral("%1 of %2 (%3/sec) %4")
        .arg(size_text(received), total == 0 ? QStringLiteral("?") : size_text(total), size_text(qint64(rate)),
             remaining);
}

QString DownloadItem::size_text(qint64 amount)
{
    if (amount < 1024)
        return QStringLiteral("%1 %2").arg(amount).arg(QStringLiteral("bytes"));
    if (amount < 1048576)
        return QStringLiteral("%1 %2").arg(amount / 1024).arg(QStringLiteral("kB"));
    return QStringLiteral("%1 %2").arg(amount / 1048576).arg(QStringLiteral("MB"));
}

QString DownloadItem::bytes_text(double amount)
{
    const QLocale locale;
    if (amount < 1024)
        return QStringLiteral("%1 B").arg(locale.toString(amount, 'g', QLocale::FloatingPointShortest));
    if (amount < 1048576)
        return QStringLiteral("%1 KiB").arg(locale.toString(amount / 1024, 'f', 2));
    if (amount < 1073741824)
        return QStringLiteral("%1 MiB").arg(locale.toString(amount / 1048576, 'f', 2));
    return QStringLiteral("%1 GiB").arg(locale.toString(amount / 1073741824, 'f', 2));
}
