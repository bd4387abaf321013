/*
 * Runs the input side of the transfer page and the lifetimes of its worker threads. A path from a
 * double click in the file tree or from a dropped address reaches insert_into_transmit_list, which
 * adds a row for a file, or scans a folder and lets a dialog choose what to add. file_widgets
 * holds the rows and file_infos the single files among them, so removals must keep both in step.
 * Workers given to watch() are deleted once they have ended and been let go; close_all only asks
 * them to stop, while the destructor also waits. The folder listings pass a recording only if its
 * seek twin exists.
 */
#include "transcode/Ze_Transcode_presentation.h"

#include "app/ExternalServer.h"
#include "app/ExternalServerList.h"
#include "app/Log.h"
#include "transcode/TransmissionKey.h"
#include "transcode/ZeDialog_date.h"
#include "transcode/ZeFile_dialog.h"
#include "transcode/ZeFile_presentation_widget.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transmitter.h"
#include "transcode/Ze_drop_enable.h"
#include "transcode/Ze_transcode_presentation_model.h"
#include "transcode/Ze_transcode_presentation_treeproxy_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProgressBar>
#include <QTime>
#include <QTimeEdit>
#include <QUrl>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_transcode_qrc()
{
    // A resource linked in from a static library may not register itself, so it is done by hand
    // here. The argument has to match the base name of the .qrc file.
    Q_INIT_RESOURCE(transcode);
}

namespace {
// How long the page's end waits for its workers to stop, all together.
constexpr int kThreadEndWaitMs = 10000;

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeTranscode display :: ") + text);
}

QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Strict in both form and calendar: "2024-02-29" passes, "2023-02-29" and "2024-2-9" do not.
bool is_date_name(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Six digits that make a real time of day: "235959" passes, "240000" does not.
bool is_time_name(const QString& name)
{
    return QTime::fromString(name, QStringLiteral("HHmmss")).isValid();
}

// Adds the slash only when it is lacking, so the root "/" and "home" give "/home" and not
// "//home".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The seek twin of a recording file: "zevideo" replaced by "zeseek" in its name.
QString seek_twin(const QFileInfo& file)
{
    // "cam.zevideo" gives "cam.zeseek". A name without "zevideo", such as "clip.mp4", comes back
    // unchanged, so an existing video or picture is its own twin and passes the existence tests of
    // the folder listings.
    QString name = file.fileName();
    name.replace(QLatin1String("zevideo"), QLatin1String("zeseek"));
    return joined(file.absolutePath(), name);
}

// QFileInfo's own equality takes every two missing files for one.
qsizetype index_of_file(const QList<QFileInfo>& list, const QFileInfo& info)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QFileInfo& other = list.at(i);
        if (other.absoluteFilePath() == info.absoluteFilePath())
            return i;
        // Finds the same file under another spelling or through a link. The canonical path of a
        // missing file is empty, so the empty case must not count as a match, or two different
        // missing files would be taken for one.
        const QString canonical = other.canonicalFilePath();
        if (!canonical.isEmpty() && canonical == info.canonicalFilePath())
            return i;
    }
    return -1;
}

// Override cursor for the length of a scope.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. Pairing
    // them in a scope keeps that true on the early returns of insert_into_transmit_list.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

// The order of the first calls matters: setupUi makes the widgets that init_treeview configures
// and connects, and init_treeview fills the file filters. check_app_log runs before the servers
// are loaded, so code reached from it finds external_servers still empty.
Ze_Transcode_presentation::Ze_Transcode_presentation(QWidget* parent) : QWidget(parent)
{
    init_transcode_qrc();
    ui.setupUi(this);
    init_treeview();
    check_app_log();

    for (QScrollArea* area : {ui.ui_scrollArea_transcode, ui.ui_scrollArea_transmit, ui.ui_scrollArea_send_filelist}) {
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setWidgetResizable(true);
    }
    // setWidget hands the contents widget to its scroll area, which owns it from then on.
    ui.ui_scrollArea_transcode->setWidget(ui.ui_scrollAreaWidgetContents_transcode);
    ui.ui_scrollArea_transmit->setWidget(ui.ui_scrollAreaWidgetContents_transmit);
    ui.ui_scrollArea_send_filelist->setWidget(ui.ui_scrollAreaWidgetContents_send_filelist);

    connect(ui.ui_clear_list_button, &QPushButton::clicked, this, &Ze_Transcode_presentation::clear_zefile_presentation);
    ui.layout_send_filelist->setSpacing(0);
    ui.layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui.ui_scrollAreaWidgetContents_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui.ui_scrollArea_send_filelist->setContentsMargins(0, 0, 0, 0);

    setObjectName(QStringLiteral("Ze_Transcode_presentation"));
    transmit_paused = false;

    server_list = std::make_unique<ExternalServerList>();
    const QList<ExternalServer*> servers = server_list->get_servers();
    // With configured servers the box offers only their names, and the port field is hidden
    // because the port comes from the chosen server. With none, external_servers stays empty,
    // which is how read_transmission_fields knows to take the address from the typed text.
    if (!servers.isEmpty()) {
        external_servers = servers;
        log_line(QStringLiteral("externalserver_list not empty"));
        for (ExternalServer* server : servers) {
            log_line(QStringLiteral("server     ") + server->get_name());
            log_line(QStringLiteral("address    ") + server->get_address());
            log_line(QStringLiteral("port       ") + server->get_port());
            ui.ui_comboBox_serveurs->addItem(server->get_name());
        }
        ui.ui_comboBox_serveurs->setEditable(false);
        ui.txt_port->hide();
        ui.label_7->hide();
    }

    ui.ui_comboBox_profils_video->clear();
    ui.ui_comboBox_profils_video->addItems({QStringLiteral("Qualité originale"), QStringLiteral("HIGH (1920x1080)"),
                                            QStringLiteral("MEDIUM (1280x960)"), QStringLiteral("LOW (640x480)")});
    ui.ui_comboBox_profils_video->setCurrentIndex(0);
    ui.ui_comboBox_profils_image->clear();
    ui.ui_comboBox_profils_image->addItems({QStringLiteral("Qualité originale"), QStringLiteral("MEDIUM (1280x960)")});
    ui.ui_comboBox_profils_image->setCurrentIndex(0);

    for (const Ui_Ze_Transcode_presentation::HeaderIcon& icon : ui.header_icons()) {
        const QPixmap picture(QLatin1String(icon.picture));
        icon.label->setPixmap(picture.scaled(20, 20, Qt::KeepAspectRatio, Qt::FastTransformation));
    }
}

Ze_Transcode_presentation::~Ze_Transcode_presentation()
{
    // The workers are not children of the page: stop them, give them a
    // bounded time to end, and delete those that did.
    const QList<QPointer<QThread>> workers = threads;
    // Everyone is told to stop before the first wait, so the workers wind down side by side and
    // not one after the other. A worker already deleted reads as null, and both casts then give
    // null.
    for (const QPointer<QThread>& thread : workers) {
        if (auto* transcode = qobject_cast<Ze_Transcode*>(thread.data()))
            transcode->set_stop();
        else if (auto* transmitter = qobject_cast<Ze_Transmitter*>(thread.data()))
            transmitter->stop();
    }
    // One deadline is shared by the whole loop: if the first worker takes 7 of the 10 seconds, the
    // others have 3 left between them.
    QDeadlineTimer deadline(kThreadEndWaitMs);
    for (const QPointer<QThread>& thread : workers) {
        if (!thread)
            continue;
        // quit() ends the thread's event loop, if it is running one; without it wait() could use
        // up the time on a thread that only sits in that loop.
        if (auto* transmitter = qobject_cast<Ze_Transmitter*>(thread.data()))
            transmitter->quit();
        if (!thread->wait(deadline)) {
            log_message(QStringLiteral("[WARN] ZeTranscode display :: destruct :: a worker did not end in time"));
            // The handlers set up in watch() go away with the page, so a late worker gets a
            // connection of its own that deletes it when it ends. Deleting a QThread that is still
            // running would abort the program.
            connect(thread.data(), &QThread::finished, thread.data(), &QObject::deleteLater);
            continue;
        }
        // This fires the destroyed handler from watch(), which removes entries from threads. The
        // loop therefore goes over the copy made at the top.
        delete thread.data();
    }
    // The proxy model is a member and is destroyed before the tree view, which is a child widget
    // and goes later, in the base class destructor. The view lets go of the model first.
    ui.treeView->setModel(nullptr);
}

// ------------------------------------------------------------ frame

void Ze_Transcode_presentation::set_geometry(const QRect& geometry)
{
    setGeometry(geometry);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Goes through the two lists and looks each key up in its thread table. An entry that has no
// thread gives null and is passed over. The lists and tables are left as they are.
void Ze_Transcode_presentation::close_all()
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::close"));
    for (const QString& key : transcode_list) {
        if (Ze_Transcode* thread = transcode_threads.value(key))
            thread->set_stop();
    }
    for (const QString& key : transmit_list) {
        if (Ze_Transmitter* thread = transmit_threads.value(key))
            thread->stop();
    }
}

// Gives server and port from the configured servers if there are any, otherwise from the typed
// text. It also writes to the form: the text without its scheme goes back to the box, and a port
// typed after the address goes to the port field. Whatever cannot be found stays empty, so callers
// have to check the fields.
TransmissionFields Ze_Transcode_presentation::read_transmission_fields(bool strip_scheme)
{
    TransmissionFields fields;
    if (!external_servers.isEmpty()) {
        const QString current = ui.ui_comboBox_serveurs->currentText();
        for (ExternalServer* server : external_servers) {
            // The first server with the chosen name wins. A server without a name is never
            // matched, so an empty box cannot select one.
            if (!server->get_name().isEmpty() && server->get_name() == current) {
                fields.server = server->get_address();
                fields.port = server->get_port();
                break;
            }
        }
    } else {
        QString text = ui.ui_comboBox_serveurs->currentText();
        if (strip_scheme) {
            if (text.contains(QLatin1String("https://")))
                text.remove(QLatin1String("https://"));
            if (text.contains(QLatin1String("http://")))
                text.remove(QLatin1String("http://"));
            ui.ui_comboBox_serveurs->setCurrentText(text);
        }
        // "host" takes its port from the port field. "host:8080" is split at the last colon into
        // "host" and "8080", and the port field is updated to match. "host:" gives an empty port
        // and leaves the field alone.
        if (!text.isEmpty() && !text.contains(QLatin1Char(':'))) {
            fields.server = text;
            fields.port = ui.txt_port->text();
        } else if (!text.isEmpty()) {
            const qsizetype at = text.lastIndexOf(QLatin1Char(':'));
            fields.server = text.left(at);
            fields.port = text.mid(at + 1);
            if (!fields.port.isEmpty())
                ui.txt_port->setText(fields.port);
        }
    }
    fields.code = ui.txt_transmit_code->text();
    return fields;
}

QString Ze_Transcode_presentation::transmission_folder()
{
    return TransmissionKey::transmission_root();
}

// Compares canonical paths, so links and ".." are resolved first. A missing file or a missing
// folder has an empty canonical path and gives false.
bool Ze_Transcode_presentation::is_in_transmission_folder(const QString& path)
{
    const QString root = QFileInfo(transmission_folder()).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The added slash stops a neighbour with a longer name from matching: with the root
    // "/data/tx", the file "/data/tx2/a" is outside. The root itself is outside too.
    return !root.isEmpty() && !canonical.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}

// Acts only on a ".zevideo" file that exists inside the transmission folder, so a source file of
// the user elsewhere is left alone. If the data file is already gone, its seek twin is not touched
// either.
void Ze_Transcode_presentation::delete_minute_pair(const QString& data_path)
{
    const QFileInfo data(data_path);
    if (data.suffix() != QLatin1String("zevideo") || !is_in_transmission_folder(data_path))
        return;
    // Only the suffix is exchanged, the dot stays: "cam.zevideo" gives "cam.zeseek", even if
    // "zevideo" also occurs earlier in the path.
    const QString seek = data_path.left(data_path.size() - data.suffix().size()) + QStringLiteral("zeseek");
    // The twin is checked on its own: it may be a link out of the folder.
    const bool seek_inside = is_in_transmission_folder(seek);
    QFile::remove(data.canonicalFilePath());
    if (seek_inside)
        QFile::remove(QFileInfo(seek).canonicalFilePath());
}

// ------------------------------------------------------------ thread lifetimes

void Ze_Transcode_presentation::watch(QThread* thread)
{
    // A weak pointer, so that the entry turns null by itself when the worker is deleted.
    threads.append(thread);
    // Its own signals were queued before this one: they are handled first.
    // The thread may be gone by then: isRunning() turns false before
    // finished is emitted, so a drop can delete it with this call queued.
    connect(thread, &QThread::finished, this, [this, guard = QPointer<QThread>(thread)] {
        QThread* thread = guard.data();
        if (!thread)
            return;
        // A worker still held by one of the two tables, and not dropped, is kept after it ends so
        // that the table's pointer stays valid. It is then deleted through drop_thread, or by the
        // destructor.
        bool referenced = false;
        for (Ze_Transcode* t : std::as_const(transcode_threads))
            referenced = referenced || t == thread;
        for (Ze_Transmitter* t : std::as_const(transmit_threads))
            referenced = referenced || t == thread;
        if (!referenced || dropped.contains(thread))
            thread->deleteLater();
    });
    // The captured pointer serves only as a key here. By the time destroyed is emitted the QThread
    // part is already gone, so it must not be dereferenced.
    connect(thread, &QObject::destroyed, this, [this, thread] {
        // Without this a new worker that happens to get the same address would count as dropped
        // from its start.
        dropped.remove(thread);
        // QPointer is cleared before destroyed is emitted, so the entry of this worker is already
        // null and is removed along with any other null one.
        threads.removeAll(QPointer<QThread>());
    });
}

// Lets a worker go without waiting for it. While it still runs, the mark in dropped makes the
// finished handler from watch() delete it later, even if a table still refers to it.
void Ze_Transcode_presentation::drop_thread(QThread* thread)
{
    if (!thread)
        return;
    dropped.insert(thread);
    // Covers a worker that has ended and one that was never started, for which no finished signal
    // would come. If the finished handler also asks for the deletion that does no harm, as
    // deleteLater may be called more than once.
    if (!thread->isRunning())
        thread->deleteLater();
}

int Ze_Transcode_presentation::live_thread_count() const
{
    int n = 0;
    for (const QPointer<QThread>& thread : threads)
        n += thread ? 1 : 0;
    return n;
}

// ------------------------------------------------------------ file tree

void Ze_Transcode_presentation::init_treeview()
{
    log_line(QStringLiteral("init_treeview"));
    file_model = new Ze_transcode_presentation_model(this);
    tree_proxy_model = std::make_unique<Ze_transcode_presentation_treeproxy_model>();
    // These lists serve more than the tree: scan_folder and the folder listings use them too, so
    // they have to be filled before any of those run.
    if (video_filters.isEmpty())
        video_filters = QStringList{QStringLiteral("*.mov"), QStringLiteral("*.mp4"), QStringLiteral("*.m4a"),
                                    QStringLiteral("*.mkv"), QStringLiteral("*.3gp"), QStringLiteral("*.3g2"),
                                    QStringLiteral("*.mj2"), QStringLiteral("*.avi")};
    if (zevideo_filters.isEmpty())
        zevideo_filters = QStringList{QStringLiteral("*.zevideo")};
    if (picture_filters.isEmpty())
        picture_filters = QStringList{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.tiff"),
                                      QStringLiteral("*.png"), QStringLiteral("*.tif")};
    file_model->setNameFilters(video_filters + zevideo_filters + picture_filters);
    // Files that match no filter are hidden; with true they would be shown greyed out.
    file_model->setNameFilterDisables(false);

    tree_proxy_model->setFilterKeyColumn(0);
    tree_proxy_model->setDynamicSortFilter(true);
    tree_proxy_model->setSourceModel(file_model);

    QTreeView* tree = ui.treeView;
    tree->setModel(tree_proxy_model.get());
    // Done after setModel, as the header has no columns to hide before that. Only the name column
    // stays.
    for (int column = 1; column <= 3; ++column)
        tree->hideColumn(column);
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->resizeColumnToContents(0);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setDragEnabled(true);
    // The tree only gives files away. The receiving side is send_files_list_widget, whose
    // drop_event signal leads to get_drop_event.
    tree->setDragDropMode(QAbstractItemView::DragOnly);

    connect(tree, &QTreeView::clicked, this, &Ze_Transcode_presentation::tree_clicked);
    connect(tree, &QTreeView::doubleClicked, this, &Ze_Transcode_presentation::tree_doubleclicked);
    connect(tree, &QTreeView::clicked, this, &Ze_Transcode_presentation::tree_entered);
    connect(tree, &QTreeView::expanded, this, &Ze_Transcode_presentation::tree_entered);

    // The file system's root in place of a list of drive letters.
    file_model->setRootPath(QStringLiteral("/"));

    connect(ui.pushButton_videoTranscode, &QPushButton::clicked, this,
            &Ze_Transcode_presentation::transcode_test_connection);
    connect(ui.button_pause_transmit, &QPushButton::clicked, this, &Ze_Transcode_presentation::pause_transmit);
    connect(ui.button_stop_transcode, &QPushButton::clicked, this, &Ze_Transcode_presentation::stop_transcode);
    connect(ui.button_stop_transmit, &QPushButton::clicked, this, &Ze_Transcode_presentation::stop_transmit);
    connect(ui.send_files_list_widget, &Ze_drop_enable::drop_event, this, &Ze_Transcode_presentation::get_drop_event);
    ui.button_pause_transmit->hide();
}

void Ze_Transcode_presentation::tree_entered(const QModelIndex&) {}

void Ze_Transcode_presentation::tree_clicked(const QModelIndex&) {}

void Ze_Transcode_presentation::tree_doubleclicked(const QModelIndex& index)
{
    if (!index.isValid() || !file_model || !tree_proxy_model)
        return;
    // The view works on the sorted proxy, so its index has to be mapped before the file model can
    // use it.
    const QModelIndex source = tree_proxy_model->mapToSource(index);
    // A double click on a folder adds nothing. Folders come into the list by being dropped.
    if (file_model->isDir(source))
        return;
    const QString path = file_model->fileInfo(source).absoluteFilePath();
    log_line(QStringLiteral("Tree double clicked filename ::  ") + path);
    insert_into_transmit_list(path);
}

// ------------------------------------------------------------ input list

void Ze_Transcode_presentation::get_drop_event(const QString& event_text)
{
    log_line(QStringLiteral("get drop event value ") + event_text);
    // Each line a file address, as file managers send them ("%20", accents).
    const QUrl url(event_text.trimmed());
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
        insert_into_transmit_list(url.toLocalFile());
    // The count is that of file_infos, so rows for recording days are not included.
    ui.lbl_title_informations->setText(file_infos.isEmpty()
                                           ? QStringLiteral("Listes de fichiers")
                                           : QStringLiteral("Listes de fichiers ( ") + QString::number(file_infos.size())
                                                 + QStringLiteral(" sélectionnés )"));
}

// The row must be a ZeFile_presentation_widget: the cast here and the one in
// clear_zefile_presentation are unchecked.
void Ze_Transcode_presentation::add_file_row(QWidget* row)
{
    const int width = ui.ui_scrollArea_send_filelist->width();
    connect(static_cast<ZeFile_presentation_widget*>(row), &ZeFile_presentation_widget::delete_zefile_presentation,
            this, &Ze_Transcode_presentation::delete_zefile_presentation);
    file_widgets.append(row);
    row->setMaximumWidth(width);
    // The spacer is taken out and put back so that it stays the last item and keeps the rows at
    // the top. removeItem does not delete it, so it can be added again.
    ui.layout_send_filelist->removeItem(ui.spacer_send_filelist);
    ui.layout_send_filelist->addWidget(row);
    ui.layout_send_filelist->setAlignment(row, Qt::AlignTop);
    ui.layout_send_filelist->addItem(ui.spacer_send_filelist);
}

void Ze_Transcode_presentation::add_file_form_row(const QFileInfo& info)
{
    // Keeps each file at one row, also when a folder is added that contains files already listed.
    if (index_of_file(file_infos, info) >= 0)
        return;
    file_infos.append(info);
    add_file_row(new ZeFile_presentation_widget(info, ui.ui_scrollArea_send_filelist->width()));
}

// Videos and pictures are collected at any depth, recording files only at the fixed place
// day/time/file, such as "2024-05-01/143000/cam.zevideo" below path. The lists are appended to and
// recording_days is read back to find the recording files, so they should come in empty.
void Ze_Transcode_presentation::scan_folder(const QString& path, QList<QFileInfo>* videos, QList<QFileInfo>* pictures,
                                            QList<QFileInfo>* recording_files, QList<QFileInfo>* recording_days) const
{
    for (QDirIterator it(path, video_filters, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        videos->append(QFileInfo(it.next()));
    for (QDirIterator it(path, picture_filters, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        pictures->append(QFileInfo(it.next()));
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDot, QDir::Name | QDir::IgnoreCase)) {
        if (name.isEmpty() || name == QLatin1String(".."))
            continue;
        const QString full = joined(path, name);
        if (QFileInfo(full).isDir() && is_date_name(name)) {
            log_line(QStringLiteral("insert into transmit list :: directory only append ") + full);
            recording_days->append(QFileInfo(full));
        }
    }
    // The folder given may itself be a day, in which case its time folders are directly inside it.
    if (is_date_name(QFileInfo(path).fileName())) {
        log_line(QStringLiteral("insert into transmit list :: directory only append ") + path);
        recording_days->append(QFileInfo(path));
    }
    for (const QFileInfo& day : std::as_const(*recording_days)) {
        const QDir day_dir(day.absoluteFilePath());
        for (const QString& name : day_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
            const QString sub = joined(day.absoluteFilePath(), name);
            if (!QFileInfo(sub).isDir() || !is_time_name(name))
                continue;
            for (const QString& file : QDir(sub).entryList(zevideo_filters, QDir::AllEntries | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase))
                recording_files->append(QFileInfo(joined(sub, file)));
        }
    }
}

void Ze_Transcode_presentation::insert_into_transmit_list(const QString& path)
{
    const QFileInfo info(path);
    log_line(QStringLiteral("insert into transmit list :: fileinfo file_path ") + path);
    log_line(QStringLiteral("insert into transmit list :: fileinfo path ") + info.absoluteFilePath());
    log_line(QStringLiteral("insert into transmit list :: is file ") + flag(info.isFile()));
    log_line(QStringLiteral("insert into transmit list :: is dir ") + flag(info.isDir()));
    if (!info.isDir()) {
        // Whatever is not a folder is taken as a file, even if it does not exist. For one already
        // listed, the rest of this branch only writes to the log and the list stays as it is.
        if (index_of_file(file_infos, info) < 0) {
            add_file_form_row(info);
            return;
        }
        for (int i = 0; i < ui.layout_send_filelist->count(); ++i) {
            QWidget* w = ui.layout_send_filelist->itemAt(i)->widget();
            if (!w)
                continue;
            log_line(QStringLiteral("insert into transmit list :: object is widget"));
            if (w->windowFilePath() == info.absoluteFilePath())
                log_line(QStringLiteral("insert into transmit list :: file existe, can delete"));
        }
        return;
    }

    QList<QFileInfo> videos, pictures, recording_files, recording_days;
    {
        const WaitCursor wait;
        // The scan sits in a block of its own so that the wait cursor is gone before the dialog
        // opens.
        scan_folder(path, &videos, &pictures, &recording_files, &recording_days);
    }
    if (videos.isEmpty() && pictures.isEmpty() && recording_files.isEmpty() && recording_days.isEmpty())
        return;
    ZeFile_dialog dialog(videos, pictures, recording_files, recording_days);
    if (dialog.run() != QDialog::Accepted)
        return;
    const WaitCursor wait;
    // The dialog has two forms. If it offers a video or picture box, only the ticked kinds are
    // added, as single files, and the days are not looked at. Otherwise the choice is made by
    // recording day. Either box may be null, hence the tests before isChecked.
    if (dialog.get_video_checkbox() || dialog.get_image_checkbox()) {
        QList<QFileInfo> chosen;
        if (dialog.get_video_checkbox() && dialog.get_video_checkbox()->isChecked())
            chosen += videos;
        if (dialog.get_image_checkbox() && dialog.get_image_checkbox()->isChecked())
            chosen += pictures;
        for (const QFileInfo& file : std::as_const(chosen))
            add_file_form_row(file);
        return;
    }
    for (ZeDialog_date* row : dialog.get_dialog_date_list()) {
        for (const QFileInfo& day : std::as_const(recording_days)) {
            // A dialog row is tied to its folder by name, so the text of the day box must equal
            // the folder name.
            if (day.fileName() != row->get_checkbox_day()->text() || !row->get_checkbox_day()->isChecked())
                continue;
            const QString date = dialog.get_date(row);
            // The time is appended to the dialog's date text as six digits: 08:05:00 adds
            // "080500". These rows bypass file_infos and its duplicate check, so one day can be
            // listed several times, for example once for each camera.
            add_file_row(new ZeFile_presentation_widget(
                day, row->get_combobox_camera()->currentText(),
                date + row->get_timeedit_first()->time().toString(QStringLiteral("HHmmss")),
                date + row->get_timeedit_last()->time().toString(QStringLiteral("HHmmss")),
                ui.ui_scrollArea_send_filelist->width()));
        }
    }
}

void Ze_Transcode_presentation::delete_zefile_presentation(const QString& path)
{
    log_line(QStringLiteral("delete_zefile_presentation :: ") + path);
    // Goes over a copy because file_widgets shrinks inside the loop. The loop does not stop at the
    // first match, so every row with this path is removed.
    for (QWidget* row : QList<QWidget*>(file_widgets)) {
        if (row->windowFilePath() != path)
            continue;
        ui.layout_send_filelist->removeWidget(row);
        // The request can come from a signal of this very row, so the deletion has to wait until
        // its handler has returned.
        row->deleteLater();
        file_widgets.removeOne(row);
        const qsizetype at = index_of_file(file_infos, QFileInfo(path));
        // A row for a recording day has no entry in file_infos, and the index is then -1.
        if (at >= 0)
            file_infos.removeAt(at);
    }
    ui.lbl_title_informations->setText(file_infos.isEmpty()
                                           ? QStringLiteral("Liste des fichiers")
                                           : QStringLiteral("Liste des fichiers ( ") + QString::number(file_infos.size())
                                                 + QStringLiteral(" sélectionnés )"));
}

void Ze_Transcode_presentation::clear_zefile_presentation()
{
    // Two rows can share a path, and the first call then removes both. The second pointer in the
    // copy is still valid, because deleteLater takes effect only when control is back in the event
    // loop.
    for (QWidget* row : QList<QWidget*>(file_widgets))
        delete_zefile_presentation(static_cast<ZeFile_presentation_widget*>(row)->get_fileinfo()->absoluteFilePath());
}

// A key counts as soon as it contains path anywhere, so it need not be equal to it. Both the
// transcodes and the uploads are searched, but not the error lists.
bool Ze_Transcode_presentation::check_file_already_in_list(const QString& path) const
{
    log_line(QStringLiteral("check_file_already_in_list :: filename     :: ") + path);
    for (const QString& key : transcode_list) {
        if (key.contains(path))
            return true;
    }
    for (const QString& key : transmit_list) {
        if (key.contains(path))
            return true;
    }
    return false;
}

// Returns 0 when the folder directly holds at least one ".zevideo" file, 1 when it holds none or
// does not exist, and -1 for an empty path. Zero is the "yes" here, so the result must not be used
// as a bool.
int Ze_Transcode_presentation::check_zevideo_in_dir(const QString& path) const
{
    if (path.isEmpty())
        return -1;
    return QDir(path).entryList(zevideo_filters, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty() ? 1 : 0;
}

QList<QFileInfo> Ze_Transcode_presentation::get_fileinfo_list_from_dir(const QString& path) const
{
    if (path.isEmpty())
        return {};
    // A folder with recordings of its own is listed alone; otherwise its direct subfolders are
    // listed as well.
    return check_zevideo_in_dir(path) == 0 ? get_fileinfo_list_from_ze_dir(path) : get_fileinfo_list_from_subdirs(path);
}

QList<QFileInfo> Ze_Transcode_presentation::get_fileinfo_list_from_ze_dir(const QString& path) const
{
    QList<QFileInfo> out;
    const QFileInfoList entries = QDir(path).entryInfoList(video_filters + zevideo_filters + picture_filters,
                                                           QDir::AllEntries | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // Leaves out a recording whose seek file is missing. Videos and pictures pass, being their
        // own twin.
        if (QFileInfo::exists(seek_twin(entry)))
            out.append(entry);
    }
    return out;
}

QList<QFileInfo> Ze_Transcode_presentation::get_fileinfo_list_from_subdirs(const QString& path) const
{
    QList<QFileInfo> out;
    const QDir dir(path);
    // The filter lets "." and ".." through on purpose: "." stands for the folder itself, so its
    // own files are listed too, and ".." is skipped below. The search goes one level down and no
    // further.
    for (const QString& name : dir.entryList(QDir::Dirs, QDir::Name | QDir::IgnoreCase)) {
        if (name.isEmpty() || name == QLatin1String(".."))
            continue;
        const QString sub = name == QLatin1String(".") ? path : joined(path, name);
        if (!QFileInfo(sub).isDir())
            continue;
        for (const QString& file : QDir(sub).entryList(video_filters + zevideo_filters + picture_filters,
                                                       QDir::AllEntries | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase)) {
            const QFileInfo entry(joined(sub, file));
            if (QFileInfo::exists(seek_twin(entry)))
                out.append(entry);
        }
    }
    return out;
}
