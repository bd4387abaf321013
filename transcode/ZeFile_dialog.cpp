/*
 * Builds a Yes/No dialog whose content depends on the lists given: plain check boxes for videos
 * and pictures, or one row per recording day. For each row the constructor first fills the camera
 * list, then computes the period of the camera that ends up selected. A later camera change comes
 * back through combobox_camera_text_changed, which repeats the period computation on the stored
 * file list. The start of a period comes from a file name, its end from the last entry of a seek
 * index.
 */
#include "transcode/ZeFile_dialog.h"

#include "app/Log.h"
#include "transcode/SeekIndexLines.h"
#include "transcode/ZeDialog_date.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// Shared by all dialogs of the process; while it is empty, run() shows the real dialog.
std::function<int(ZeFile_dialog*)> test_runner;

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeFile dialog ::") + text);
}

// The camera id of a recording file's name: the part before its first "_".
QString camera_of(const QString& name)
{
    return name.section(QLatin1Char('_'), 0, 0);
}

// The day is looked for in the whole path, so a file also matches through its folder's name; an
// empty day matches every file. The camera must equal the name's first part exactly:
// "cam1_20240115_083000.zevideo" belongs to "cam1", not to "cam".
bool is_candidate(const QFileInfo& file, const QString& camera, const QString& day)
{
    const QString name = file.fileName();
    return (day.isEmpty() || file.absoluteFilePath().contains(day)) && name.contains(QLatin1String(".zevideo"))
           && name.contains(QLatin1Char('_')) && camera_of(name) == camera;
}
} // namespace

void ZeFile_dialog::set_runner_for_tests(std::function<int(ZeFile_dialog*)> runner)
{
    test_runner = std::move(runner);
}

int ZeFile_dialog::run()
{
    if (test_runner) {
        const int result = test_runner(this);
        // Keeps result() in step with the returned value, as exec() would.
        setResult(result);
        return result;
    }
    return exec();
}

ZeFile_dialog::ZeFile_dialog(const QList<QFileInfo>& videos, const QList<QFileInfo>& pictures,
                             const QList<QFileInfo>& recording_files, const QList<QFileInfo>& recording_days)
    : QDialog(nullptr), m_zefile_list(recording_files)
{
    resize(200, 200);
    setMaximumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Plusieurs fichiers présent dans le dossier."), this));
    layout->addWidget(new QLabel(tr("Souhaitez-vous les placer dans la file ?"), this));
    // Check boxes appear only if one of the recording lists is empty, and then only for non-empty
    // groups, so get_video_checkbox and get_image_checkbox can return null.
    if (recording_files.isEmpty() || recording_days.isEmpty()) {
        if (!videos.isEmpty()) {
            m_checkbox_videos = new QCheckBox(QString::number(videos.size()) + tr(" vidéos"), this);
            m_checkbox_videos->setChecked(true);
            layout->addWidget(m_checkbox_videos);
        }
        if (!pictures.isEmpty()) {
            m_checkbox_images = new QCheckBox(QString::number(pictures.size()) + tr(" images"), this);
            m_checkbox_images->setChecked(true);
            layout->addWidget(m_checkbox_images);
        }
    } else {
        for (const QFileInfo& day : recording_days) {
            log_line(QStringLiteral(" contruct :: zedir          ") + day.absoluteFilePath());
            log_line(QStringLiteral(" contruct :: fileinfo_list_from_ze_dir size ")
                     + QString::number(recording_files.size()));
            // A day whose folder no longer exists gets no row, so there can be fewer rows than
            // days.
            if (!QFileInfo::exists(day.absoluteFilePath()))
                continue;
            auto* row = new ZeDialog_date(this);
            // The label doubles as the day key: the camera slot reads it back to select the files.
            row->get_checkbox_day()->setText(day.fileName());
            get_cameras_information_from_zefiles(recording_files, row->get_combobox_camera(), day.fileName());
            layout->addWidget(row);
            // Must come before set_duration_from_zefiles, which finds the row through this list in
            // order to store its date.
            m_dialog_date_list.append(row);
            connect(row, &ZeDialog_date::camera_text_changed, this, &ZeFile_dialog::combobox_camera_text_changed);
            // Called directly because filling the combo box emits no signal that would trigger it.
            set_duration_from_zefiles(recording_files, row->get_combobox_camera()->currentText(),
                                      row->get_timeedit_first(), row->get_timeedit_last(), day.fileName());
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ZeFile_dialog::get_cameras_information_from_zefiles(const QList<QFileInfo>& recording_files,
                                                          QComboBox* combobox, const QString& day)
{
    log_line(QStringLiteral("get_cameras_information_from_zefiles"));
    QStringList cameras;
    for (const QFileInfo& file : recording_files) {
        log_line(QStringLiteral("get_cameras_information_from_zefiles :: filename ") + file.absoluteFilePath());
        // An empty day turns the filter off.
        if (!day.isEmpty() && !file.absoluteFilePath().contains(day))
            continue;
        if (!file.fileName().contains(QLatin1Char('_')))
            continue;
        const QString camera = camera_of(file.fileName());
        // Each camera is listed once, in the order its first file appears; the first one becomes
        // the selected entry.
        if (!cameras.contains(camera))
            cameras.append(camera);
    }
    // Clearing and filling would otherwise emit currentTextChanged and start a period computation
    // for each intermediate selection.
    const QSignalBlocker quiet(combobox);
    combobox->clear();
    combobox->addItems(cameras);
}

void ZeFile_dialog::set_duration_from_zefiles(const QList<QFileInfo>& recording_files, const QString& camera,
                                               QTimeEdit* first, QTimeEdit* last, const QString& day)
{
    log_line(QStringLiteral("set_duration_from_zefiles : fileinfos_list size         ")
             + QString::number(recording_files.size()));
    // The first match in list order gives the start and the last usable one the end, so the list
    // has to be in chronological order for the period to be right.
    QString start;
    for (const QFileInfo& file : recording_files) {
        log_line(QStringLiteral("set_duration_from_zefiles : check filename          ") + file.fileName());
        if (!is_candidate(file, camera, day))
            continue;
        // The third "_" part up to the first dot: "cam1_20240115_083000.zevideo" gives "083000".
        start = file.fileName().section(QLatin1Char('_'), 2, 2).section(QLatin1Char('.'), 0, 0);
        break;
    }
    QString end;
    QString date;
    // Walks backwards until an end time is found. An index that is unreadable or has no valid
    // timestamp leaves end empty, and the next earlier file is tried.
    for (qsizetype i = recording_files.size() - 1; i >= 0 && end.isEmpty(); --i) {
        const QFileInfo& file = recording_files.at(i);
        if (!is_candidate(file, camera, day))
            continue;
        QString seek = file.absoluteFilePath();
        // The index path is the video path with "zevideo" replaced wherever it occurs, folder
        // names included.
        seek.replace(QLatin1String("zevideo"), QLatin1String("zeseek"));
        const QDateTime when =
            QDateTime::fromString(get_seek_last_frame(seek).get_timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"));
        // A last timestamp of "20240115083159040" gives the end "083159" and the date "20240115".
        end = when.toString(QStringLiteral("HHmmss"));
        date = when.toString(QStringLiteral("yyyyMMdd"));
    }
    log_line(QStringLiteral("set_duration_from_zefiles : first timestamp         ") + start);
    log_line(QStringLiteral("set_duration_from_zefiles : last timestamp          ") + end);
    // The first edit identifies the row. The date is stored even when empty, so a camera without a
    // usable index does not keep the previous camera's date.
    if (ZeDialog_date* row = row_of(first))
        m_date.insert(row, date);
    const QTime start_time = QTime::fromString(start, QStringLiteral("HHmmss"));
    const QTime end_time = QTime::fromString(end, QStringLiteral("HHmmss"));
    // An invalid time leaves the edit at its present value.
    if (start_time.isValid())
        first->setTime(start_time);
    if (end_time.isValid())
        last->setTime(end_time);
}

ZeDialog_date* ZeFile_dialog::row_of(QTimeEdit* edit) const
{
    for (ZeDialog_date* row : m_dialog_date_list) {
        if (row->get_timeedit_first() == edit)
            return row;
    }
    // An edit that belongs to no row of this dialog; the caller then stores no date.
    return nullptr;
}

void ZeFile_dialog::combobox_camera_text_changed(const QString& text)
{
    // Works only when invoked by a row's signal; on a direct call sender() is null and nothing
    // happens.
    auto* row = qobject_cast<ZeDialog_date*>(sender());
    if (!row)
        return;
    log_message(QStringLiteral("[INFO] ZeFile dialog :: combobox_camera_text_changed ") + text);
    set_duration_from_zefiles(m_zefile_list, row->get_combobox_camera()->currentText(), row->get_timeedit_first(),
                              row->get_timeedit_last(), row->get_checkbox_day()->text());
}

ZeFrame ZeFile_dialog::get_seek_last_frame(const QString& seek_path)
{
    ZeFrame last = SeekIndexLines::no_frame();
    qint64 offset = 0;
    qint32 previous_size = 0;
    bool any = false;
    const bool opened = SeekIndexLines::read(seek_path, [&](const ZeFrame& frame) {
        // The offset is the sum of the sizes of all earlier frames: sizes 100, 250 and 80 put the
        // last frame at 350.
        if (any)
            offset += previous_size;
        last = frame;
        last.set_offset(offset);
        previous_size = frame.get_size();
        any = true;
        // Keeps reading, since the last frame is known only at the end of the index.
        return true;
    });
    if (!opened) {
        log_message(QStringLiteral("[ERROR] ZeFile dialog :: get_seek_last_frame :: Error Opening Seek File ")
                    + seek_path);
        // The same value as for an index without frames, so callers cannot tell the two cases
        // apart; only the log does.
        return SeekIndexLines::no_frame();
    }
    log_message(QStringLiteral("[INFO] ZeFile dialog :: get_seek_last_frame:: Read Seek file :") + seek_path);
    return last;
}
