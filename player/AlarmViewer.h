#pragma once

#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QLabel;
class QMenu;
class QScrollArea;

// An alarm picture as the player hands it to the viewer: the picture's file
// information and eleven texts, of which the viewer reads the file name
// (first), the camera's display name (third) and the path (fourth).
struct AlarmPictureRecord {
    QFileInfo info;
    QStringList texts;

    QString file_name() const { return texts.value(0); }
    QString camera_name() const { return texts.value(2); }
    QString path() const { return texts.value(3); }
};

// A window of its own showing one still picture (an alarm picture or a
// snapshot of the player's view) with a menu to save it. Deleted when closed.
class AlarmViewer : public QMainWindow
{
    Q_OBJECT
public:
    // A snapshot: the picture and its proposed file name.
    AlarmViewer(const QImage& picture, const QString& name);
    // An alarm picture: its full-size file (a thumbnail's path names it).
    explicit AlarmViewer(const AlarmPictureRecord& record);

    // A name fit for a file: reserved characters become "_", trailing blanks
    // and dots go, an empty result is "fichier".
    static QString safe_file_name(const QString& name);
    // The proposed name of an alarm picture ("Entrée Nord" and
    // 12_345_20250619_091625-thumb.jpg give EntréeNord_345_2025-06-19_091625.jpg).
    static QString alarm_save_name(const QString& camera_name, const QString& file_name);

    QString save_name() const { return m_save_name; }
    QString source_file() const { return m_source_file; }
    QString shown_path() const { return m_shown_path; }
    const QImage& picture() const { return m_picture; }
    QLabel* picture_label() const { return m_label; }

public slots:
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shrinks the window (the picture keeps its shape) until its frame fits
    // the free area of its screen, and moves it inside.
    void keep_on_screen();
    void build_window();
    void show_picture(const QImage& picture, const QString& path);
    bool write_to(const QString& path, QString* error) const;

    QLabel* m_label = nullptr;
    QScrollArea* m_scroll = nullptr;
    QString m_shown_path;
    QString m_source_file;
    QImage m_picture;
    QString m_save_name;
    QMenu* m_file_menu = nullptr;
    // Until the window manager has framed the window and it lies inside the
    // screen: the user moves it as he likes afterwards.
    bool m_placing = true;
};
