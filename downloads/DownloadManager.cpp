/*
 * Turns download requests into rows, shown in the dialog's own table or on the main window's
 * downloads page, and keeps the network managers behind them alive. Dialog rows pass through
 * add_row, which ties their status signal to updateRow; that slot starts waiting rows while fewer
 * than two run. For an archive, download_archive requests a JSON list, json_archive_finished reads
 * it, and place_entry and place_package check an entry before making a record or a row of it.
 * replace_manager retires a manager, which then lives until the users given to track_user are
 * gone.
 */
#include "downloads/DownloadManager.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadFileRecord.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadModel.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/EditTableView.h"
#include "downloads/ZeDownload_log.h"
#include "export/ZeDownload_encode_data.h"
#include "net/NetworkAccessManager.h"
#include "update/DownloadBinary.h"

#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonParseError>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>
#include <QTime>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <memory>

namespace {
const QString kArchive = QStringLiteral("[INFO] DownloadManager :: archive reply :: ");

const char* const kDialogStyle =
    "QDialog { background-color: #333333; }\n"
    "QPushButton { color: white; background-color: #656565; border: 0; padding: 4px 12px; font-size: 14px; }\n"
    "QPushButton:hover { background-color: #787878; }\n"
    "QPushButton:disabled { color: #999999; }\n";

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Rewrites a day from a file name as a folder name: "20240305" gives "2024-03-05". Text that is no
// real date gives an empty string, which place_of passes on as "no day".
QString day_of(const QString& part)
{
    const QDate d = QDate::fromString(part, QStringLiteral("yyyyMMdd"));
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

// Rounds a time down to its minute, so that files of the same minute share one folder: "143059"
// and "143002" both give "143000". Text that is no time gives an empty string.
QString minute_of(const QString& part)
{
    QTime t = QTime::fromString(part, QStringLiteral("HHmmss"));
    if (!t.isValid())
        return QString();
    t.setHMS(t.hour(), t.minute(), 0);
    return t.toString(QStringLiteral("HHmmss"));
}

// With valid_time, tells place_of whether a name begins with its day and time or carries them
// after another word.
bool valid_day(const QString& part)
{
    return QDate::fromString(part, QStringLiteral("yyyyMMdd")).isValid();
}

bool valid_time(const QString& part)
{
    return QTime::fromString(part, QStringLiteral("HHmmss")).isValid();
}

// path, once cleaned, inside root (or root itself).
bool lies_under(const QString& root, const QString& path)
{
    const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // cleanPath resolves ".." in the text of the path, so the file need not exist yet. Links on
    // the disk are not followed.
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash keeps a sibling with the same beginning out: for root "/data/a", "/data/a/x"
    // passes and "/data/ab/x" does not.
    return p == r || p.startsWith(r + QLatin1Char('/'));
}

// mkdir makes one level only, so the parent must be there first; place_entry therefore asks for
// the day folder before the minute folder.
void make_folder(const QString& path)
{
    if (!QFileInfo::exists(path))
        QDir().mkdir(path);
}
} // namespace

DownloadManager::DownloadManager(QWidget* parent) : QDialog(parent)
{
    qRegisterMetaType<ArchiveContext>();
    m_manager = new NetworkAccessManager(this);
    // Has to come before the lines below: it creates downloadsView and cleanupButton, which they
    // use.
    setup_form();
    downloadsView->setShowGrid(true);
    downloadsView->verticalHeader()->hide();
    downloadsView->horizontalHeader()->hide();
    downloadsView->horizontalHeader()->setStretchLastSection(true);
    m_model = new DownloadModel(this, this);
    downloadsView->setModel(m_model);
    connect(cleanupButton, &QPushButton::clicked, this, &DownloadManager::cleanup);
    log_message(QStringLiteral(" [INFO] DownloadManager:: Create instance"));
}

DownloadManager::~DownloadManager()
{
    // The rows first: their replies may belong to a manager deleted with the dialog.
    const QList<DownloadItem*> rows = m_rows;
    // The member list is emptied before the rows are deleted from the copy. A status signal from a
    // dying row then finds no index in updateRow, which returns instead of working on half-deleted
    // rows.
    m_rows.clear();
    qDeleteAll(rows);
    log_message(QStringLiteral(" [INFO] DownloadManager:: Destroy instance"));
}

void DownloadManager::setup_form()
{
    setObjectName(QStringLiteral("DownloadDialog"));
    setWindowModality(Qt::WindowModal);
    resize(642, 514);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setStyleSheet(QString::fromLatin1(kDialogStyle));
    setWindowTitle(QStringLiteral("Downloads"));

    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    downloadsView = new EditTableView(this);
    downloadsView->setMinimumSize(640, 480);
    downloadsView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    downloadsView->setStyleSheet(QStringLiteral("background-color:#333333;"));
    column->addWidget(downloadsView);

    auto* bottom = new QHBoxLayout();
    cleanupButton = new QPushButton(QStringLiteral("Effacer"), this);
    // Stays disabled until updateRow finds a row whose stop button is off, while the dialog is
    // visible.
    cleanupButton->setEnabled(false);
    itemCount = new QLabel(QStringLiteral("0 Elements"), this);
    itemCount->setStyleSheet(QStringLiteral("color:white;"));
    bottom->addWidget(cleanupButton);
    // The expanding spacer pushes the count to the right edge, away from the button.
    bottom->addItem(new QSpacerItem(58, 24, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottom->addWidget(itemCount);
    bottom->addItem(new QSpacerItem(58, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(bottom);
    grid->addLayout(column, 0, 0);
}

void DownloadManager::clear_settings()
{
    QSettings settings(QStringLiteral("downloadmanager"));
    settings.beginGroup(QStringLiteral("downloadmanager"));
    settings.remove(QString());
    settings.endGroup();
}

void DownloadManager::closeEvent(QCloseEvent* event)
{
    log_message(QStringLiteral("[INFO] DownloadManager :: closeEvent"));
    // Closing only hides: the rows go on.
    event->ignore();
    hide();
}

void DownloadManager::showEvent(QShowEvent* event)
{
    log_message(QStringLiteral("[INFO] DownloadManager :: showEvent"));
    QDialog::showEvent(event);
}

// ------------------------------------------------------------------ access managers

NetworkAccessManager* DownloadManager::current_manager()
{
    if (!m_manager)
        m_manager = new NetworkAccessManager(this);
    return m_manager;
}

// Starts a fresh manager without cutting off the transfers of the former one: that one is only put
// in the retired list, and goes at once if nobody uses it any more.
void DownloadManager::replace_manager()
{
    if (m_manager)
        m_retired.append(m_manager);
    m_manager = new NetworkAccessManager(this);
    release_unused_managers();
}

// Notes that user, a reply or a row, still needs manager. One manager can have several users, and
// a dialog download registers two in turn: the reply when it is sent, then the row built on it.
void DownloadManager::track_user(QNetworkAccessManager* manager, QObject* user)
{
    if (!manager || !user)
        return;
    m_users[manager].append(user);
    // Queued: the user is gone by the time its users are counted again.
    connect(user, &QObject::destroyed, this, &DownloadManager::release_unused_managers, Qt::QueuedConnection);
}

// Deletes the retired managers that have no user left. The current manager is not in that list, so
// it stays even when idle. With a reply and a row as users, the end of the reply object leaves one
// entry and the manager is kept; the end of the row empties the list and the manager goes.
void DownloadManager::release_unused_managers()
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        QNetworkAccessManager* manager = it->data();
        // The manager was already deleted elsewhere: only its entry in the retired list remains to
        // be dropped.
        if (!manager) {
            it = m_retired.erase(it);
            continue;
        }
        // The lookup creates an empty list for a manager that was never tracked, so such a manager
        // counts as unused. The reference dies with the remove below and must not be used after
        // it.
        QList<QPointer<QObject>>& users = m_users[manager];
        users.removeIf([](const QPointer<QObject>& u) { return u.isNull(); });
        if (!users.isEmpty()) {
            ++it;
            continue;
        }
        m_users.remove(manager);
        // Deferred, since this may run while a signal connected to the manager is still being
        // handled.
        manager->deleteLater();
        it = m_retired.erase(it);
    }
}

// ------------------------------------------------------------------ dialog rows

void DownloadManager::download(const QNetworkRequest& request, const QString& filename, bool requestFileName)
{
    if (request.url().isEmpty())
        return;
    NetworkAccessManager* manager = current_manager();
    QNetworkReply* reply = manager->get(NetworkAccessManager::uncached(request));
    track_user(manager, reply);
    // The reply's headers decide whether there is anything to save (or its
    // end, when it fails before any).
    auto handed = std::make_shared<bool>(false);
    // Both signals below can fire for one reply, but it must get one row at most. The flag is
    // shared because each connection holds its own copy of the lambda; a plain captured bool would
    // be set in one copy and stay false in the other.
    auto hand_over = [this, reply, filename, requestFileName, handed] {
        if (*handed)
            return;
        *handed = true;
        handleUnsupportedContent(reply, filename, requestFileName);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, hand_over);
    connect(reply, &QNetworkReply::finished, this, hand_over);
}

void DownloadManager::handleUnsupportedContent(QNetworkReply* reply, const QString& filename, bool requestFileName)
{
    if (!reply || reply->url().isEmpty())
        return;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // Only an announced length of zero is dropped. When the header is missing, ok is false and the
    // reply still gets its row. The reply is deleted later, not here, because this runs inside one
    // of its own signals.
    if (ok && length == 0) {
        reply->deleteLater();
        return;
    }
    log_message(QStringLiteral("[INFO] DownloadManager :: handleUnsupportedContent") + log_url(reply->url())
                + QStringLiteral(" requestFileName ") + flag(requestFileName));
    auto* item = new DownloadItem(reply, requestFileName, this, filename);
    // Asks the reply for its manager instead of taking m_manager: another download may have
    // replaced that one between the request and the arrival of the headers.
    track_user(reply->manager(), item);
    add_row(item);
}

void DownloadManager::download(QWebEngineDownloadRequest* download, const QString& filename, bool)
{
    download_from_web(download, filename);
}

void DownloadManager::download_from_web(QWebEngineDownloadRequest* download, const QString& filepath)
{
    if (!download)
        return;
    log_message(QStringLiteral("[INFO] DownloadManager :: download from web to ") + filepath);
    auto* item = new DownloadItem(download, download->url().toDisplayString(), false, this, filepath);
    // The new row is not in m_rows yet, so the count covers the others: with none or one running
    // it starts now, with two it waits until updateRow finds a free place. No manager is tracked,
    // as the web engine does the transfer.
    if (running_row_count() < 2)
        item->start_downloading_item();
    else
        item->hold_queued();
    add_row(item);
}

// Puts a row into the list, the model and the view. The order matters: the model must know the new
// index before a widget can be set on it.
void DownloadManager::add_row(DownloadItem* item)
{
    connect(item, &DownloadItem::statusChanged, this, &DownloadManager::updateRow);
    // The size before the append is the index of the new row. The append must stay between the
    // begin and end calls, which tell the view about exactly this one row.
    const int row = int(m_rows.size());
    m_model->beginInsertRows(QModelIndex(), row, row);
    m_rows.append(item);
    m_model->endInsertRows();
    update_item_count();
    // Only a row added to an empty list opens the dialog; if the user hides it later, further rows
    // do not bring it back.
    if (row == 0)
        show();
    downloadsView->setIndexWidget(m_model->index(row, 0), item);
    item->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(row, 100);
    // Brings the new row up to date through updateRow. It must go through the signal: updateRow
    // finds its row with sender(), which is null in a direct call.
    emit item->statusChanged();
    downloadsView->repaint();
    // Set after the signal above, so the next two status changes use it: the first sees 1 and
    // grows the dialog by one pixel, the second sees 0 and shrinks it back, leaving -1, which
    // means no more resizing.
    m_resize_nudge = 1;
}

// Counts the rows listed, finished ones included, not the transfers in progress.
void DownloadManager::update_item_count()
{
    const qsizetype n = m_rows.size();
    itemCount->setText(n == 1 ? QStringLiteral("1 Download") : QStringLiteral("%1 Downloads").arg(n));
}

// Reads the state from the stop button itself. updateRow subtracts this from the number of rows:
// with three rows, two of them stoppable, one is left and the cleanup button is enabled.
int DownloadManager::stoppable_row_count() const
{
    int n = 0;
    for (const DownloadItem* item : m_rows)
        n += item->stopButton->isEnabled() ? 1 : 0;
    return n;
}

int DownloadManager::running_row_count() const
{
    int n = 0;
    for (const DownloadItem* item : m_rows)
        n += item->is_running() ? 1 : 0;
    return n;
}

// Slot for the statusChanged signal of the dialog rows. Besides refreshing the sender's line, it
// is what moves the queue on: a row that ends frees a place, and its signal leads to the next
// start.
void DownloadManager::updateRow()
{
    auto* item = qobject_cast<DownloadItem*>(sender());
    // A sender that is no DownloadItem gives a null pointer, and one already taken out of m_rows
    // gives -1; both are ignored below.
    const int row = int(m_rows.indexOf(item));
    if (!item || row < 0)
        return;
    item->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(row, 100);

    if (item->is_complete()) {
        ZeDownload_log::set_downloading(item->path(), 0);
        log_message(QStringLiteral("[INFO] DownloadManager :: STOPPED FILE        ") + item->path());
        log_message(QStringLiteral("[INFO] DownloadManager :: download count     ") + QString::number(m_rows.size()));
    }
    if (isVisible())
        cleanupButton->setEnabled(m_rows.size() - stoppable_row_count() > 0);

    // Starts the first row in list order that has neither started nor finished, so the oldest
    // waiting row goes first. One start per call: with two free places, the second is filled at a
    // later status change.
    if (running_row_count() < 2) {
        for (int i = 0; i < m_rows.size(); ++i) {
            DownloadItem* waiting = m_rows.at(i);
            if (!waiting->is_started() && !waiting->is_finished()) {
                log_message(QStringLiteral("[INFO] DownloadManager :: START NEW DOWNLOAD ") + QString::number(i));
                waiting->start_downloading_item();
                break;
            }
        }
    }

    // Makes the table lay out its index widgets again.
    if (m_resize_nudge > 0)
        resize(width() + 1, height() + 1);
    else if (m_resize_nudge == 0)
        resize(width() - 1, height() - 1);
    if (m_resize_nudge >= 0)
        --m_resize_nudge;
}

void DownloadManager::cleanup()
{
    if (m_rows.isEmpty())
        return;
    // The whole range is offered to the model. The label is then written from m_rows, so it shows
    // what is left after the removal.
    m_model->removeRows(0, int(m_rows.size()));
    update_item_count();
}

// ------------------------------------------------------------------ downloads-page rows

bool DownloadManager::on_server(const QString& server_url, const QString& address)
{
    const QUrl base(server_url);
    const QUrl target(address);
    // port(-1) gives -1 when no port is written. Both sides must therefore write the same port or
    // both leave it out; a default port written on one side only counts as different.
    return base.isValid() && target.isValid() && !target.host().isEmpty() && target.userInfo().isEmpty()
        && target.scheme() == base.scheme() && target.host() == base.host()
        && target.port(-1) == base.port(-1);
}

// Takes over the rows: the caller must not use or delete them after this call.
void DownloadManager::show_rows(const QList<Presentation_Interface*>& rows)
{
    BrowserApplication* app = BrowserApplication::instance();
    MainWindow* window = app ? app->get_window() : nullptr;
    if (!window) {
        // Nowhere to show them: the rows go, and with them their transfers.
        qDeleteAll(rows);
        return;
    }
    window->display_download_details(rows);
}

void DownloadManager::download_zedata(const QString& server_url, const QString& url, const QString& directory,
                                      const QString& file_name)
{
    const QString prefix = QStringLiteral("[INFO] DownloadManager ::download_zedata() + ");
    log_message(prefix + server_url);
    log_message(prefix + mask_query(url));
    const QString address = server_url + url;
    // Checked before replace_manager and the log entry, so a refused address changes nothing.
    if (!on_server(server_url, address)) {
        log_message(QStringLiteral("[ERROR] DownloadManager :: download_zedata :: address outside the server :: ")
                    + log_url(address));
        return;
    }
    replace_manager();
    log_message(QStringLiteral("[INFO] DownloadManager ::filename + ") + directory);
    ZeDownload_log::add_entry(file_name, QStringLiteral("n/a"), address, directory);
    // The destination is a folder here, hence true for waitForFileName and an empty size. The row
    // itself is tracked as the user, so the manager outlives later replacements for as long as the
    // row exists.
    auto* row = new DownloadItem_Presentation(m_manager, address, true, this, directory, QString());
    track_user(m_manager, row);
    show_rows({row});
}

void DownloadManager::download_encode_data(const QString& url_scheme, const QString& url_host,
                                           const QString& url_port, const QString& session_id,
                                           const QString& start_time, const QString& register_filepath,
                                           const QString& video_format, const QString& video_stream_id,
                                           const QString& cam_name, int cam_id, int pre_export, int time_overlay,
                                           int export_time, const QString&, const QString& archive_file_name,
                                           const QString& descriptor_file_name,
                                           const QString& descriptor_file_content64)
{
    log_message(QStringLiteral("[INFO] DownloadManager :: download encode data"));
    // Not started here, and not the row's: the downloads page hands it on.
    auto* worker = new ZeDownload_encode_data(url_scheme, url_host, url_port, session_id, start_time,
                                              register_filepath, video_format, video_stream_id, cam_name, cam_id,
                                              pre_export, time_overlay, export_time);
    // The row shows the register path unless an archive name is given, which then replaces it for
    // both worker and row.
    QString path = register_filepath;
    if (!archive_file_name.isEmpty()) {
        worker->set_archive_file_name(archive_file_name);
        path = archive_file_name;
    }
    // Name and content are useful only together; if one is empty, the worker gets no descriptor.
    if (!descriptor_file_name.isEmpty() && !descriptor_file_content64.isEmpty())
        worker->set_descriptor_file(descriptor_file_content64, descriptor_file_name);
    auto* row = new DownloadEncodeItem_Presentation(this, path);
    row->setType(QStringLiteral("encode"));
    row->set_worker(worker);
    BrowserApplication* app = BrowserApplication::instance();
    // Tested here although show_rows does it too: show_rows would delete only the row, and the
    // worker, which the row does not own, would be left behind. The row goes first because it
    // refers to the worker.
    if (!app || !app->get_window()) {
        delete row;
        delete worker;
        return;
    }
    show_rows({row});
}

// ------------------------------------------------------------------ archives

void DownloadManager::download_archive(const QString& server_url, const QString& url, const QString& archive_name,
                                       bool is_dvd_format, const QString& dvd_size, bool is_download_binary,
                                       const QHash<QString, QString>& download_binary_list,
                                       const QHash<QString, QString>& download_binary_digests)
{
    Q_UNUSED(dvd_size);
    const QString prefix = QStringLiteral("[INFO] DownloadManager :: download archive :: ");
    log_message(prefix + server_url);
    log_message(prefix + mask_query(url));
    log_message(QStringLiteral("[INFO] DownloadManager :: download_archive :: DVD format   :: ") + flag(is_dvd_format));
    log_message(QStringLiteral("[INFO] DownloadManager :: download_archive :: binary       :: ")
                + flag(is_download_binary));

    ArchiveContext context;
    context.is_dvd_format = is_dvd_format;
    context.download_binary_list = download_binary_list;
    context.download_binary_digests = download_binary_digests;
    context.archive_name = archive_name;
    context.server_url = server_url;

    replace_manager();
    QNetworkReply* reply = m_manager->get(NetworkAccessManager::uncached(QNetworkRequest(QUrl(url, QUrl::TolerantMode))));
    track_user(m_manager, reply);
    // The context travels on the reply, not in a member, so two archive requests under way at once
    // each keep their own folder, server and package lists.
    reply->setProperty("archive_ctx", QVariant::fromValue(context));
    // deleteLater waits for the event loop, so json_archive_finished, although connected second,
    // can still read the reply.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::json_archive_finished);
}

// Finds in a file name the day and minute folders it belongs to. False means the name has no
// underscore and the entry is refused. True does not promise a day: text that cannot be read as a
// date or time leaves the matching output empty.
bool DownloadManager::place_of(const QString& file_name, QString* day, QString* minute)
{
    day->clear();
    minute->clear();
    if (!file_name.contains(QLatin1Char('_')))
        return false;
    QString stem = file_name;
    // Longer endings must come before the shorter ones they contain. If ".jpg" went first,
    // "_preview" would stay behind as an extra part and shift the count below; likewise ".zeaudio"
    // before ".zeaudioseek" would leave "seek" stuck to the time.
    for (const char* suffix : {"-thumb.jpg", "_preview.jpg", "_videopreview.jpg", ".jpeg", ".jpg", ".zevideo",
                               ".zeseek", ".zenfo", ".zetag", ".zesmart", ".zeaudioseek", ".zeaudio", ".zetar"})
        stem.remove(QLatin1String(suffix), Qt::CaseSensitive);
    // Empty parts are kept, because the number and position of the parts decide where the day is
    // read.
    const QStringList parts = stem.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    QString d;
    QString t;
    // With four parts the last two are used: "a_b_20240305_143059" gives day "2024-03-05" and
    // minute "143000".
    if (parts.size() == 4) {
        d = parts.at(2);
        t = parts.at(3);
    } else if (parts.size() == 3) {
        // Three parts come in two orders: "20240305_143059_a" is recognised by its first two
        // parts, and otherwise the last two are taken, as in "a_20240305_143059".
        if (valid_day(parts.at(0)) && valid_time(parts.at(1))) {
            d = parts.at(0);
            t = parts.at(1);
        } else {
            d = parts.at(1);
            t = parts.at(2);
        }
    } else if (parts.size() >= 2) {
        // Two parts, or five and more. "20240305_143059" gives day and minute; "a_20240305" gives
        // only a day, so its file goes straight into the day folder.
        if (valid_day(parts.at(0)) && valid_time(parts.at(1))) {
            d = parts.at(0);
            t = parts.at(1);
        } else {
            d = parts.at(1);
        }
    }
    // A single part (one word before a removed suffix) names no day: the
    // file lands in the root folder.
    if (!d.isEmpty())
        *day = day_of(d);
    if (!t.isEmpty())
        *minute = minute_of(t);
    return true;
}

void DownloadManager::json_archive_finished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const QString text = QString::fromUtf8(reply->readAll());
    // Body and context are copied out of the reply, which is already marked for deletion.
    const ArchiveContext context = reply->property("archive_ctx").value<ArchiveContext>();

    JSONparser parser(nullptr);
    QJsonParseError parse_error;
    const QJsonObject object = parser.get_json_object(text, &parse_error);
    if (object.isEmpty()) {
        // A failed request has no text to parse: its own error says more.
        const QString why = text.isEmpty() && reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                                       : parse_error.errorString();
        log_message(QStringLiteral("[ERROR] DownloadManager :: archive reply :: failed to parse json data ") + why);
        Prompt::ask(nullptr, QMessageBox::Warning, QString(), QStringLiteral("Erreur"), {QStringLiteral("Ok")}, 0,
                    QStringLiteral("Echec de récupération des données : ") + why);
        return;
    }

    const QString nb_files = parser.get_download_nbfiles(object);
    const QString datasize = parser.get_download_datasize(object);
    log_message(kArchive + QStringLiteral("nb_files ") + nb_files);
    log_message(kArchive + QStringLiteral("datasize ") + datasize);

    const QList<DownloadFileRecord> files = parser.parse_download_files(object);
    quint64 sum = 0;
    for (const DownloadFileRecord& f : files) {
        if (!f.file_size().isEmpty())
            sum += f.file_size().toULongLong();
    }
    qint64 total = qint64(sum);
    // The announced total serves only when the sizes of the files add up to nothing. The sum is
    // taken from the file list even when tar files are what gets downloaded.
    if (total < 1 && !datasize.isEmpty())
        total = datasize.toInt();
    log_message(kArchive + QStringLiteral("full_data_size_ko ") + QString::number(total) + QStringLiteral("Ko"));
    if (total < 1)
        log_message(QStringLiteral("[WARN] DownloadManager :: archive reply :: total size not set, cannot split in "
                                   "DVD size"));

    const QList<DownloadFileRecord> tar_files = parser.parse_download_tar_files(object);
    const QList<DownloadFileRecord>& list = tar_files.isEmpty() ? files : tar_files;
    log_message(kArchive + QStringLiteral("zedownload_file_list count ") + QString::number(list.size()));
    log_message(kArchive + QStringLiteral("Creating display for each download"));
    // One plain file gets a row of its own; two files, or a single tar file, are grouped in one
    // row. Packages are not counted, so one file with one package still gives separate rows.
    const bool multi = list.size() > 1 || !tar_files.isEmpty();

    QList<DownloadFileRecord> records;
    QList<Presentation_Interface*> rows;
    // Only one of the two lists is filled: records when multi is true, rows otherwise. An entry
    // that is refused is left out and the others go on.
    for (const DownloadFileRecord& entry : list)
        place_entry(entry, context, multi, &records, &rows);
    for (auto it = context.download_binary_list.cbegin(); it != context.download_binary_list.cend(); ++it)
        place_package(it.key(), it.value(), context, multi, &records, &rows);

    if (multi) {
        log_message(kArchive + QStringLiteral("mass files download show details"));
        auto* row = new DownloadMultiItems_Presentation(records, context.archive_name);
        row->setType(QStringLiteral("multi"));
        if (total > 0)
            row->set_total_size(total);
        BrowserApplication* app = BrowserApplication::instance();
        if (MainWindow* window = app ? app->get_window() : nullptr)
            window->display_download_details(row);
        else
            delete row;
    } else {
        log_message(kArchive + QStringLiteral("show download detail"));
        show_rows(rows);
    }
}

// Checks one entry of the server's list, makes its folders and adds a record or a row. For
// "a_20240305_143059.jpg" the file goes to 2024-03-05/143000 under the root. False means nothing
// was created or added.
bool DownloadManager::place_entry(const DownloadFileRecord& entry, const ArchiveContext& context, bool multi,
                                  QList<DownloadFileRecord>* records, QList<Presentation_Interface*>* rows)
{
    const QString name = entry.file_name();
    QString day;
    QString minute;
    if (!place_of(name, &day, &minute))
        return false;
    const QString root = context.archive_name;
    const QString day_folder = root + QLatin1Char('/') + day;
    const QString folder = minute.isEmpty() ? day_folder : day_folder + QLatin1Char('/') + minute;
    const QString target = folder + QLatin1Char('/') + name;
    const QString address = context.server_url + entry.file_url();
    // The list names files of its own server, inside the chosen folder only.
    if (!lies_under(root, target)) {
        log_message(QStringLiteral("[ERROR] DownloadManager :: archive reply :: file outside the folder :: ") + name);
        return false;
    }
    if (!on_server(context.server_url, address)) {
        log_message(QStringLiteral("[ERROR] DownloadManager :: archive reply :: address outside the server :: ")
                    + log_url(address));
        return false;
    }
    // Folders are made only after both checks, so a refused entry leaves none behind.
    make_folder(day_folder);
    if (!minute.isEmpty())
        make_folder(folder);

    DownloadFileRecord record;
    record.set_file_name(name);
    record.set_file_size(entry.file_size());
    record.set_file_url(address);
    record.set_file_path(target);
    record.set_file_sha(entry.file_sha());
    record.set_archive_path(root);
    record.set_date(day);
    if (!minute.isEmpty())
        record.set_time(minute);

    if (multi) {
        if (target.contains(QLatin1String(".zetar"))) {
            // "a.zetar" becomes something like "a_3f9c.zetar", with the first four digits of a new
            // UUID. Only the path on the disk changes; the record keeps the server's file name.
            const QFileInfo info(target);
            // Each download of an archive writes a tar file of its own.
            const QString unique = QStringLiteral("%1_%2.%3")
                                       .arg(info.completeBaseName(),
                                            QUuid::createUuid().toString(QUuid::WithoutBraces).left(4), info.suffix());
            record.set_file_path(info.absolutePath() + QLatin1Char('/') + unique);
            log_message(kArchive + QStringLiteral("zedownload file :: set register path :: ") + record.file_path());
        }
        records->append(record);
        return true;
    }
    ZeDownload_log::add_entry(name, entry.file_size(), address, target, entry.file_sha());
    // current_manager sets m_manager if it was empty, so the tracking below names the very manager
    // the row was given.
    auto* row = new DownloadItem_Presentation(current_manager(), address, false, this, target, entry.file_size());
    track_user(m_manager, row);
    row->setType(QStringLiteral("single"));
    row->set_file_record(record);
    rows->append(row);
    return true;
}

// Adds a package from the caller's own list. Its url is already complete and is used as it stands,
// where place_entry joins the server address to a path from the reply.
void DownloadManager::place_package(const QString& package, const QString& url, const ArchiveContext& context,
                                    bool multi, QList<DownloadFileRecord>* records,
                                    QList<Presentation_Interface*>* rows)
{
    const QString name = JSONparser::file_name_of(package);
    const QString root = context.archive_name;
    // The root must already exist as a folder; it is not created here.
    if (!QFileInfo(root).isDir() || url.isEmpty() || name.isEmpty()) {
        log_message(QStringLiteral("[ERROR] DownloadManager :: archive reply :: binary url or filename empty"));
        return;
    }
    log_message(kArchive + QStringLiteral("directory for binary download : ") + QDir(root).path());
    log_message(kArchive + QStringLiteral("binary url : ") + DownloadBinary::maskToken(url));
    // A build goes to the disk only with the digest its source gave.
    const QString digest = context.download_binary_digests.value(package).trimmed();
    if (digest.isEmpty()) {
        log_message(QStringLiteral("[ERROR] DownloadManager :: archive reply :: binary without digest, not "
                                   "downloaded :: ")
                    + name);
        return;
    }
    const QString target = QDir(root).path() + QLatin1Char('/') + name;
    DownloadFileRecord record;
    record.set_file_name(name);
    record.set_file_size(QStringLiteral("100"));
    record.set_file_url(url);
    record.set_file_path(target);
    record.set_archive_path(root);
    record.set_file_sha(digest);
    // In a grouped download only the record is handed on; the log entry and the row below are for
    // separate rows.
    if (multi) {
        records->append(record);
        return;
    }
    ZeDownload_log::add_entry(name, QStringLiteral("100"), url, target, digest);
    auto* row = new DownloadItem_Presentation(current_manager(), url, false, this, target, QStringLiteral("100"));
    track_user(m_manager, row);
    row->setType(QStringLiteral("single"));
    // Its digest only: no day, so no journal.
    row->set_file_record(record);
    rows->append(row);
}
