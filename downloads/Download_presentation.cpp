/*
 * Runs a page with three tables of row widgets: downloads in progress, successes and failures,
 * each a list of pointers read by a small list model. A row enters through add_item, whose last
 * signal leads into update(); that slot looks up the row that sent it and, once the row has ended,
 * removes it and puts a fresh copy in the success or error table. A retry takes the opposite path
 * through updateFromError, which builds a new row and hands it back to add_item. The page and the
 * models share the lists, so a change to one belongs between the model's begin and end calls.
 * Removed rows are deleted with deleteLater, since the row is often the sender of the signal being
 * handled. Once closing is set, no waiting row is started.
 */
#include "downloads/Download_presentation.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/DownloadPresentationModel.h"
#include "downloads/EditTableView.h"
#include "downloads/Presentation_Interface.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/ZeDownload_log.h"
#include "export/ZeDownload_encode_data.h"

#include <QCloseEvent>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <chrono>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_downloads_resources()
{
    Q_INIT_RESOURCE(downloads);
}

namespace {
// These names are the keys that list_of, model_of and view_of map to a list, a model and a table.
// removeRows compares against the same words written out as literals, so a change here has to be
// made there too.
const QString kDownload = QStringLiteral("download");
const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] Download Presentation :: ") + text);
}

// The steady clock never goes back when the system time is changed, so differences are reliable; a
// single value has no meaning as a date.
qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The kind of a row is read from its type string, so a row must have had setType called before
// update() sees it. A type containing neither "multi" nor "encode" is handled as a single-file
// row.
bool is_multi(const Presentation_Interface* row)
{
    return row->getType().contains(QLatin1String("multi"));
}

bool is_encode(const Presentation_Interface* row)
{
    return row->getType().contains(QLatin1String("encode"));
}

// The export worker of a row leaving the page for good: asked to stop, and
// deleted once its thread has ended (at once when it already has).
void release_worker(DownloadEncodeItem_Presentation* row)
{
    ZeDownload_encode_data* worker = row->worker();
    if (!worker)
        return;
    // Detached first, so that the row, which may live a little longer, no longer refers to a
    // worker about to be deleted.
    row->set_worker(nullptr);
    worker->set_stop();
    // Connected before the state is tested: a thread that ends between the two lines is still
    // caught, by the signal or by the test. Asking for deletion twice is harmless, as Qt drops the
    // second request with the object.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // A thread that was never started will not emit finished, so it has to be deleted from here as
    // well.
    if (worker->isFinished() || !worker->isRunning())
        worker->deleteLater();
}
} // namespace

Download_presentation::Download_presentation(QWidget* parent) : QWidget(parent)
{
    // The initialiser of a function-local static runs once per process, however many pages are
    // built, and here it runs before setupUi and the pixmap below can look up a resource path.
    static const bool registered = [] {
        init_downloads_resources();
        return true;
    }();
    Q_UNUSED(registered);
    setupUi(this);
    // Each model gets the name by which it asks the page for its list; it holds no rows of its
    // own.
    download_model = new DownloadPresentationModel(this, kDownload);
    success_model = new DownloadPresentationModel(this, kSuccess);
    error_model = new DownloadPresentationModel(this, kError);
    // The models have no parent: the page deletes them.
    for (EditTableView* view : {downloadsView, finished_downloadsView, failure_downloadsView}) {
        view->setShowGrid(true);
        view->verticalHeader()->hide();
        view->horizontalHeader()->hide();
        view->horizontalHeader()->setStretchLastSection(true);
        view->setAlternatingRowColors(false);
        view->setStyleSheet(QStringLiteral("EditTableView::item {border: 0px;border-bottom: 1px solid gray;}"));
    }
    downloadsView->setModel(download_model);
    finished_downloadsView->setModel(success_model);
    failure_downloadsView->setModel(error_model);
    label_14->setPixmap(QPixmap(QStringLiteral(":/imgs/download.png"))
                            .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

Download_presentation::~Download_presentation()
{
    // The rows go with their tables; the export workers belong to no row.
    for (QList<Presentation_Interface*>* list : {&download_list, &success_list, &error_list}) {
        for (Presentation_Interface* row : std::as_const(*list)) {
            if (auto* encode = qobject_cast<DownloadEncodeItem_Presentation*>(row))
                release_worker(encode);
        }
    }
    // The views are still alive here, as child widgets go only in the base class destructor.
    // Detaching them first keeps them from using a model that has been deleted.
    for (EditTableView* view : {downloadsView, finished_downloadsView, failure_downloadsView})
        view->setModel(nullptr);
    delete download_model;
    delete success_model;
    delete error_model;
}

// Returns the list itself, not a copy, so callers can change it. An unknown name falls through to
// the download list, and model_of and view_of fall back the same way, so the three stay matched.
QList<Presentation_Interface*>& Download_presentation::list_of(const QString& name)
{
    if (name == kSuccess)
        return success_list;
    if (name == kError)
        return error_list;
    return download_list;
}

DownloadPresentationModel* Download_presentation::model_of(const QString& name) const
{
    if (name == kSuccess)
        return success_model;
    if (name == kError)
        return error_model;
    return download_model;
}

EditTableView* Download_presentation::view_of(const QString& name) const
{
    if (name == kSuccess)
        return finished_downloadsView;
    if (name == kError)
        return failure_downloadsView;
    return downloadsView;
}

// Adds a row at the end of a table without connecting its signals; a caller that needs
// statusChanged or the retry signal connects them itself.
void Download_presentation::append_to(const QString& name, Presentation_Interface* row)
{
    QList<Presentation_Interface*>& list = list_of(name);
    DownloadPresentationModel* model = model_of(name);
    EditTableView* view = view_of(name);
    // Taken before the append, so it is the index of the new row: with three rows present, n is 3
    // and rows 3 to 3 are announced.
    const int n = int(list.size());
    model->beginInsertRows(QModelIndex(), n, n);
    list.append(row);
    model->endInsertRows();
    // Has to follow the append: the model gives a valid index only for rows below rowCount. The
    // view takes ownership of the widget.
    view->setIndexWidget(model->index(n, 0), row);
    view->setRowHeight(n, 100);
}

// Removes a row from its table and schedules its deletion; an index outside the list is ignored.
// Because the row lives until control returns to the event loop, update() can go on reading its
// files, name and worker after this call.
void Download_presentation::take_from(const QString& name, int index)
{
    QList<Presentation_Interface*>& list = list_of(name);
    if (index < 0 || index >= list.size())
        return;
    DownloadPresentationModel* model = model_of(name);
    model->beginRemoveRows(QModelIndex(), index, index);
    Presentation_Interface* row = list.takeAt(index);
    row->deleteLater();
    model->endRemoveRows();
}

// ------------------------------------------------------------------ adding and starting

void Download_presentation::add_item(Presentation_Interface* row)
{
    info(QStringLiteral("add item"));
    // Connected before the signal emitted at the end of this method, which is what brings the new
    // row to update() and lets it start there.
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
    const int n = int(download_list.size());
    download_model->beginInsertRows(QModelIndex(), n, n);
    download_list.append(row);
    download_model->endInsertRows();
    if (n == 0)
        show();
    downloadsView->setIndexWidget(download_model->index(n, 0), row);
    row->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48, QIcon::Normal, QIcon::Off));
    downloadsView->setRowHeight(n, 100);
    row->fileNameLabel->setStyleSheet(Presentation_Interface::label_style());
    row->downloadInfoLabel->setStyleSheet(Presentation_Interface::label_style());
    // Set before the signal below, so that a row started by it can replace the waiting text.
    row->downloadInfoLabel->setText(tr("En attente..."));
    row->downloadInfoLabel->setVisible(true);
    row->progressBar->setStyleSheet(Presentation_Interface::progress_bar_style());
    // Calls update() at once, as both objects live in the same thread. The new row is not an ended
    // one, so the effect is to start a waiting row if fewer than two are running, and to refresh
    // the counts.
    emit row->statusChanged();
    downloadsView->repaint();
}

// Starts the first row, in list order, that is neither started nor finished, and returns its
// index, or -1 when none waits or the page is closing. It does not check the limit of two;
// update() calls it just after a successful row has left the list.
int Download_presentation::start_first_waiting()
{
    if (closing)
        return -1;
    for (int i = 0; i < download_list.size(); ++i) {
        Presentation_Interface* row = download_list.at(i);
        if (!row->isFinished() && !row->isStarted()) {
            row->start_downloading_item();
            return i;
        }
    }
    return -1;
}

// Counts rows by their enabled stop button, the same test the closing methods use to choose what
// to stop. This is not the running count, which goes by the state of the row.
int Download_presentation::active_download_count() const
{
    int n = 0;
    for (const Presentation_Interface* row : download_list)
        n += row->stopButton->isEnabled() ? 1 : 0;
    return n;
}

// Paused rows are left out, so a pause frees a place: with two rows started and one of them paused
// this gives 1, and update() may start another.
int Download_presentation::running_download_count() const
{
    int n = 0;
    for (const Presentation_Interface* row : download_list)
        n += (row->isStarted() && !row->isFinished() && !row->isPaused()) ? 1 : 0;
    return n;
}

void Download_presentation::set_display_geometry(const QRect& geometry)
{
    setGeometry(geometry);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// ------------------------------------------------------------------ a row changed

void Download_presentation::update()
{
    if (download_list.isEmpty()) {
        info(QStringLiteral("no download to update"));
        return;
    }
    // The changed row is known only through sender(), so the handling of an ended row works only
    // when this runs as a slot. A plain call still reaches the start of a waiting row and the
    // counts below.
    auto* row = qobject_cast<Presentation_Interface*>(sender());
    // Gives -1 for a row that is not in the download list, such as a failed copy in the error
    // table or a row already taken out. A late signal from such a row therefore cannot move it a
    // second time.
    const int i = row ? int(download_list.indexOf(row)) : -1;
    if (i >= 0) {
        if (is_multi(row)) {
            auto* multi = qobject_cast<DownloadMultiItems_Presentation*>(row);
            const QString m = QStringLiteral("multi type :: update :: ");
            bool removed = false;
            // This test and the error test below are separate, not alternatives: one row can leave
            // both a success copy and an error copy. If it reports success with four files done
            // and one failed, the success table gets the four and the error table the one.
            if (multi && !multi->isStarted() && multi->isSuccessful() && !multi->downloaded_files().isEmpty()) {
                info(m + QStringLiteral("downloadedSuccessfully"));
                auto* done = new DownloadMultiItems_Presentation(multi->remaining_files(), multi->downloaded_files(),
                                                                 multi->directory());
                done->setType(QStringLiteral("multi"));
                take_from(kDownload, i);
                removed = true;
                append_to(kSuccess, done);
                info(m + QStringLiteral("STOPPED FILE        ") + multi->get_filename());
                info(m + QStringLiteral("START NEW DOWNLOAD  "));
                const int started = start_first_waiting();
                if (started >= 0)
                    info(m + QStringLiteral("START NEW DOWNLOAD ") + QString::number(started));
                info(m + QStringLiteral("update views "));
                downloadsView->repaint();
                finished_downloadsView->repaint();
                info(m + QStringLiteral("downloadedSuccessfully done"));
                // Nanoseconds are turned into seconds with six significant digits: 2500000000 is
                // logged as 2.5.
                info(m + QStringLiteral("files downloaded in ")
                     + QString::number(double(steady_ns() - global_start_time) / 1e9, 'g', 6) + QStringLiteral(" s"));
            }
            if (multi && !multi->isStarted() && (multi->hasError() || !multi->failed_files().isEmpty())) {
                info(m + QStringLiteral("error detected"));
                // The failed files become the remaining files of the copy, with none done. A later
                // retry copies remaining_files(), so it fetches just these and not the files that
                // had succeeded.
                auto* failed = new DownloadMultiItems_Presentation(multi->failed_files(), QList<DownloadFileRecord>(),
                                                                   multi->directory());
                // append_to makes no connections, and without these two the retry of the failed
                // row would never reach the page.
                connect(failed, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
                connect(failed, &DownloadMultiItems_Presentation::tryAgainFromError, this,
                        &Download_presentation::updateFromError);
                failed->setType(QStringLiteral("multi"));
                failed->set_error_state(true);
                // A failed file says why in place of the folder.
                if (!multi->failure_cause().isEmpty())
                    failed->downloadInfoLabel->setText(multi->failure_cause());
                // After the success branch has taken the row out, i points at the row that
                // followed it, so taking it again would remove an unrelated download.
                if (!removed)
                    take_from(kDownload, i);
                append_to(kError, failed);
                downloadsView->repaint();
                failure_downloadsView->repaint();
            }
            // i is still the index of this row here: both branches that take it out need a row
            // that is not started, and this one needs a started row.
            if (multi && multi->isStarted() && downloadsView->rowHeight(i) < 100) {
                downloadsView->setRowHeight(i, 100);
                downloadsView->repaint();
            }
        } else if (is_encode(row)) {
            auto* encode = qobject_cast<DownloadEncodeItem_Presentation*>(row);
            const QString e = QStringLiteral("encode type :: ");
            if (encode && encode->isSuccessful()) {
                const QString path = encode->get_filename();
                // Written here for encode and single-file rows only; a multi-file row keeps the
                // register in step itself.
                ZeDownload_log::set_downloading(path, 0);
                info(e + QStringLiteral("item downloaded Successfully"));
                auto* done = new DownloadEncodeItem_Presentation(this, path);
                take_from(kDownload, i);
                append_to(kSuccess, done);
                info(e + QStringLiteral("STOPPED FILE        ") + path);
                // The success copy needs no worker, so it is let go here. The old row can still be
                // read although it has been taken out, as its deletion is deferred.
                release_worker(encode);
                info(e + QStringLiteral("START NEW DOWNLOAD  "));
                const int started = start_first_waiting();
                if (started >= 0)
                    info(e + QStringLiteral("START NEW DOWNLOAD ") + QString::number(started));
                downloadsView->repaint();
                finished_downloadsView->repaint();
            } else if (encode && encode->hasError()) {
                const QString path = encode->get_filename();
                ZeDownload_log::set_downloading(path, 0);
                info(e + QStringLiteral("item in error"));
                const QString text = encode->downloadInfoLabel->text();
                auto* failed = new DownloadEncodeItem_Presentation(this, path);
                connect(failed, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
                connect(failed, &DownloadEncodeItem_Presentation::tryAgainFromError, this,
                        &Download_presentation::updateFromError);
                failed->setType(QStringLiteral("encode"));
                failed->set_error_state(true);
                // The worker moves to the failed copy and the old row lets go of it, so one row at
                // a time holds it. It then stays available for a retry, or is released when the
                // failed row is removed.
                failed->set_worker(encode->worker());
                encode->set_worker(nullptr);
                take_from(kDownload, i);
                info(e + text);
                failed->downloadInfoLabel->setText(text);
                append_to(kError, failed);
                downloadsView->repaint();
                failure_downloadsView->repaint();
            }
        } else if (row->isSuccessful()) {
            const QString path = row->get_filename();
            ZeDownload_log::set_downloading(path, 0);
            info(QStringLiteral("item downloaded Successfully"));
            auto* done = new DownloadItem_Presentation(this, path);
            // The copy keeps the end text, "non vérifié" included.
            if (qobject_cast<DownloadItem_Presentation*>(row))
                done->downloadInfoLabel->setText(row->downloadInfoLabel->text());
            take_from(kDownload, i);
            append_to(kSuccess, done);
            log_message(QStringLiteral("[INFO] Download Presentation ::STOPPED FILE        ") + path);
            log_message(QStringLiteral("[INFO] Download Presentation ::START NEW DOWNLOAD  "));
            const int started = start_first_waiting();
            if (started >= 0)
                log_message(QStringLiteral("[INFO] Download Presentation ::START NEW DOWNLOAD ") + QString::number(started));
            downloadsView->repaint();
            finished_downloadsView->repaint();
        } else if (row->hasError()) {
            const QString path = row->get_filename();
            ZeDownload_log::set_downloading(path, 0);
            info(QStringLiteral("item in error"));
            // Read from the old row because the copy is built from the path alone and would
            // otherwise not show the cause.
            const QString text = row->downloadInfoLabel->text();
            auto* failed = new DownloadItem_Presentation(this, path);
            take_from(kDownload, i);
            info(QStringLiteral("downloadInfoLabel txt ") + text);
            failed->downloadInfoLabel->setText(text);
            // The copy comes from the same constructor as a successful one, so its open buttons
            // are disabled and hidden by hand.
            failed->openButton->setEnabled(false);
            failed->openButton->hide();
            failed->openRepButton->setEnabled(false);
            failed->openRepButton->hide();
            append_to(kError, failed);
            downloadsView->repaint();
            failure_downloadsView->repaint();
        }
    }

    // Runs after every kind of change, also for a sender that is not in the list, and keeps
    // downloads going after a failure, where no branch above starts the next one. Paused rows do
    // not count towards the two.
    if (!closing && running_download_count() < 2) {
        for (int k = 0; k < download_list.size(); ++k) {
            Presentation_Interface* waiting = download_list.at(k);
            if (!waiting->isFinished() && !waiting->isStarted()) {
                info(QStringLiteral("global start new download ") + QString::number(k));
                global_start_time = steady_ns();
                waiting->start_downloading_item();
                // One start per pass: a further place is filled at a later status change. Leaving
                // at once also means the loop does not walk on through a list that the start may
                // have changed.
                break;
            }
        }
    }
    update_counts();
}

void Download_presentation::update_counts()
{
    label_current_download->setText(tr("En cours (%1)").arg(download_list.size()));
    tabWidget->setTabText(0, tr("Réussis (%1)").arg(success_list.size()));
    tabWidget->setTabText(1, tr("Échoués (%1)").arg(error_list.size()));
    // An invalid QColor gives the tab its normal text colour back once the error list is empty.
    tabWidget->tabBar()->setTabTextColor(1, error_list.isEmpty() ? QColor() : QColor(Qt::red));
}

// Slot for the retry signal of a failed row. It builds a new row from the files or path of the
// failed one, removes the failed one and queues the new one at the end of the download table.
void Download_presentation::updateFromError(const QString& type)
{
    info(QStringLiteral("updateFromError"));
    if (error_list.isEmpty()) {
        info(QStringLiteral("no download error to update"));
        return;
    }
    auto* row = qobject_cast<Presentation_Interface*>(sender());
    const int j = row ? int(error_list.indexOf(row)) : -1;
    // Covers a repeated signal from a row that has already been taken out, and a call without a
    // sender.
    if (j < 0)
        return;
    info(QStringLiteral("updateFromError :: row ") + QString::number(j));
    info(QStringLiteral("updateFromError :: error type ") + type);
    if (type.contains(QLatin1String("multi"))) {
        auto* failed = qobject_cast<DownloadMultiItems_Presentation*>(row);
        if (!failed)
            return;
        auto* again = new DownloadMultiItems_Presentation(failed->remaining_files(), failed->downloaded_files(),
                                                          failed->directory());
        again->setType(QStringLiteral("multi"));
        // The state is cleared before add_item, because the signal emitted there may start the row
        // straight away.
        again->reset();
        take_from(kError, j);
        failure_downloadsView->repaint();
        add_item(again);
    } else if (type.contains(QLatin1String("encode"))) {
        auto* failed = qobject_cast<DownloadEncodeItem_Presentation*>(row);
        if (!failed)
            return;
        auto* again = new DownloadEncodeItem_Presentation(this, failed->get_filename());
        again->setType(QStringLiteral("encode"));
        again->reset_state();
        // Handed over before take_from, so the new row goes on with the same worker and the row
        // being deleted no longer holds it.
        again->set_worker(failed->worker());
        failed->set_worker(nullptr);
        take_from(kError, j);
        failure_downloadsView->repaint();
        add_item(again);
    } else {
        log_message(QStringLiteral("[ERROR] Download Presentation :: update From Error :: unknown type"));
    }
}

// ------------------------------------------------------------------ closing

bool Download_presentation::confirm_cancel_active_downloads(QWidget* parent)
{
    // Buttons and roles are matched by position, and the answer is the index of the button: 0 for
    // "Non", 1 for "Oui". Both the default and the escape button are 0, so only an explicit "Oui"
    // returns true.
    PromptQuestion q;
    q.parent = parent;
    q.icon = QMessageBox::Question;
    q.text = tr("Téléchargements actifs");
    q.informative_text = tr("Souhaitez-vous annuler les téléchargements actifs ?");
    q.buttons = {tr("Non"), tr("Oui")};
    q.roles = {QMessageBox::NoRole, QMessageBox::YesRole};
    q.default_button = 0;
    q.escape_button = 0;
    return Prompt::message(q) == 1;
}

void Download_presentation::closeEvent(QCloseEvent* event)
{
    info(QStringLiteral("closeEvent"));
    // The rows stopped here must not make room for the waiting ones.
    closing = true;
    // A copy: stopping a row may move it out of the list.
    const QList<Presentation_Interface*> rows = download_list;
    for (Presentation_Interface* row : rows) {
        // A row stopped earlier in the loop may have led update() to take others out, so
        // membership is checked again. Comparing pointers is enough, since removed rows are
        // deleted only later.
        if (download_list.contains(row) && row->stopButton->isEnabled())
            row->stop();
    }
    QWidget::closeEvent(event);
}

void Download_presentation::stop_for_exit()
{
    info(QStringLiteral("stop for exit"));
    // Set before the first row is held, as in closeEvent: otherwise each stop or pause would free
    // a place and update() would start a waiting row during the exit.
    closing = true;
    const QList<Presentation_Interface*> rows = download_list;
    for (Presentation_Interface* row : rows) {
        if (!download_list.contains(row) || !row->stopButton->isEnabled())
            continue;
        // A multi-file row's stop takes its files out of the register; its
        // pause keeps them for the next start.
        if (auto* multi = qobject_cast<DownloadMultiItems_Presentation*>(row))
            multi->pause();
        else
            row->stop();
    }
}

// Collects the files of the rows in all three tables. A multi-file row gives its remaining, done
// and failed records; a single-file row gives a record holding only its path, or nothing when the
// path is empty. Encode rows match neither test and add nothing.
QList<DownloadFileRecord> Download_presentation::register_entries() const
{
    QList<DownloadFileRecord> records;
    auto add_path = [&records](const QString& path) {
        if (path.isEmpty())
            return;
        DownloadFileRecord r;
        r.set_file_path(path);
        records.append(r);
    };
    for (const QList<Presentation_Interface*>* list : {&download_list, &success_list, &error_list}) {
        for (const Presentation_Interface* row : *list) {
            if (const auto* multi = qobject_cast<const DownloadMultiItems_Presentation*>(row)) {
                for (const QList<DownloadFileRecord>& files :
                     {multi->remaining_files(), multi->downloaded_files(), multi->failed_files()})
                    records.append(files);
            } else if (qobject_cast<const DownloadItem_Presentation*>(row)) {
                add_path(row->get_filename());
            }
        }
    }
    return records;
}

// Deletes the register entries of the listed files; the rows themselves stay in their tables.
void Download_presentation::forget_register_entries()
{
    info(QStringLiteral("forget register entries"));
    ZeDownload_log::delete_entries(register_entries());
}

// ------------------------------------------------------------------ model

DownloadPresentationModel::DownloadPresentationModel(Download_presentation* presentation_, const QString& list_name_,
                                                     QObject* parent)
    : QAbstractListModel(parent), presentation(presentation_), list_name(list_name_)
{
}

// The count is read from the page's list on each call, which is why the list may change only
// between the begin and end calls. A valid parent gives 0, as Qt expects of a flat list.
int DownloadPresentationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(presentation->list_of(list_name).size());
}

QVariant DownloadPresentationModel::data(const QModelIndex& index, int role) const
{
    const QList<Presentation_Interface*>& list = presentation->list_of(list_name);
    // Only the tool tip comes from the model: what a row shows is drawn by its index widget. The
    // range test covers an index that has outlived its row.
    if (role != Qt::ToolTipRole || !index.isValid() || index.row() < 0 || index.row() >= list.size())
        return QVariant();
    log_message(QStringLiteral("[INFO] DownloadPresentationModel::Data -- ToolTipRole"));
    const Presentation_Interface* row = list.at(index.row());
    // Other rows show their info label as a tip, so the full text of a waiting state or an error
    // can be read there.
    if (row->isSuccessful())
        return QVariant();
    return row->downloadInfoLabel->text();
}

bool DownloadPresentationModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid())
        return false;
    QList<Presentation_Interface*>& list = presentation->list_of(list_name);
    // Goes from last to first so that a removal does not shift the indexes still to come: row 1
    // with count 3 visits 3, 2, 1. Indexes outside the list are skipped.
    for (int i = row + count - 1; i >= row; --i) {
        if (list_name == QLatin1String("download"))
            log_message(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- download + ")
                        + QString::number(list.size()));
        else if (list_name == QLatin1String("success"))
            log_message(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- success"));
        if (i < 0 || i >= list.size())
            continue;
        Presentation_Interface* r = list.at(i);
        if (!r->isSuccessful() && !r->tryAgainButton->isEnabled())
            continue;
        // The row leaves for good without a copy to take over its worker, so the worker is stopped
        // here and deletes itself once its thread has ended.
        if (auto* encode = qobject_cast<DownloadEncodeItem_Presentation*>(r))
            release_worker(encode);
        // Each row is announced on its own, since rows that are kept can split the requested range
        // into pieces.
        beginRemoveRows(parent, i, i);
        list.removeAt(i);
        r->deleteLater();
        endRemoveRows();
    }
    // True means the request was handled, not that rows went: it is returned even when every row
    // was kept.
    return true;
}
