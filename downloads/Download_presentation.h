#pragma once

#include "downloads/DownloadFileRecord.h"
#include "downloads/Ui_Download_presentation.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

class DownloadPresentationModel;
class Presentation_Interface;
class QCloseEvent;

// The downloads page of a main window: the rows in progress or waiting ("En
// cours"), the finished ones ("Réussis") and the failed ones ("Échoués").
// It starts waiting rows two at a time, moves an ended row to its table as a
// new copy, and rebuilds a failed export or multi-file row on "Relancer".
class Download_presentation : public QWidget, public Ui::Download_presentation
{
    Q_OBJECT
public:
    explicit Download_presentation(QWidget* parent = nullptr);
    ~Download_presentation() override;

    void add_item(Presentation_Interface* row);
    void set_display_geometry(const QRect& geometry);
    // Rows in progress whose stop button is enabled. Virtual so that a table
    // with running rows can stand in for it.
    virtual int active_download_count() const;
    int running_download_count() const;

    // "Téléchargements actifs": true when the user answers "Oui".
    static bool confirm_cancel_active_downloads(QWidget* parent);

    // Takes this page's files out of the download register (and no other
    // window's): its downloads were cancelled and must not resume.
    void forget_register_entries();

    // The program ends without the user (a termination signal): every row
    // stops where it is and keeps its register entries and files, so that
    // the next start resumes it. No waiting row starts any more.
    void stop_for_exit();

    QList<Presentation_Interface*> download_list;
    QList<Presentation_Interface*> success_list;
    QList<Presentation_Interface*> error_list;
    DownloadPresentationModel* download_model = nullptr;
    DownloadPresentationModel* success_model = nullptr;
    DownloadPresentationModel* error_model = nullptr;
    qint64 global_start_time = 0;

public slots:
    void update();
    void updateFromError(const QString& type);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class DownloadPresentationModel;
    QList<Presentation_Interface*>& list_of(const QString& name);
    DownloadPresentationModel* model_of(const QString& name) const;
    EditTableView* view_of(const QString& name) const;
    // Appends a row to a table (index widget, height 100).
    void append_to(const QString& name, Presentation_Interface* row);
    // Takes a row out of a table whatever it is; it is deleted later.
    void take_from(const QString& name, int index);
    int start_first_waiting();
    void update_counts();
    QList<DownloadFileRecord> register_entries() const;

    bool closing = false;  // closed: no waiting row starts any more
};
