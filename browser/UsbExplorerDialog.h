#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;

// The import page's file picker: one drive at a time in a tree, several
// entries of that drive selected, and on acceptance the selected folders
// expanded into the files under them that match the page's types.
class UsbExplorerDialog : public QDialog
{
    Q_OBJECT
public:
    UsbExplorerDialog(const QStringList& nameFilters, bool usbOnly, QWidget* parent = nullptr);

    // Ends rejected at once, without showing, when no drive was found.
    int exec() override;
    QStringList selectedPaths() const { return accepted_paths; }
    QStringList selectedFiles() const { return found_files; }

    // The drive roots offered, in order, and the one shown.
    QStringList drive_roots() const { return drive_list; }
    QString current_root() const { return current_drive; }
    QTreeView* tree() const { return tree_view; }
    QFileSystemModel* model() const { return file_model; }

    // Whether path lies on the drive whose root is root: whole path
    // components, so "/media/usb2" is not on "/media/usb".
    static bool is_on_drive(const QString& path, const QString& root);
    // The files that paths give: a file matching a filter, the matching
    // files below a folder (links neither followed nor listed).
    static QStringList collect_files(const QStringList& paths, const QStringList& name_filters);

private slots:
    void onDriveChanged(int index);
    void onAcceptSelection();

private:
    void populateDrives();
    QStringList collectFiles(const QStringList& paths) const;

    QFileSystemModel* file_model = nullptr;
    QTreeView* tree_view = nullptr;
    QComboBox* drive_chooser = nullptr;
    QPushButton* select_button = nullptr;
    QStringList drive_list;
    QString current_drive;
    QStringList accepted_paths;
    QStringList found_files;
    QStringList name_filters;
    bool usb_only = false;
};
