#pragma once

#include <QRect>
#include <QWidget>

class Presentation_Interface;

// The download table of the downloads tab. Not built yet: it shows no row
// and counts no running download.
class Download_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit Download_presentation(QWidget* parent = nullptr);

    void add_item(Presentation_Interface* row);
    void set_display_geometry(const QRect& geometry);
    // Virtual so that a table with running rows can stand in for it.
    virtual int active_download_count() const { return 0; }

    // "Téléchargements actifs": true when the user answers "Oui".
    static bool confirm_cancel_active_downloads(QWidget* parent);
};
