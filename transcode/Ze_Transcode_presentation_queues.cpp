// The transfer page's work: the key check, the transcode queue, the transmit
// queue, the picture conversion and the journal restore.

#include "transcode/Ze_Transcode_presentation.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "transcode/ImportFileKind.h"
#include "transcode/ProgressRowBar.h"
#include "transcode/TransmissionKey.h"
#include "transcode/ZeFile_presentation_widget.h"
#include "transcode/Ze_Transcode.h"
#include "transcode/Ze_Transcode_log.h"
#include "transcode/Ze_Transcode_test_connection.h"
#include "transcode/Ze_Transmitter.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>

namespace {
// A style sheet set on a bar replaces the one before it as a whole, so each of these strings
// describes one complete state of a row: gray chunks for work that has ended, red for an item that
// failed, and the faint background for a failed item that was put back in its queue.
const char kGrayChunk[] = "QProgressBar::chunk { background-color: gray; width: 20px; }";
const char kRedRow[] = "QProgressBar::chunk { background-color: red; width: 20px; } "
                       "QProgressBar {background-color: rgba(255,0,0,0.5); }";
const char kWaitingAgain[] = "QProgressBar::chunk { background-color: gray; width: 20px; } "
                             "QProgressBar {background-color: rgba(255,255,255,0.2); }";

// The prefix fixes the level at INFO. Code that logs an error, or that words the prefix in another
// way, calls log_message itself.
void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeTranscode display :: ") + text);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text. "/a/b.avi" gives
// "b.avi", and a path that ends in a slash gives an empty name.
QString file_name_of(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// An invalid time prints as an empty string, so a log line with a gap where a time belongs means
// that the name or timestamp did not parse.
QString time_text(const QTime& t)
{
    return t.toString(QStringLiteral("HH:mm:ss"));
}

// A time that does not read compares equal to every time.
bool later(const QTime& a, const QTime& b)
{
    // With an invalid time the result is false in both directions. Callers must therefore word
    // their tests so that false is the right outcome for a bad time, as transcode_dir does with
    // its order of branches.
    return a.isValid() && b.isValid() && a > b;
}

// The start-time text of a day folder's file: the fourth "_" field when there
// are four, else the third, up to its first ".".
QString start_field(const QString& name)
{
    // "CAM_20240102_101500.zevideo" has three fields and gives "101500";
    // "CAM_1_20240102_101500.zevideo" has four and gives the same. With five or more fields the
    // third is taken, and with fewer than three value(2) is empty, which callers read as no start
    // time.
    const QStringList fields = name.split(QLatin1Char('_'));
    const QString field = fields.size() == 4 ? fields.at(3) : fields.value(2);
    return field.section(QLatin1Char('.'), 0, 0);
}

// The row is looked up by pointer among the direct children and is not dereferenced. The finished
// and error slots receive the row from a worker's signal, and the row may have been deleted with
// its layout in the meantime.
bool is_row_of(QWidget* row, QWidget* contents)
{
    return row && contents->children().contains(row);
}
} // namespace

// ------------------------------------------------------------ rows

void Ze_Transcode_presentation::set_button_ready()
{
    ui.pushButton_videoTranscode->setEnabled(true);
    ui.pushButton_videoTranscode->setText(QStringLiteral("Transmission des données"));
    ui.pushButton_videoTranscode->setStyleSheet(QStringLiteral("color: #fff;"));
}

// The button stays disabled from here until transcode_data or display_error_message calls
// set_button_ready, so it cannot be clicked again while a check is under way. A new exit from that
// path has to restore the button too, or it stays gray.
void Ze_Transcode_presentation::set_button_checking()
{
    ui.pushButton_videoTranscode->setEnabled(false);
    ui.pushButton_videoTranscode->setText(QStringLiteral("Chargement en cours ..."));
    ui.pushButton_videoTranscode->setStyleSheet(QStringLiteral("color: gray;"));
}

// The bar sits inside a row widget of its own, so a retry button can later be placed beside it.
// The caller gets the bar and reaches the row through bar->parentWidget(), and deleting the row
// deletes both bar and button.
QProgressBar* Ze_Transcode_presentation::add_progress_row(QVBoxLayout* layout, QSpacerItem* spacer,
                                                          const QString& text)
{
    auto* row = new QWidget();
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* row_layout = new QHBoxLayout(row);
    auto* bar = new ProgressRowBar(row);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    bar->setMinimumHeight(30);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(text);
    row_layout->addWidget(bar);
    // removeItem takes the spacer out without deleting it, and addItem hands it back behind the
    // new row. Leaving out either step would put the row below the spacer or list the spacer
    // twice.
    layout->removeItem(spacer);
    layout->addWidget(row, 0, Qt::AlignTop);
    layout->addItem(spacer);
    return bar;
}

void Ze_Transcode_presentation::clear_progress_layout(QVBoxLayout* layout, QSpacerItem* spacer)
{
    // Rows of every state go; the spacer stays last for the next row.
    for (int i = layout->count() - 1; i >= 0; --i) {
        // Walking from the last index down keeps the indexes still to be visited unchanged when
        // takeAt removes an item.
        QLayoutItem* item = layout->itemAt(i);
        if (item == spacer)
            continue;
        // takeAt passes ownership to the caller, so the row widget and the layout item each need
        // their own delete. The bar and any retry button are children of the row and go with it.
        layout->takeAt(i);
        delete item->widget();
        delete item;
    }
}

// The queue key travels as the button's object name, because a clicked slot receives no key of its
// own; retry_transcode and retry_transmit read it back from sender(). The slot parameter picks
// which of the two queues the button serves.
void Ze_Transcode_presentation::add_retry_button(QWidget* row, const QString& key,
                                                 void (Ze_Transcode_presentation::*slot)())
{
    auto* button = new QPushButton(QStringLiteral("Recommencer"), row);
    button->setObjectName(key);
    button->setStyleSheet(QStringLiteral("font: 14px;"));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (row->layout())
        row->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, slot);
}

// The count covers the running item as well as the waiting ones, since the head stays in
// transcode_list until it ends. Failed items have moved to transcode_error_list and are not
// counted.
void Ze_Transcode_presentation::update_transcode_title()
{
    ui.label_title_transcode->setText(transcode_list.isEmpty()
                                          ? QStringLiteral("Transcodages")
                                          : QStringLiteral("Transcodages en cours (")
                                                + QString::number(transcode_list.size()) + QLatin1Char(')'));
}

void Ze_Transcode_presentation::update_transmit_title()
{
    ui.label_title_transmission->setText(transmit_list.isEmpty()
                                             ? QStringLiteral("Transmissions")
                                             : QStringLiteral("Transmissions en cours (")
                                                   + QString::number(transmit_list.size()) + QLatin1Char(')'));
}

// The first entry of transcode_list is the one at work and the rest wait. The finished and error
// slots first take their own entry out and then call this, so the order matters: called before the
// removal it would address the ended worker again. A key without a worker starts nothing.
void Ze_Transcode_presentation::start_transcode_head()
{
    if (transcode_list.isEmpty())
        return;
    if (Ze_Transcode* head = transcode_threads.value(transcode_list.first()))
        head->start();
}

// The upload queue follows the same rule as the transcodes, with the first key as the one at work.
// Starting a QThread that already runs has no effect, so callers need not know whether the head is
// already busy.
void Ze_Transcode_presentation::start_transmit_head()
{
    if (transmit_list.isEmpty())
        return;
    if (Ze_Transmitter* head = transmit_threads.value(transmit_list.first()))
        head->start();
}

// The list must not be empty, because first() has no answer for that; pause_transmit tests it
// before calling.
void Ze_Transcode_presentation::resume_transmit_head()
{
    const QString key = transmit_list.first();
    Ze_Transmitter* head = transmit_threads.value(key);
    if (!head)
        return;
    // isRunning is the state of the QThread itself. When the thread has already ended, it can be
    // started at once and no waiting is needed.
    if (!head->isRunning()) {
        head->start();
        return;
    }
    // The pause may still be waiting for the request in flight, and a start
    // of a running thread does nothing: the head starts again once its
    // thread has ended, unless it ended its item or was paused again.
    connect(
        head, &QThread::finished, this,
        [this, key, head = QPointer<Ze_Transmitter>(head)] {
            // This runs later, so each assumption is tested again: the QPointer is null if the
            // worker was deleted, value(0) yields an empty string on an empty list, and the
            // comparison with the map rejects a worker that was replaced under the same key. The
            // single shot connection keeps repeated pauses from piling up restarts.
            if (head && !transmit_paused && transmit_list.value(0) == key && transmit_threads.value(key) == head)
                head->start();
        },
        Qt::SingleShotConnection);
}

// ------------------------------------------------------------ key check

bool Ze_Transcode_presentation::key_usable(const QString& operation)
{
    // Without the user's key no code can be sealed nor a folder named.
    if (!TransmissionKey::user_key().isEmpty())
        return true;
    log_message(QStringLiteral("[ERROR] ZeTranscode display :: ") + operation + QStringLiteral(" :: ")
                + TransmissionKey::unusable_key_message());
    // The reason is logged here but not shown. transcode_test_connection and check_app_log show it
    // themselves, while the queue methods return quietly so that a folder full of files does not
    // open one prompt per file.
    return false;
}

// Nothing is queued here. The method refuses incomplete input, asks about files already waiting,
// and then starts a connection check that answers by signal: test_ok leads to transcode_data,
// which fills the queues, and test_error leads to display_error_message.
void Ze_Transcode_presentation::transcode_test_connection()
{
    log_line(QStringLiteral("transcode test connection"));
    if (file_widgets.isEmpty()) {
        display_error_message(QStringLiteral("Pas de fichier ou dossier selectionné."), QString());
        return;
    }
    TransmissionFields fields = read_transmission_fields(true);
    log_line(QStringLiteral("transcode test connection :: server   :: ") + fields.server);
    log_line(QStringLiteral("transcode test connection :: port     :: ") + fields.port);
    // The default port is written back to the page as well, because transcode_data reads the
    // fields again after the check and refuses an empty port.
    if (fields.port.isEmpty()) {
        fields.port = QStringLiteral("443");
        ui.txt_port->setText(fields.port);
    }
    if (fields.server.isEmpty() || fields.code.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ZeTranscode display :: Champs transmissions non renseignés."));
        display_error_message(QStringLiteral("Champs transmissions non renseigné."), QString());
        return;
    }
    // The key is tested before the button is grayed and before the connection is tried, since with
    // an unusable key the queue methods would refuse each file after a successful check.
    if (!key_usable(QStringLiteral("transcode test connection"))) {
        display_error_message(TransmissionKey::unusable_key_message(), QString());
        return;
    }
    set_button_checking();
    log_line(QStringLiteral("transcode test connection :: parse sendfiles widget ")
             + QString::number(file_widgets.size()));
    bool kept = false;
    QString kept_date;
    QString kept_name;
    // file_widgets holds plain QWidget pointers, and the cast is unchecked, so each entry has to
    // be a ZeFile_presentation_widget.
    for (QWidget* w : std::as_const(file_widgets)) {
        auto* row = static_cast<ZeFile_presentation_widget*>(w);
        const QString path = row->get_fileinfo()->filePath();
        if (check_file_already_in_list(path)) {
            log_line(QStringLiteral("transcode test connection :: file already in list ") + path);
            const int answer = Prompt::message(PromptQuestion::choice(
                QMessageBox::Warning, QStringLiteral("Attention"),
                QStringLiteral("Fichier déjà présent en liste d'attente. Souhaitez-vous le rajouter ?"),
                {QStringLiteral("Oui"), QStringLiteral("Non")}, {QMessageBox::ActionRole, QMessageBox::ActionRole}));
            // Any answer other than the first choice gives up the whole launch, not just this
            // file. The rows stay on the page, nothing has been queued yet, and the button is made
            // usable again.
            if (answer != 0) {
                set_button_ready();
                return;
            }
        }
        log_line(QStringLiteral("transcode test connection :: test datetime"));
        QString date;
        // isVisibleTo(row) asks whether the editor would show if its row did, so a page that is
        // hidden at the moment does not change the result. A row whose editor is hidden or absent
        // falls back on its first timestamp, if it has one.
        if (QDateTimeEdit* edit = row->get_datetime_edit(); edit && edit->isVisibleTo(row))
            date = edit->dateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        else if (!row->get_first_timestamp().isEmpty())
            date = row->get_first_timestamp();
        // The dates are fixed-width digits from year to second, so comparing them as text orders
        // them in time: "20240102101500" comes before "20240103080000", and the earlier one is
        // kept together with its file name for the check.
        if (!kept || kept_date.isEmpty() || kept_date > date) {
            kept = true;
            kept_date = date;
            kept_name = row->get_fileinfo()->fileName();
        }
    }
    auto* check = new Ze_Transcode_test_connection(fields.server, fields.port, fields.code);
    check->setParent(this);  // gone with the page if it outlives it
    connect(check, &Ze_Transcode_test_connection::test_ok, this, &Ze_Transcode_presentation::transcode_data);
    connect(check, &Ze_Transcode_test_connection::test_error, this, &Ze_Transcode_presentation::display_error_message);
    // The check deletes itself after either answer. The deletion is deferred because the object is
    // still emitting its signal when these connections fire.
    connect(check, &Ze_Transcode_test_connection::test_ok, check, &QObject::deleteLater);
    connect(check, &Ze_Transcode_test_connection::test_error, check, &QObject::deleteLater);
    // This comes after the connections so that no answer can be missed. With no known date the
    // check runs without a date and file name.
    if (kept_date.isEmpty()) {
        check->start_test();
    } else {
        log_line(QStringLiteral("transcode test connection :: test connexion on date : ") + kept_date);
        check->start_test(kept_date, kept_name);
    }
}

// ------------------------------------------------------------ transcode queue

void Ze_Transcode_presentation::transcode_data()
{
    // The rows and fields are read again rather than passed on from the check, because the answer
    // arrives later and the page may have changed by then.
    if (file_widgets.isEmpty()) {
        display_error_message(QStringLiteral("Pas de fichier ou dossier selectionné."), QString());
        set_button_ready();
        return;
    }
    const TransmissionFields fields = read_transmission_fields(false);
    log_line(QStringLiteral("transcode_data :: server   :: ") + fields.server);
    log_line(QStringLiteral("transcode_data :: port     :: ") + fields.port);
    if (fields.server.isEmpty() || fields.port.isEmpty() || fields.code.isEmpty()) {
        display_error_message(QStringLiteral("Champs transmissions non renseignés."), QString());
        set_button_ready();
        return;
    }
    const QString image_quality = ui.ui_comboBox_profils_image->currentText();
    // The loop walks a copy, so file_widgets may change while delete_zefile_presentation removes
    // the rows already dealt with.
    for (QWidget* w : QList<QWidget*>(file_widgets)) {
        auto* row = static_cast<ZeFile_presentation_widget*>(w);
        // A copy of the file information, not a pointer into the row, keeps the path valid up to
        // the removal of the row at the end of the pass.
        const QFileInfo info = *row->get_fileinfo();
        const QString name = info.fileName();
        const QString path = info.filePath();
        QDateTimeEdit* edit = row->get_datetime_edit();
        const QDateTime when = edit ? edit->dateTime() : QDateTime();
        // Two forms of one date are in use: the compact "20240102101500" goes with uploads, while
        // transcode_file gets "2024-01-02 10:15:00".
        const QString stamp = edit ? when.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
        const ImportFileKind::Kind kind = ImportFileKind::of(name);
        if (kind == ImportFileKind::Kind::Video) {
            log_line(QStringLiteral("transmit file  :: ") + path);
            transcode_file(path, fields.server, fields.port, fields.code,
                           edit ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
        } else if (kind == ImportFileKind::Kind::MinuteFile) {
            log_line(QStringLiteral("transmit zevideo  :: ") + path);
            // A minute file is already encoded, so it skips the transcode queue. The base path is
            // passed on because transmit_data appends the .zevideo and .zeseek endings itself.
            const QString p = ImportFileKind::minute_base(path);
            transmit_data(p, p, stamp);
            // This follows transmit_data, which writes the journal entry that the flag belongs to.
            // With 0 the entry is restored by check_app_log as an upload and not as a transcode.
            Ze_Transcode_log::json_set_video_transcoding(p, 0);
        } else if (kind == ImportFileKind::Kind::Tiff
                   || (kind == ImportFileKind::Kind::Picture && ui.ui_comboBox_profils_image->currentIndex() != 0)) {
            // A TIFF is converted whatever profile is selected, while another picture comes here
            // when the profile is not the first of the list. With the first profile such a picture
            // is uploaded as it is.
            log_message(QStringLiteral("[INFO] ZeTranscode display ::convert to JPEG  :: ") + path);
            log_message(QStringLiteral("[INFO] ZeTranscode display ::convert to JPEG  :: ") + path + image_quality);
            convert_jpeg(path, path, stamp, image_quality);
        } else if (kind == ImportFileKind::Kind::Picture) {
            log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit JPEG  :: ") + path);
            transmit_data(path, path, stamp);
        } else if (info.isDir()) {
            log_line(QStringLiteral("dir  :: ") + info.absoluteFilePath());
            // The row supplies the camera and the time window. They matter when the folder is a
            // day folder; in other folders transcode_dir does not filter by them.
            transcode_dir(info.absoluteFilePath(), fields.server, fields.port, fields.code, row->get_camera_name(),
                          row->get_first_timestamp(), row->get_last_timestamp());
        } else {
            log_message(QStringLiteral("[ERROR] ZeTranscode display :: failed to transmit  :: ")
                        + info.absoluteFilePath());
        }
        // The row goes whatever branch was taken, including the one that could not place the file,
        // so a refused file leaves its trace in the log and not on the page.
        delete_zefile_presentation(info.absoluteFilePath());
    }
    set_button_ready();
    if (QItemSelectionModel* selection = ui.treeView->selectionModel())
        selection->setCurrentIndex(selection->currentIndex(), QItemSelectionModel::Deselect);
}

// There are two ways through a folder. In one named after a day, files are filtered by camera and
// by the window between the two timestamps; in any other, each listed file is passed on. What
// passes is then uploaded or transcoded according to its kind.
void Ze_Transcode_presentation::transcode_dir(const QString& path, const QString& server, const QString& port,
                                              const QString& transmit_code, const QString& camera,
                                              const QString& first_timestamp, const QString& last_timestamp)
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transcode_dir  :: ") + path);
    if (!QFileInfo(path).isDir())
        return;
    log_line(QStringLiteral("transcode_dir << Check directory ") + path);
    // The name must parse as a real date: "2024-01-02" turns the filter on, while "2024-02-30" or
    // "holiday" does not.
    const bool day_folder = QDate::fromString(QFileInfo(path).fileName(), QStringLiteral("yyyy-MM-dd")).isValid();
    const QList<QFileInfo> files = get_fileinfo_list_from_dir(path);
    log_line(QStringLiteral("transcode directory :: day_fileinfos_list size ") + QString::number(files.size()));
    const QString stamp_format = QStringLiteral("yyyyMMddHHmmss");
    // Only the time of day is kept from the timestamps, because the file names of a day folder are
    // compared by their start time alone.
    const QTime t1 = QDateTime::fromString(first_timestamp, stamp_format).time();
    const QTime t2 = QDateTime::fromString(last_timestamp, stamp_format).time();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo& file = files.at(i);
        const QString file_path = file.filePath();
        log_line(QStringLiteral("transcode directory :: file path ") + file_path);
        if (day_folder) {
            const QString name = file.fileName();
            const QString file_camera = name.section(QLatin1Char('_'), 0, 0);
            const QString start = name.contains(QLatin1Char('_')) ? start_field(name) : QString();
            log_line(QStringLiteral("transcode directory :: transmit first timestamp        ") + first_timestamp);
            log_line(QStringLiteral("transcode directory :: transmit last timestamp         ") + last_timestamp);
            // A file without a readable camera or start field cannot be placed in the window and
            // is skipped, as is one from another camera.
            if (file_camera.isEmpty() || start.isEmpty() || file_camera != camera)
                continue;
            log_line(QStringLiteral("transcode directory :: camera id                   ") + file_camera);
            log_line(QStringLiteral("transcode directory :: transmit filename           ") + file_path);
            log_line(QStringLiteral("transcode directory :: transmit video_time         ") + start);
            const QTime t = QTime::fromString(start, QStringLiteral("HHmmss"));
            // A recording that starts before the window may still reach into it, and its end is
            // judged by the start of the camera's next one. With t1 at 10:15:30, a file of
            // 10:15:00 followed by one of 10:16:00 is sent; followed by one of 10:15:20 it is
            // skipped.
            if (later(t1, t)) {
                log_line(QStringLiteral("transcode directory :: NOT transmit video_time         ") + time_text(t)
                         + QStringLiteral(" < ") + time_text(t1));
                // The camera's own next recording: another camera's minute
                // says nothing about where this one ends.
                QString next;
                // The search looks forward from the current file and stops at the first match, so
                // it relies on the list holding a camera's recordings in order of time.
                for (qsizetype j = i + 1; j < files.size(); ++j) {
                    const QString next_name = files.at(j).fileName();
                    if (next_name.contains(QLatin1String("zevideo"))
                        && next_name.section(QLatin1Char('_'), 0, 0) == file_camera) {
                        next = start_field(files.at(j).fileName());
                        if (next.isEmpty())
                            next = QStringLiteral(" ");  // found, but with no time: lets the file through
                        break;
                    }
                }
                // Without a later recording of the same camera nothing shows that this one reaches
                // the window, so it is left out.
                if (next.isEmpty())
                    continue;
                // The single space set above trims to an empty text and gives an invalid time.
                // later() is then false, and the file goes through.
                const QTime tn = QTime::fromString(next.trimmed(), QStringLiteral("HHmmss"));
                if (!next.trimmed().isEmpty())
                    log_message(QStringLiteral("[INFO] ZeTranscode display ::next_video_time          ") + next);
                if (later(t1, tn))
                    continue;
                log_line(QStringLiteral("transcode directory :: TRANSMIT video_time         ") + time_text(tn)
                         + QStringLiteral(" < ") + time_text(t1));
                log_line(QStringLiteral("transcode directory :: TRANSMIT video_time         ") + time_text(tn)
                         + QStringLiteral(" < ") + time_text(t2));
            } else if (later(t2, t)) {
                // Here the start lies in the window, with t1 included and t2 excluded. For
                // 10:15:00 to 10:20:00, files of 10:15:00 and 10:19:00 are sent, while one of
                // 10:20:00 ends in the last branch, together with files whose time does not parse.
                log_line(QStringLiteral("transcode directory :: TRANSMIT video_time         ") + time_text(t)
                         + QStringLiteral(" < ") + time_text(t1));
                log_line(QStringLiteral("transcode directory :: TRANSMIT video_time         ") + time_text(t)
                         + QStringLiteral(" < ") + time_text(t2));
            } else {
                log_line(QStringLiteral("transcode directory :: failed to transmit"));
                continue;
            }
        }
        if (ImportFileKind::is_picture(file_path)) {
            log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit image  :: ") + file_path);
            // No date is passed, so transmit_jpeg_data takes one from the file name or, failing
            // that, from the modification time.
            transmit_data(file_path, file_path, QString());
        } else if (ImportFileKind::of(file_path) != ImportFileKind::Kind::MinuteFile) {
            // Whatever is neither a picture nor a minute file goes to the encoder. A file found in
            // a folder has no date editor on the page, so its modification time stands in for the
            // date.
            const QString modified = file.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            log_message(QStringLiteral("[INFO] ZeTranscode display ::transcode_file date file  ") + modified);
            transcode_file(file_path, server, port, transmit_code, modified);
        } else {
            const QString p = ImportFileKind::minute_base(file_path);
            log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit zevideo file  ") + p);
            transmit_data(p, p, QString());
            Ze_Transcode_log::json_set_video_transcoding(p, 0);
        }
    }
}

// One call creates everything a transcode needs under one key: the worker, its row, the map
// entries, the place in the list and the journal entry. The later slots find these by the same
// key, so they have to be added and removed together.
void Ze_Transcode_presentation::transcode_file(const QString& path, const QString& server, const QString& port,
                                               const QString& transmit_code, const QString& datetime,
                                               const QString& quality)
{
    log_line(QStringLiteral("transcode file  :: ") + path);
    QString key = path;
    // One pass is not enough for longer runs: "a///b" becomes "a//b" and only then "a/b". The
    // reduced path is the key of the maps and the journal, so two spellings of one path count as
    // the same file.
    if (key.contains(QLatin1String("//"))) {
        while (key.contains(QLatin1String("//")))
            key.replace(QLatin1String("//"), QLatin1String("/"));
        log_line(QStringLiteral("transcode new filename  :: ") + key);
    }
    // A failed transcode keeps its worker in this map, so its file is refused here as well. It
    // comes back through its retry button, or can be queued anew after stop_transcode.
    if (transcode_threads.contains(key) || !key_usable(QStringLiteral("transcode file")))
        return;
    // Restored transcodes keep the quality they were started with.
    QString chosen = quality;
    // A caller that gives no quality gets the profile selected on the page. If the list of
    // profiles is empty too, set_quality is not called and the worker keeps its own setting.
    if (chosen.isEmpty() && ui.ui_comboBox_profils_video->count() > 0)
        chosen = ui.ui_comboBox_profils_video->currentText();

    auto* thread = new Ze_Transcode();
    watch(thread);
    thread->set_filename(key);
    // The minutes land in a folder named after their destination. transmit_data can read the
    // server and port back from that folder name when the journal does not supply them.
    thread->add_output_subfolder(TransmissionKey::destination_name(server, port, transmit_code) + QLatin1Char('/'));
    if (!datetime.isEmpty())
        thread->set_file_datetime(datetime);
    if (!chosen.isEmpty())
        thread->set_quality(chosen);
    log_line(QStringLiteral("add to layout_progress_transcode"));
    QProgressBar* bar = add_progress_row(ui.layout_progress_transcode, ui.spacer_progress_transcode,
                                         QStringLiteral(" Encodage en attente ...  [") + key + QLatin1Char(']'));
    // The worker keeps the bar and its row, and its signals hand the row back, which is how the
    // finished and error slots know what to remove or mark.
    thread->set_progress_widgets(bar, bar->parentWidget());
    connect(thread, &Ze_Transcode::set_progress, bar, &QProgressBar::setValue);
    connect(thread, &Ze_Transcode::finished, this, &Ze_Transcode_presentation::transcode_finished);
    connect(thread, &Ze_Transcode::error, this, &Ze_Transcode_presentation::transcode_error);
    connect(thread, &Ze_Transcode::minute_finished, this, &Ze_Transcode_presentation::transcode_minute_finished);
    transcode_threads.insert(key, thread);
    transcode_progress_bars.insert(key, bar);
    transcode_list.append(key);
    // The journal is written before the worker can start, with the quality actually chosen. The
    // flag set to 1 next makes check_app_log encode the video again if the program ends before the
    // transcode does.
    Ze_Transcode_log::json_add_video_file(key, QString(), server, port, transmit_code, datetime, chosen);
    Ze_Transcode_log::json_set_video_transcoding(key, 1);
    // A size of one means that the queue was empty and this file is its head. Otherwise it waits
    // until the slot of the item before it starts the next head.
    if (transcode_list.size() == 1)
        thread->start();
    update_transcode_title();
}

void Ze_Transcode_presentation::transcode_finished(const QString& filename, QWidget* widget)
{
    // A worker's signal can still be waiting for delivery when stop_transcode drops that worker.
    // Handling it then would alter a queue and journal that have already been cleared.
    if (is_dropped(sender()))
        return;
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transcode_finished ") + filename);
    if (transcode_list.contains(filename)) {
        if (Ze_Transcode* thread = transcode_threads.value(filename)) {
            if (QProgressBar* bar = thread->get_progress_bar())
                bar->setStyleSheet(QLatin1String(kGrayChunk));
        }
        // The worker leaves the map and the key leaves the list before the next head is started.
        // The same path can be queued again from this point.
        drop_thread(transcode_threads.take(filename));
        transcode_list.removeOne(filename);
    }
    if (!transcode_list.isEmpty()) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::next file ") + transcode_list.first());
        start_transcode_head();
    }
    update_transcode_title();
    // The flag is cleared before the waiting list is read, so an entry that still has uploads
    // pending is later restored as uploads, without a new transcode.
    Ze_Transcode_log::json_set_video_transcoding(filename, 0);
    // Every minute may already be uploaded: then nothing is left of the entry.
    if (Ze_Transcode_log::json_get_waiting_list(filename).isEmpty())
        Ze_Transcode_log::json_remove_video_file(filename, QString());
    if (is_row_of(widget, ui.ui_scrollAreaWidgetContents_transcode)) {
        // Deleting the row deletes its bar, so entries that name this bar are erased first. They
        // are found by the row and not by the file name, and erase returns the next position so
        // the walk can go on.
        for (auto it = transcode_progress_bars.begin(); it != transcode_progress_bars.end();) {
            it = it.value() && it.value()->parentWidget() == widget ? transcode_progress_bars.erase(it) : std::next(it);
        }
        ui.layout_progress_transcode->removeWidget(widget);
        ui.layout_progress_transcode->update();
        delete widget;
    }
}

// A failure does not hold up the queue: the key moves to the error list, the row turns red with a
// retry button, and the next file starts. The journal is left alone, so its transcoding flag still
// stands and the file is taken up again by check_app_log.
void Ze_Transcode_presentation::transcode_error(const QString& filename, QWidget* widget)
{
    if (is_dropped(sender()))
        return;
    log_line(QStringLiteral("transcode error ") + filename);
    if (transcode_list.contains(filename)) {
        log_line(QStringLiteral("transcode error :: position ") + QString::number(transcode_list.indexOf(filename)));
        // Unlike a finished worker, this one is not dropped, because retry_transcode starts the
        // same object again.
        if (Ze_Transcode* thread = transcode_threads.value(filename)) {
            if (QProgressBar* bar = thread->get_progress_bar())
                bar->setStyleSheet(QLatin1String(kRedRow));
        }
        transcode_error_list.append(filename);
        transcode_list.removeOne(filename);
        if (is_row_of(widget, ui.ui_scrollAreaWidgetContents_transcode))
            add_retry_button(widget, filename, &Ze_Transcode_presentation::retry_transcode);
        log_line(QStringLiteral("transmit_error -- p_filename_waiting_list size : ")
                 + QString::number(transcode_list.size()));
    }
    if (!transcode_list.isEmpty()) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::next file ") + transcode_list.first());
        start_transcode_head();
    }
    update_transcode_title();
    log_line(QStringLiteral("transcode error -- p_filename_waiting_list size : ")
             + QString::number(transcode_list.size()));
}

void Ze_Transcode_presentation::transcode_minute_finished(const QString& originvideo_filename,
                                                          const QString& zevideo_filename, QWidget*)
{
    // A stopped transcode's last minutes are not queued.
    if (is_dropped(sender()))
        return;
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transcode_minute_finished ") + zevideo_filename);
    // Uploads begin while the rest of the video is still being encoded. Passing the source video
    // as origin groups its minutes under one journal entry, which supplies the connection details
    // and is kept until the waiting list runs empty.
    transmit_data(originvideo_filename, zevideo_filename, QString());
}

void Ze_Transcode_presentation::retry_transcode()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString key = button->objectName();
    log_message(QStringLiteral("[INFO] ZeTranscode display ::retry transcode ") + key);
    // The file rejoins at the end of the list, behind those already waiting. It starts at once if
    // the list was empty, and otherwise when its turn comes.
    transcode_list.append(key);
    // The button is the sender of the signal being handled, so it is hidden now and deleted once
    // control is back in the event loop.
    button->hide();
    button->deleteLater();
    log_message(QStringLiteral("[INFO] ZeTranscode display ::retry transcode    ")
                + QString::number(transcode_threads.size()));
    if (transcode_threads.contains(key)) {
        log_line(QStringLiteral("contain key"));
        if (Ze_Transcode* thread = transcode_threads.value(key)) {
            log_line(QStringLiteral("contain object"));
            if (QProgressBar* bar = thread->get_progress_bar()) {
                log_line(QStringLiteral("contain progressbar"));
                bar->setFormat(QStringLiteral("Transcodage en attente ...  [") + file_name_of(key) + QLatin1Char(']'));
                bar->setStyleSheet(QLatin1String(kWaitingAgain));
            }
        }
    }
    log_line(QStringLiteral("p_filename_waiting_list              ") + QString::number(transcode_list.size()));
    if (!transcode_list.isEmpty()) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::next file ") + transcode_list.first());
        start_transcode_head();
        update_transcode_title();
    }
}

void Ze_Transcode_presentation::stop_transcode()
{
    const int answer = Prompt::message(PromptQuestion::choice(
        QMessageBox::Warning, QStringLiteral("Attention"),
        QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transcodages ?"),
        {QStringLiteral("Oui"), QStringLiteral("Non")}, {QMessageBox::YesRole, QMessageBox::NoRole}));
    if (answer != 0)
        return;
    log_line(QStringLiteral("stop transcode"));
    // Both loops walk copies, because their bodies remove keys from the very lists they go
    // through.
    for (const QString& key : QStringList(transcode_error_list)) {
        transcode_error_list.removeOne(key);
        Ze_Transcode_log::json_set_video_transcoding(key, 0);
        Ze_Transcode_log::json_remove_video_file(key, QString());
        // The file can be queued again.
        drop_thread(transcode_threads.take(key));
    }
    for (const QString& key : QStringList(transcode_list)) {
        log_line(QStringLiteral("stop transcode :: set stop ") + key);
        // The worker is told to stop before it is dropped, while the map still leads to it.
        if (Ze_Transcode* thread = transcode_threads.value(key))
            thread->set_stop();
        Ze_Transcode_log::json_set_video_transcoding(key, 0);
        Ze_Transcode_log::json_remove_video_file(key, QString());
        // Deleting the bar alone takes it out of its row, so the row can be deleted later by
        // clear_progress_layout without touching the bar a second time.
        delete transcode_progress_bars.take(key);
        transcode_list.removeOne(key);
        drop_thread(transcode_threads.take(key));
        // Both texts must occur in the path before delete_minute_pair is called. Cancelling the
        // transcode of a video that lies elsewhere thus leaves that video on disk.
        if (key.contains(QLatin1String("ZETRANSMISSION_FILES")) && key.contains(QLatin1String("zevideo")))
            delete_minute_pair(key);
    }
    // Bars of failed transcodes are still in the map at this point. It is emptied before the rows
    // are deleted, so no entry outlives its bar.
    transcode_progress_bars.clear();
    clear_progress_layout(ui.layout_progress_transcode, ui.spacer_progress_transcode);
    ui.label_title_transcode->setText(QStringLiteral("Transcodages"));
}

// ------------------------------------------------------------ transmit queue

void Ze_Transcode_presentation::transmit_data(const QString& video_origin_filename, const QString& filename_fullpath,
                                              const QString& file_datetime)
{
    log_line(QStringLiteral("transmit_data :: origin   :: ") + video_origin_filename);
    log_line(QStringLiteral("transmit_data :: path     :: ") + filename_fullpath);
    const QFileInfo file(QDir::cleanPath(filename_fullpath));
    const QString folder = file.absoluteDir().dirName();
    // Three sources are tried in turn for the connection: the journal entry of this path, the
    // destination folder the file lies in, and finally the fields on the page. The later ones are
    // consulted when any of the three values is still missing.
    QString server, port, code;
    const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(filename_fullpath);
    if (!info.isEmpty()) {
        log_line(QStringLiteral("transmit_data :: connections infos not empty"));
        server = info.value(QStringLiteral("server"));
        port = info.value(QStringLiteral("port"));
        code = info.value(QStringLiteral("transmission_key"));
        log_line(QStringLiteral("transmit_data :: connections infos server          ") + server);
        log_line(QStringLiteral("transmit_data :: connections infos port            ") + port);
        log_line(QStringLiteral("transmit_data :: connections infos transmit_code   ***"));
    }
    if (server.isEmpty() || port.isEmpty() || code.isEmpty()) {
        // A destination folder of the transmission folder names server and
        // port; its third part is the code's tag, not the code.
        const QStringList parts = folder.split(QLatin1Char('_'));
        // Both conditions are needed. A user's folder such as "my_summer_2024" also has three
        // parts, but it does not lie directly below the transmission folder. A folder
        // "host_443_ab12" there gives the server "host" and the port "443".
        const bool destination = parts.size() == 3
                                 && QDir::cleanPath(file.absolutePath() + QStringLiteral("/.."))
                                        == QDir::cleanPath(transmission_folder());
        if (destination) {
            server = parts.at(0);
            port = parts.at(1);
            // The code cannot be had from the tag, so it comes from the journal entry of the
            // source video. The page's field is used when that entry has none.
            code = Ze_Transcode_log::json_get_video_info(video_origin_filename).value(QStringLiteral("transmission_key"));
            if (code.isEmpty())
                code = ui.txt_transmit_code->text();
        } else {
            const TransmissionFields fields = read_transmission_fields(false);
            // An empty field on the page does not wipe out a server or port already found in the
            // journal, whereas the code is taken from the page in any case.
            if (!fields.server.isEmpty())
                server = fields.server;
            if (!fields.port.isEmpty())
                port = fields.port;
            code = fields.code;
        }
    }
    log_line(QStringLiteral("transmit_data :: server   :: ") + server);
    log_line(QStringLiteral("transmit_data :: port     :: ") + port);
    // The test looks at the file name and ignores case, so a folder with "thumb" in its name does
    // not keep its files from being sent.
    if (file_name_of(video_origin_filename).contains(QLatin1String("thumb"), Qt::CaseInsensitive)) {
        log_line(QStringLiteral("transmit_data :: thumbnail not sent :: ") + video_origin_filename);
        return;
    }
    // The origin's name decides the route: pictures are sent as a single file with a date,
    // everything else as a pair of .zevideo and .zeseek files.
    if (ImportFileKind::is_picture(video_origin_filename))
        transmit_jpeg_data(video_origin_filename, filename_fullpath, server, port, code, file_datetime);
    else
        transmit_data(video_origin_filename, filename_fullpath, server, port, code, file_datetime);
}

// The last parameter is unnamed because this route makes no use of a date; it keeps the argument
// list parallel to transmit_jpeg_data. The path has to come without an ending, since both endings
// are appended here.
void Ze_Transcode_presentation::transmit_data(const QString& video_origin_filename, const QString& filename_fullpath,
                                              const QString& server, const QString& port,
                                              const QString& transmit_code, const QString&)
{
    log_line(QStringLiteral("transmit data :: server        :: ") + server);
    log_line(QStringLiteral("transmit data :: port          :: ") + port);
    log_line(QStringLiteral("transmit data :: transmit_code :: ***"));
    if (!key_usable(QStringLiteral("transmit data")))
        return;
    const QString video_path = filename_fullpath + QStringLiteral(".zevideo");
    const QString seek_path = filename_fullpath + QStringLiteral(".zeseek");
    auto* transmitter = new Ze_Transmitter();
    watch(transmitter);
    transmitter->set_server(server, port, transmit_code);
    transmitter->set_files(video_path, seek_path, QString());
    transmitter->set_origin_filename(video_origin_filename);
    QProgressBar* bar = add_progress_row(ui.layout_progress_transmit, ui.spacer_progress_transmit,
                                         QStringLiteral("Transfert en attente ...  [") + file_name_of(video_path)
                                             + QLatin1Char(']'));
    transmitter->set_progress_widgets(bar, bar->parentWidget());
    connect(transmitter, &Ze_Transmitter::set_progress, bar, &QProgressBar::setValue);
    connect(transmitter, &Ze_Transmitter::finished, this, &Ze_Transcode_presentation::transmit_finished);
    connect(transmitter, &Ze_Transmitter::error, this, &Ze_Transcode_presentation::transmit_error);
    // The upload is noted under its source video before it can start, so one that is cut short is
    // found again by check_app_log.
    Ze_Transcode_log::json_add_video_file(video_origin_filename, video_path, server, port, transmit_code, QString());
    // The key is read back from the worker rather than taken from the local path, so the maps and
    // the list hold exactly the text the worker uses for its file.
    const QString key = transmitter->get_video_path();
    transmit_threads.insert(key, transmitter);
    transmit_progress_bars.insert(key, bar);
    transmit_list.append(key);
    log_line(QStringLiteral("transmit data :: waiting list size : ") + QString::number(transmit_list.size()));
    // The same rule as for transcodes applies: the first item of an empty queue starts now, later
    // ones are started when the item ahead of them finishes or fails.
    if (transmit_list.size() == 1)
        transmitter->start();
    update_transmit_title();
}

void Ze_Transcode_presentation::transmit_jpeg_data(const QString& jpeg_origin_filename,
                                                   const QString& filename_fullpath, const QString& server,
                                                   const QString& port, const QString& transmit_code,
                                                   const QString& file_datetime)
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit_jpeg_data :: server        :: ") + server);
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit_jpeg_data :: port          :: ") + port);
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit_jpeg_data :: transmit_code :: ***"));
    if (!key_usable(QStringLiteral("transmit_jpeg_data")))
        return;
    const QString name = file_name_of(filename_fullpath);
    auto* transmitter = new Ze_Transmitter();
    watch(transmitter);
    transmitter->set_server(server, port, transmit_code);
    // A picture uses the third file slot and leaves the other two empty. The file sent is the
    // origin; filename_fullpath serves for the shown name and the date.
    transmitter->set_files(QString(), QString(), jpeg_origin_filename);
    transmitter->set_origin_filename(jpeg_origin_filename);

    // "CAM_20240102_101500.jpg" loses its ending, then everything up to the first "_", and
    // "20240102_101500" parses as a date. ".tiff" is removed before ".tif", which would otherwise
    // leave a stray "f" behind and spoil the parse.
    QString rest = name;
    for (const char* ext : {".jpeg", ".jpg", ".tiff", ".tif", ".png"})
        rest.remove(QLatin1String(ext));
    rest = rest.mid(rest.indexOf(QLatin1Char('_')) + 1);
    const QDateTime named = QDateTime::fromString(rest, QStringLiteral("yyyyMMdd_HHmmss"));
    QString date;
    // A date in the file name outranks the one handed in, and the modification time is the last
    // resort. All three end up as year-to-second digits without separators.
    if (named.isValid())
        date = named.toString(QStringLiteral("yyyyMMddHHmmss"));
    else if (!file_datetime.isEmpty())
        date = file_datetime;
    else
        date = QFileInfo(filename_fullpath).lastModified().toString(QStringLiteral("yyyyMMddHHmmss"));
    transmitter->set_datetime(date);

    QProgressBar* bar = add_progress_row(ui.layout_progress_transmit, ui.spacer_progress_transmit,
                                         QStringLiteral("Transfert en attente ...  [") + name + QLatin1Char(']'));
    transmitter->set_progress_widgets(bar, bar->parentWidget());
    connect(transmitter, &Ze_Transmitter::set_progress, bar, &QProgressBar::setValue);
    connect(transmitter, &Ze_Transmitter::finished, this, &Ze_Transcode_presentation::transmit_finished);
    connect(transmitter, &Ze_Transmitter::error, this, &Ze_Transcode_presentation::transmit_error);
    // The journal item of a picture is its bare file name, while the full path is the entry's
    // source. check_app_log depends on this when it tests whether the picture still exists.
    Ze_Transcode_log::json_add_video_file(jpeg_origin_filename, name, server, port, transmit_code, date);
    // A picture is never transcoded, so the flag is cleared at once and a restore takes the upload
    // branch.
    Ze_Transcode_log::json_set_video_transcoding(jpeg_origin_filename, 0);
    const QString key = transmitter->get_picture_path();
    transmit_threads.insert(key, transmitter);
    transmit_progress_bars.insert(key, bar);
    transmit_list.append(key);
    log_line(QStringLiteral("transmit jpeg :: wainting list size : ") + QString::number(transmit_list.size()));
    if (transmit_list.size() == 1)
        transmitter->start();
    update_transmit_title();
}

// A finished upload keeps its gray row and its worker until stop_transmit clears them; only its
// key leaves the list. The next head is started after that removal, otherwise the same worker
// would be addressed again.
void Ze_Transcode_presentation::transmit_finished(const QString& video_origin_filename, const QString& zevideo_file,
                                                  QWidget*)
{
    if (is_dropped(sender()))
        return;
    log_line(QStringLiteral("transmit_finished :: ") + zevideo_file);
    if (transmit_list.contains(zevideo_file)) {
        log_line(QStringLiteral("position ") + QString::number(transmit_list.indexOf(zevideo_file)));
        if (Ze_Transmitter* transmitter = transmit_threads.value(zevideo_file)) {
            if (QProgressBar* bar = transmitter->get_progress_bar()) {
                bar->setValue(100);
                bar->setStyleSheet(QLatin1String(kGrayChunk));
            }
        }
        transmit_list.removeOne(zevideo_file);
    }
    if (!transmit_list.isEmpty()) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::next file ") + transmit_list.first());
        start_transmit_head();
    }
    update_transmit_title();
    // The item leaves the journal after the upload has succeeded. Removing it any earlier would
    // lose the upload if the program ended in between.
    Ze_Transcode_log::json_remove_video_file(video_origin_filename, zevideo_file);
    log_line(video_origin_filename + QStringLiteral(" is transcoding ")
             + (Ze_Transcode_log::json_is_transcoding(video_origin_filename) ? QStringLiteral("1") : QStringLiteral("0")));
    log_line(video_origin_filename + QStringLiteral(" list is empty  ")
             + (Ze_Transcode_log::json_get_waiting_list(video_origin_filename).isEmpty() ? QStringLiteral("1")
                                                                                         : QStringLiteral("0")));
}

// The failed upload gives up its place so that the next one can run, and its worker stays in the
// map for the retry. Its journal item is kept as well, so a restart queues it again even if the
// button is not used.
void Ze_Transcode_presentation::transmit_error(const QString&, const QString& zevideo_file, QWidget* widget)
{
    if (is_dropped(sender()))
        return;
    log_message(QStringLiteral("[INFO] ZeTranscode display ::transmit_error ") + zevideo_file);
    if (transmit_list.contains(zevideo_file)) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::position ")
                    + QString::number(transmit_list.indexOf(zevideo_file)));
        if (Ze_Transmitter* transmitter = transmit_threads.value(zevideo_file)) {
            if (QProgressBar* bar = transmitter->get_progress_bar())
                bar->setStyleSheet(QLatin1String(kRedRow));
        }
        transmit_error_list.append(zevideo_file);
        transmit_list.removeOne(zevideo_file);
        if (is_row_of(widget, ui.ui_scrollAreaWidgetContents_transmit))
            add_retry_button(widget, zevideo_file, &Ze_Transcode_presentation::retry_transmit);
        log_line(QStringLiteral("transmit_error -- p_zevideo_filename_waiting_list size : ")
                 + QString::number(transmit_list.size()));
    }
    if (!transmit_list.isEmpty()) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::next file ") + transmit_list.first());
        start_transmit_head();
    }
    update_transmit_title();
    log_line(QStringLiteral("transmit_error -- p_zevideo_filename_waiting_list size : ")
             + QString::number(transmit_list.size()));
}

void Ze_Transcode_presentation::retry_transmit()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString key = button->objectName();
    log_message(QStringLiteral("[INFO] ZeTranscode display ::retry_transmit ") + key);
    // The upload goes to the end of the list, so the head started below may be a different file.
    transmit_list.append(key);
    button->hide();
    button->deleteLater();
    log_message(QStringLiteral("[INFO] ZeTranscode display ::retry_transmit    ")
                + QString::number(transmit_threads.size()));
    if (transmit_threads.contains(key)) {
        log_line(QStringLiteral("contain key"));
        if (Ze_Transmitter* transmitter = transmit_threads.value(key)) {
            log_line(QStringLiteral("contain object"));
            if (QProgressBar* bar = transmitter->get_progress_bar()) {
                log_line(QStringLiteral("contain progressbar"));
                bar->setFormat(QStringLiteral("Transfert en attente ...  [") + file_name_of(key) + QLatin1Char(']'));
                bar->setStyleSheet(QLatin1String(kWaitingAgain));
            }
        }
    }
    log_message(QStringLiteral("[INFO] ZeTranscode display ::p_zevideo_filename_waiting_list              ")
                + QString::number(transmit_list.size()));
    if (transmit_list.isEmpty())
        return;
    int running = 0;
    // The map also holds finished and failed workers, so its size says nothing about how many are
    // at work; each one is asked instead. With three or more running, the retried item just waits
    // in the list.
    for (Ze_Transmitter* transmitter : std::as_const(transmit_threads))
        running += transmitter && transmitter->is_running() ? 1 : 0;
    log_message(QStringLiteral("[INFO] ZeTranscode display ::run_new              ") + QString::number(running));
    if (running < 3)
        start_transmit_head();
    update_transmit_title();
}

// One button serves both directions, and transmit_paused tells which is due. Pausing touches each
// listed worker that is running, while resuming restarts the head alone, since the others follow
// in turn.
void Ze_Transcode_presentation::pause_transmit()
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::pause_transmit"));
    if (transmit_paused) {
        if (!transmit_list.isEmpty()) {
            log_message(QStringLiteral("[INFO] ZeTranscode display ::pause_transmit start ") + transmit_list.first());
            resume_transmit_head();
        }
        ui.button_pause_transmit->setText(QStringLiteral("Mettre en pause"));
    } else {
        bool paused = false;
        for (const QString& key : std::as_const(transmit_list)) {
            Ze_Transmitter* transmitter = transmit_threads.value(key);
            if (transmitter && transmitter->is_running()) {
                transmitter->pause();
                paused = true;
            }
        }
        // The label offers to resume only if at least one worker was actually paused.
        ui.button_pause_transmit->setText(paused ? QStringLiteral("Reprendre") : QStringLiteral("Mettre en pause"));
    }
    // The flag changes after resume_transmit_head has returned. The restart that method may leave
    // for later still finds the new value, because it is delivered through the event loop once the
    // thread has ended.
    transmit_paused = !transmit_paused;
}

void Ze_Transcode_presentation::stop_transmit()
{
    const int answer = Prompt::message(PromptQuestion::choice(
        QMessageBox::Warning, QStringLiteral("Attention"),
        QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"),
        {QStringLiteral("Oui"), QStringLiteral("Non")}, {QMessageBox::YesRole, QMessageBox::NoRole}));
    if (answer != 0)
        return;
    ui.button_stop_transmit->setEnabled(false);
    ui.button_stop_transmit->setText(QStringLiteral("Chargement en cours ..."));
    log_message(QStringLiteral("[INFO] ZeTranscode display ::stop_transmit"));
    // A copy is walked because keys are removed from transmit_list on the way.
    for (const QString& key : QStringList(transmit_list)) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::STOP ") + key);
        // take removes the worker from the map, so the loop further down does not drop it a second
        // time.
        Ze_Transmitter* transmitter = transmit_threads.take(key);
        if (transmitter)
            transmitter->stop();
        drop_thread(transmitter);
        // Only the item's key is at hand here, not the video it came from, so it is removed from
        // all the journal entries.
        Ze_Transcode_log::json_remove_from_all_videos(key);
        delete transmit_progress_bars.take(key);
        transmit_list.removeOne(key);
        // As in stop_transcode, this covers minute files in the transmission folder. A picture or
        // recording sent from elsewhere keeps its file.
        if (key.contains(QLatin1String("ZETRANSMISSION_FILES")) && key.contains(QLatin1String("zevideo")))
            delete_minute_pair(key);
    }
    for (const QString& key : QStringList(transmit_error_list)) {
        Ze_Transcode_log::json_remove_from_all_videos(key);
        transmit_error_list.removeOne(key);
    }
    // Done and failed uploads have no row any more: their workers go too.
    for (Ze_Transmitter* transmitter : transmit_threads.values())
        drop_thread(transmitter);
    transmit_threads.clear();
    // The remaining entries name bars of finished and failed rows, which the next call deletes
    // along with their rows.
    transmit_progress_bars.clear();
    clear_progress_layout(ui.layout_progress_transmit, ui.spacer_progress_transmit);
    ui.button_stop_transmit->setText(QStringLiteral("Annuler et supprimer les transmissions"));
    ui.button_stop_transmit->setEnabled(true);
    ui.label_title_transmission->setText(QStringLiteral("Transmissions"));
}

void Ze_Transcode_presentation::display_error_message(const QString& message, const QString& filename)
{
    log_line(QStringLiteral("display error :: message : ") + message);
    log_line(QStringLiteral("display error :: filename : ") + filename);
    // Shown as rich text: what comes from files and servers is escaped.
    const QString text = filename.isEmpty() ? message
                                            : QStringLiteral("Fichier : ") + filename.toHtmlEscaped()
                                                  + QStringLiteral("<br><br>") + message.toHtmlEscaped();
    Prompt::message(PromptQuestion::notice(QMessageBox::Warning, QStringLiteral("Erreur"), text));
    // This is also the slot for test_error, so a failed connection check brings the button back by
    // this route. Callers that report an error and return need not do it themselves.
    set_button_ready();
}

// ------------------------------------------------------------ pictures

QString Ze_Transcode_presentation::converted_picture_name(const QString& source, int width, int height)
{
    // "/a/photo.tiff" scaled to 640 by 480 becomes "photo_640x480_" followed by eight hex digits
    // and ".jpeg". The digits depend only on the source path, so converting the same picture to
    // the same size again overwrites the earlier result and does not add a file.
    const QString name = file_name_of(source);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? name.left(dot) : name;
    // Same-named pictures of other folders get names of their own.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    // The size is part of the name so that versions of one picture in different sizes do not
    // overwrite each other.
    return base + QLatin1Char('_') + QString::number(width) + QLatin1Char('x') + QString::number(height)
           + QLatin1Char('_') + tag + QStringLiteral(".jpeg");
}

void Ze_Transcode_presentation::convert_jpeg(const QString& video_origin_filename, const QString& filename_fullpath,
                                             const QString& file_datetime, const QString& convert)
{
    log_line(QStringLiteral("convert_jpeg :: origin   :: ") + video_origin_filename);
    log_line(QStringLiteral("convert_jpeg :: path     :: ") + filename_fullpath);
    // -1 stands for a dimension the profile does not give, and is replaced by the picture's own
    // once it is loaded.
    int width = -1;
    int height = -1;
    // The size is read from the profile's label: "Medium (1280x720)" loses its ")", is split at
    // "(", and gives 1280 and 720. A label without both brackets, or without an "x" between them,
    // keeps the original size, and "(1280x)" sets the width alone.
    if (convert.contains(QLatin1Char('(')) && convert.contains(QLatin1Char(')'))) {
        QString size = convert;
        size.remove(QLatin1Char(')'));
        size = size.split(QLatin1Char('(')).value(1);
        if (size.contains(QLatin1Char('x'))) {
            const QStringList wh = size.split(QLatin1Char('x'));
            if (!wh.value(0).isEmpty())
                width = wh.value(0).toInt();
            if (!wh.value(1).isEmpty())
                height = wh.value(1).toInt();
        }
    }
    log_line(QStringLiteral("convert_jpeg :: dest size     :: ") + QString::number(width) + QLatin1Char('x')
             + QString::number(height));
    QStringList formats;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        formats.append(QString::fromLatin1(format));
    log_line(QStringLiteral("convert_jpeg :: image formats :: ") + formats.join(QLatin1Char(' ')));
    // A file that cannot be read gives a null image. Scaling it gives another null image, the save
    // below fails, and the method ends with a log line and nothing queued.
    const QImage picture(filename_fullpath);
    if (width == -1)
        width = picture.width();
    if (height == -1)
        height = picture.height();
    // The two numbers are a frame to fit into, not the final size: 4000 by 3000 in a frame of 1280
    // by 720 becomes 960 by 720. The output name is therefore built from the scaled image.
    const QImage scaled = picture.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation);
    const QString folder = transmission_folder();
    // mkdir creates a single level, so the parent folder has to exist. A failure is only logged
    // here, and the save then fails and ends the conversion.
    if (!QDir(folder).exists() && !QDir().mkdir(folder))
        log_message(QStringLiteral("[ERROR] ZeTranscode display :: convert_jpeg :: failed to create dir ") + folder);
    // The name is appended directly, so transmission_folder() has to end with a slash.
    const QString output = folder + converted_picture_name(filename_fullpath, scaled.width(), scaled.height());
    log_line(QStringLiteral("convert_jpeg :: output_filepath     :: ") + output);
    if (!scaled.save(output, "JPEG")) {
        log_message(QStringLiteral("[ERROR] ZeTranscode display :: convert_jpeg :: failed to register temporary file ")
                    + output);
        return;
    }
    // From here on the converted file is its own origin, so the journal lists it and not the
    // source picture. The date is handed along because the size and tag in the new name keep it
    // from parsing as a date.
    transmit_data(output, output, file_datetime);
}

// ------------------------------------------------------------ journal restore

void Ze_Transcode_presentation::check_app_log()
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::check_app_log"));
    // The journal's sources fall into two groups: videos whose transcode did not end are encoded
    // again, and the others have their waiting uploads queued with the connection stored for them.
    const QStringList sources = Ze_Transcode_log::json_get_video_files();
    // Kept for a run with a readable key: its codes open with that key only.
    if (!sources.isEmpty() && !key_usable(QStringLiteral("check_app_log"))) {
        display_error_message(TransmissionKey::unusable_key_message(), QString());
        return;
    }
    for (const QString& source : sources) {
        log_message(QStringLiteral("[INFO] ZeTranscode display ::check_app_log :: file ") + source);
        if (Ze_Transcode_log::json_is_transcoding(source)) {
            // The video is transcoded again from its start: its old minutes go.
            for (const QString& item : Ze_Transcode_log::json_get_waiting_list(source)) {
                // The minutes go from disk first and from the journal second. If the program ends
                // between the two, the entry is still there and the next run can deal with it
                // again.
                delete_minute_pair(item);
                Ze_Transcode_log::json_remove_video_file(source, item);
            }
            const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(source);
            log_message(QStringLiteral("[INFO] ZeTranscode display ::check_app_log :: transcode file ") + source);
            // The stored server, port, code, date and quality are passed on, so a change on the
            // page since then does not affect the restored transcode.
            transcode_file(source, info.value(QStringLiteral("server")), info.value(QStringLiteral("port")),
                           info.value(QStringLiteral("transmission_key")), info.value(QStringLiteral("datetime")),
                           info.value(QStringLiteral("quality")));
            start_transcode_head();
            // No uploads are queued for this source now, because transcode_minute_finished queues
            // each minute as it is encoded again.
            continue;
        }
        const QStringList waiting = Ze_Transcode_log::json_get_waiting_list(source);
        if (waiting.isEmpty())
            continue;
        // For a picture the source path is tested for existence, since its journal item is a bare
        // name. For a video each item is the path of a minute file and is tested itself.
        const bool picture = ImportFileKind::is_picture(source);
        for (const QString& item : waiting) {
            // An item whose file is gone would only fail: it leaves the journal.
            if (!QFileInfo::exists(picture ? source : item)) {
                log_message(QStringLiteral("[INFO] ZeTranscode display ::check_app_log :: file gone ") + item);
                Ze_Transcode_log::json_remove_video_file(source, item);
                continue;
            }
            const QMap<QString, QString> info = Ze_Transcode_log::json_get_video_info(source);
            const QString server = info.value(QStringLiteral("server"));
            const QString port = info.value(QStringLiteral("port"));
            const QString code = info.value(QStringLiteral("transmission_key"));
            const QString datetime = info.value(QStringLiteral("datetime"));
            if (picture) {
                log_message(QStringLiteral("[INFO] ZeTranscode display ::check_app_log :: set image : ") + source);
                // The stored date goes along and is used when the picture's name holds none, so
                // the restored upload gets the same date as the first attempt.
                transmit_jpeg_data(source, item, server, port, code, datetime);
            } else {
                // transmit_data appends ".zevideo" itself, so the ending is taken off first;
                // otherwise "a/b.zevideo" would be looked for as "a/b.zevideo.zevideo".
                QString base = item;
                base.remove(QLatin1String(".zevideo"));
                transmit_data(source, base, server, port, code, datetime);
            }
        }
        start_transmit_head();
    }
}
