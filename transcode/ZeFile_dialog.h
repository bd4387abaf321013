#pragma once

#include "player/ZeFrame.h"

#include <QDialog>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QTimeEdit;
class ZeDialog_date;

// Asks what of a dropped folder to queue: its videos and pictures (one check
// box each), or, when it holds recordings, its recording days (one row each,
// with a camera and the period its minute files cover).
class ZeFile_dialog : public QDialog
{
    Q_OBJECT
public:
    ZeFile_dialog(const QList<QFileInfo>& videos, const QList<QFileInfo>& pictures,
                  const QList<QFileInfo>& recording_files, const QList<QFileInfo>& recording_days);

    QCheckBox* get_video_checkbox() const { return m_checkbox_videos; }
    QCheckBox* get_image_checkbox() const { return m_checkbox_images; }
    QList<ZeDialog_date*> get_dialog_date_list() const { return m_dialog_date_list; }
    // The date "yyyyMMdd" the period computation last found for a row.
    QString get_date(ZeDialog_date* row) const { return m_date.value(row); }

    void get_cameras_information_from_zefiles(const QList<QFileInfo>& recording_files, QComboBox* combobox,
                                              const QString& day);
    void set_duration_from_zefiles(const QList<QFileInfo>& recording_files, const QString& camera, QTimeEdit* first,
                                   QTimeEdit* last, const QString& day);
    static ZeFrame get_seek_last_frame(const QString& seek_path);

    // Runs the dialog modally; a test seam may answer in its place.
    int run();
    static void set_runner_for_tests(std::function<int(ZeFile_dialog*)> runner);

public slots:
    void combobox_camera_text_changed(const QString& text);

private:
    ZeDialog_date* row_of(QTimeEdit* edit) const;

    QCheckBox* m_checkbox_videos = nullptr;
    QCheckBox* m_checkbox_images = nullptr;
    QList<ZeDialog_date*> m_dialog_date_list;
    QList<QFileInfo> m_zefile_list;
    QHash<ZeDialog_date*, QString> m_date;
};
