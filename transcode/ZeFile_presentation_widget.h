#pragma once

#include "player/ZeFrame.h"

#include <QFileInfo>
#include <QString>
#include <QWidget>

class QDateTimeEdit;
class QGridLayout;
class QLabel;
class QPushButton;

// One row of the transfer page's input list: a file with its start time
// (which the user may correct), or a recording day with its camera and
// period. The row's window file path is the absolute path it stands for.
class ZeFile_presentation_widget : public QWidget
{
    Q_OBJECT
public:
    // File form.
    ZeFile_presentation_widget(const QFileInfo& fileinfo, int width);
    // Day form; timestamps "yyyyMMddHHmmss".
    ZeFile_presentation_widget(const QFileInfo& day_folder, const QString& camera, const QString& first_timestamp,
                               const QString& last_timestamp, int width);

    QFileInfo* get_fileinfo() { return &m_fileinfo; }
    QDateTimeEdit* get_datetime_edit() const { return m_datetime_edit; }
    QString get_first_timestamp() const { return m_first_timestamp; }
    QString get_last_timestamp() const { return m_last_timestamp; }
    QString get_camera_name() const { return m_camera_name; }
    QLabel* get_name_label() const { return m_label_name; }

    // First line that counts of a seek index; the empty record otherwise.
    static ZeFrame get_seek_first_frame(const QString& seek_path);
    // The start time a file's name or seek index gives, "yyyyMMddHHmmsszzz";
    // empty when they give none.
    static QString start_time_text(const QFileInfo& fileinfo);

signals:
    void delete_zefile_presentation(const QString& absolute_path);

public slots:
    void delete_current();

private:
    void make_delete_button();
    void finish_layout();

    QLabel* m_label_name = nullptr;
    QGridLayout* m_layout = nullptr;
    QDateTimeEdit* m_datetime_edit = nullptr;
    QFileInfo m_fileinfo;
    QString m_first_timestamp;
    QString m_last_timestamp;
    QString m_camera_name;
    QPushButton* m_button_delete = nullptr;
};
