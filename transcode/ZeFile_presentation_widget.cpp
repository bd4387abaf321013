/*
 * Shows one queued entry as a row, either a single file with an editable start time or a camera's
 * period of a recorded day as fixed text. For a file, start_time_text looks for a time in the seek
 * index or in the file name, and the constructor falls back to the modification time if that
 * fails. Both constructors share make_delete_button and finish_layout; the first must run before
 * the button is placed, the second after m_layout exists. Deletion is only requested by signal,
 * with the entry's absolute path.
 */
#include "transcode/ZeFile_presentation_widget.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "transcode/SeekIndexLines.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {
// Seventeen digits with milliseconds, the form start_time_text aims for; kSeconds below is the
// same without the last three.
const QString kStamp = QStringLiteral("yyyyMMddHHmmsszzz");
const QString kSeconds = QStringLiteral("yyyyMMddHHmmss");

void log_line(const QString& text)
{
    log_message(QStringLiteral("[INFO] ZeFile Presentation :: ") + text);
}

const char kEditStyle[] =
    "QDateTimeEdit { color: #fff; background-color: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.5);"
    " border-radius: .25rem; padding: .25rem .5rem; width: 150px; height: 25px; }"
    "QDateTimeEdit::up-button { image: url(:/imgs/arrow_up_white.png); }"
    "QDateTimeEdit::down-button { image: url(:/imgs/arrow_down_white.png); }";

const char kDeleteStyle[] =
    "QPushButton { border: none; border-radius: 6px; margin-top: 8px;"
    " background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f6f7fa, stop: 1 #dadbde); }";
} // namespace

// Reads no further than the first frame, because the callback returns false. An index that cannot
// be opened and one without frames both give SeekIndexLines::no_frame().
ZeFrame ZeFile_presentation_widget::get_seek_first_frame(const QString& seek_path)
{
    log_line(QStringLiteral("Open Seek File ") + seek_path);
    ZeFrame first = SeekIndexLines::no_frame();
    bool found = false;
    if (!SeekIndexLines::read(seek_path, [&](const ZeFrame& frame) {
            first = frame;
            found = true;
            return false;
        })) {
        log_message(QStringLiteral("[ERROR] ZeFile Presentation :: Error Opening Seek File ") + seek_path);
        return first;
    }
    if (found)
        log_line(QStringLiteral("return frame timestamp ") + first.get_timestamp());
    return first;
}

// Returns the start time as text for kStamp, or an empty string when the file offers none. Text
// joined from separate date and time parts is not checked here, so the caller has to test that it
// parses.
QString ZeFile_presentation_widget::start_time_text(const QFileInfo& fileinfo)
{
    const QString name = fileinfo.fileName();
    if (name.contains(QLatin1String(".zevideo"))) {
        log_line(QStringLiteral("zevideo filename  ") + fileinfo.filePath());
        QString seek = fileinfo.filePath();
        // The recording's index has the same path with "zevideo" replaced by "zeseek".
        seek.replace(QLatin1String("zevideo"), QLatin1String("zeseek"));
        const ZeFrame frame = get_seek_first_frame(seek);
        // An offset of -1 marks the placeholder for no frame; its timestamp must not be used.
        return frame.get_offset() != -1 ? frame.get_timestamp() : QString();
    }
    if (!name.contains(QLatin1Char('_')))
        return QString();
    // The suffix first: a video's extension would spoil its time part.
    const QString rest = fileinfo.suffix().isEmpty() ? name : fileinfo.completeBaseName();
    const QStringList parts = rest.split(QLatin1Char('_'));
    QString text;
    // Looks for one part holding date and time together: "cam1_20240115083000" gives
    // "20240115083000000". If several parts qualify, the last one wins.
    for (const QString& part : parts) {
        log_line(QStringLiteral("check datetime in value ") + part);
        if (QDateTime::fromString(part, kSeconds).isValid())
            text = part + QStringLiteral("000");
    }
    // Otherwise date and time are taken from neighbouring parts. With exactly four parts they are
    // the third and fourth, with three or with more than four the second and third:
    // "cam1_20240115_083000" gives "20240115" and "083000".
    if (text.isEmpty() && parts.size() >= 3) {
        const bool four = parts.size() == 4;
        QString time = four ? parts.at(3) : parts.at(2);
        // Six digits or fewer carry no milliseconds, so zeros are added to fit kStamp: "083000"
        // becomes "083000000", while "083000123" stays.
        if (time.size() < 7)
            time += QStringLiteral("000");
        text = (four ? parts.at(2) : parts.at(1)) + time;
        log_line(QStringLiteral("check datetime ") + text);
    }
    return text;
}

ZeFile_presentation_widget::ZeFile_presentation_widget(const QFileInfo& fileinfo, int width)
    : QWidget(nullptr), m_fileinfo(fileinfo)
{
    log_line(QStringLiteral("width()  ") + QString::number(width));
    log_line(QStringLiteral("filename_width  ") + QString::number(width - 250));
    m_label_name = new QLabel(fileinfo.fileName(), this);
    // Equal minimum and maximum fix the column, so that rows built with the same width line up. Of
    // a width of 600 the name gets 350, which leaves 250 for the date edit and the button.
    m_label_name->setMinimumWidth(width - 250);
    m_label_name->setMaximumWidth(width - 250);

    m_datetime_edit = new QDateTimeEdit(this);
    m_datetime_edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    m_datetime_edit->setMinimumWidth(150);
    m_datetime_edit->setMaximumWidth(150);
    const QString text = start_time_text(fileinfo);
    const QDateTime when = QDateTime::fromString(text, kStamp);
    // Empty text means the name or index gave no time, which is normal and not logged as an error;
    // text that does not parse is handled separately below.
    if (text.isEmpty()) {
        m_datetime_edit->setDateTime(fileinfo.lastModified());
    } else if (when.isValid()) {
        log_line(QStringLiteral("check datetime :: set new datetime for JPEG ") + text);
        m_datetime_edit->setDateTime(when);
    } else {
        // Not the edit's 1 January 2000: a time the file really has.
        log_message(QStringLiteral("[ERROR] ZeFile Presentation :: check datetime :: ") + text
                    + QStringLiteral(" not valid"));
        m_datetime_edit->setDateTime(fileinfo.lastModified());
    }
    m_datetime_edit->setStyleSheet(QLatin1String(kEditStyle));

    make_delete_button();
    m_layout = new QGridLayout(this);
    m_layout->addWidget(m_label_name, 0, 0);
    m_layout->addWidget(m_datetime_edit, 0, 1);
    m_layout->addWidget(m_button_delete, 0, 2, 1, 2);
    finish_layout();
}

// The row of a recorded day. Both timestamps are expected as kSeconds text and are kept unchanged
// in the members; no date edit is created, so the period cannot be altered here.
ZeFile_presentation_widget::ZeFile_presentation_widget(const QFileInfo& day_folder, const QString& camera,
                                                       const QString& first_timestamp, const QString& last_timestamp,
                                                       int width)
    : QWidget(nullptr), m_fileinfo(day_folder), m_first_timestamp(first_timestamp), m_last_timestamp(last_timestamp),
      m_camera_name(camera)
{
    m_layout = new QGridLayout(this);
    m_label_name = new QLabel(QStringLiteral("Camera ") + camera, this);
    m_label_name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_label_name->setMinimumWidth(width - 320);
    m_label_name->setMaximumWidth(width - 320);
    m_layout->addWidget(m_label_name, 0, 0);
    log_line(QStringLiteral("m_first_timestamp : ") + first_timestamp);
    const QDateTime first = QDateTime::fromString(first_timestamp, kSeconds);
    const QDateTime last = QDateTime::fromString(last_timestamp, kSeconds);
    // The date is taken from the first timestamp only: "20240115083000" and "20240115091500" show
    // as "[ 2024-01-15 / 08:30:00-09:15:00 ]". A timestamp that does not parse leaves its place
    // blank.
    auto* period = new QLabel(QStringLiteral("[ ") + first.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" / ")
                                  + first.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('-')
                                  + last.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" ]"),
                              this);
    period->setMinimumWidth(220);
    period->setMaximumWidth(220);
    m_layout->addWidget(period, 0, 1);
    make_delete_button();
    m_layout->addWidget(m_button_delete, 0, 2);
    finish_layout();
}

// Creates and connects the button but does not place it, as the two constructors use different
// grid cells.
void ZeFile_presentation_widget::make_delete_button()
{
    m_button_delete = new QPushButton(this);
    m_button_delete->setIcon(QIcon(QStringLiteral(":/imgs/close-black-solid.png")));
    m_button_delete->setText(QString());
    m_button_delete->setStyleSheet(QLatin1String(kDeleteStyle));
    m_button_delete->setFixedWidth(10);
    connect(m_button_delete, &QPushButton::clicked, this, &ZeFile_presentation_widget::delete_current);
}

void ZeFile_presentation_widget::finish_layout()
{
    // Ties the widget's minimum and maximum size to what the layout needs, so the row follows its
    // fixed-width columns.
    m_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stores the same absolute path that delete_current emits, so the row can be matched to its
    // entry.
    setWindowFilePath(m_fileinfo.absoluteFilePath());
}

void ZeFile_presentation_widget::delete_current()
{
    log_line(QStringLiteral("clicked delete_current"));
    const int answer = Prompt::message(PromptQuestion::choice(
        QMessageBox::Warning, tr("Attention"), tr("Confirmer la suppression ?"), {tr("Oui"), tr("Non")},
        {QMessageBox::ActionRole, QMessageBox::ActionRole}));
    // Answer 1 is the position of "Non" in the list above and leaves the entry alone. The row
    // neither removes itself nor touches the file; that is up to the receiver of the signal.
    if (answer != 1)
        emit delete_zefile_presentation(m_fileinfo.absoluteFilePath());
}
