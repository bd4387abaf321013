/*
 * Lets the user pick files and folders on one drive and turns the choice into a flat list of
 * files. The constructor lists the drives first, then builds the tree, which shows one drive at a
 * time. On acceptance the selection is checked against that drive, stored, and expanded by
 * collect_files(), all before the dialog closes. With no drive to show, the constructor has
 * already warned the user and exec() returns at once.
 */
#include "browser/UsbExplorerDialog.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/DriveList.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
const char kTreeStyle[] = "\n"
                          "    QTreeView::item:selected {\n"
                          "        background-color: #0078D7;\n"
                          "        color: white;\n"
                          "    }\n"
                          "    QTreeView::item:hover {\n"
                          "        background-color: #CCE4F7;\n"
                          "    }\n";
} // namespace

UsbExplorerDialog::UsbExplorerDialog(const QStringList& nameFilters, bool usbOnly, QWidget* parent)
    : QDialog(parent), name_filters(nameFilters), usb_only(usbOnly)
{
    setWindowTitle(QStringLiteral("Explorateur de disques"));
    resize(600, 400);
    populateDrives();

    drive_chooser = new QComboBox(this);
    // Filled before the signal is connected: adding the first item changes the current index, and
    // onDriveChanged() needs the model and the tree, which do not exist yet. The constructor's
    // last step makes that first call instead.
    drive_chooser->addItems(drive_list);
    connect(drive_chooser, &QComboBox::currentIndexChanged, this, &UsbExplorerDialog::onDriveChanged);

    file_model = new QFileSystemModel(this);
    file_model->setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    tree_view = new QTreeView(this);
    tree_view->setModel(file_model);
    tree_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Leaves only column 0, the name; size, type and date are hidden.
    for (int column = 1; column < file_model->columnCount(); ++column)
        tree_view->hideColumn(column);

    QPalette colours = tree_view->palette();
    // All three groups get the same colours, so the selection looks the same when the tree loses
    // the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Highlight, QColor(QStringLiteral("#0078D7")));
        colours.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    tree_view->setPalette(colours);
    tree_view->setStyleSheet(QString::fromLatin1(kTreeStyle));

    select_button = new QPushButton(QStringLiteral("Sélectionner"), this);
    auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->addButton(select_button, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Only the selection check may accept: the box's own accept is not used.
    connect(select_button, &QPushButton::clicked, this, &UsbExplorerDialog::onAcceptSelection);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(drive_chooser);
    layout->addWidget(tree_view);
    layout->addWidget(buttons);

    if (!drive_list.isEmpty())
        onDriveChanged(0);
}

// Without a drive the dialog is never shown, and the caller sees the same result as after Cancel.
int UsbExplorerDialog::exec()
{
    if (drive_list.isEmpty()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// USB only keeps removable drives; otherwise fixed and network ones count too. An empty result is
// logged and shown in a prompt, whose parent is the dialog's parent because the dialog itself is
// not on screen yet.
void UsbExplorerDialog::populateDrives()
{
    drive_list.clear();
    for (const Drive& drive : DriveList::system()) {
        const bool wanted = usb_only ? drive.kind == DriveKind::Removable
                                     : (drive.kind == DriveKind::Removable || drive.kind == DriveKind::Fixed
                                        || drive.kind == DriveKind::Network);
        if (wanted)
            drive_list.append(drive.root);
    }
    if (!drive_list.isEmpty())
        return;
    log_message(QStringLiteral("[WARN] UsbExplorerDialog :: populateDrives :: no drive :: usb only ")
                + QString::number(usb_only ? 1 : 0));
    Prompt::ask(parentWidget(), QMessageBox::Warning, QStringLiteral("Aucun disque détecté"),
                usb_only ? QStringLiteral("Aucune clé USB détectée.") : QStringLiteral("Aucun disque monté détecté."),
                {QStringLiteral("OK")}, 0);
}

void UsbExplorerDialog::onDriveChanged(int index)
{
    // A combo box reports -1 when it has no current item.
    if (index < 0 || index >= drive_list.size())
        return;
    current_drive = drive_list.at(index);
    file_model->setRootPath(current_drive);
    // Setting the model's root path loads and watches the folder but does not move the view, so
    // the tree needs its own root index.
    tree_view->setRootIndex(file_model->index(current_drive));
}

// Both paths are cleaned first, so ".." cannot hide where a path leads. The prefix then ends in a
// slash: with root "/media/usb", "/media/usb/a" passes and "/media/usb2/a" does not. Root "/"
// already has its slash and gets no second one.
bool UsbExplorerDialog::is_on_drive(const QString& path, const QString& root)
{
    const QString prefix = QDir::cleanPath(QDir(root).absolutePath());
    const QString clean = QDir::cleanPath(path);
    if (clean == prefix)
        return true;
    // Paths differing only in case are different folders here.
    return clean.startsWith(prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/'));
}

// Any refusal returns with the dialog still open and the earlier results untouched.
void UsbExplorerDialog::onAcceptSelection()
{
    const QModelIndexList selected = tree_view->selectionModel()->selectedIndexes();
    QStringList paths;
    QSet<QString> seen;
    for (const QModelIndex& index : selected) {
        // A selected row can yield an index for each of its columns; only the name column stands
        // for the entry.
        if (!index.isValid() || index.column() != 0)
            continue;
        const QString path = QDir::cleanPath(file_model->filePath(index));
        // One path outside the current drive refuses the whole selection, not just that path.
        if (!is_on_drive(path, current_drive)) {
            Prompt::ask(this, QMessageBox::Warning, QStringLiteral("Sélection invalide"),
                        QStringLiteral("Tous les éléments doivent être sur le lecteur sélectionné."),
                        {QStringLiteral("OK")}, 0);
            return;
        }
        // The set finds repeats while the list keeps the order of selection.
        if (!seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    }
    if (paths.isEmpty()) {
        Prompt::ask(this, QMessageBox::Warning, QStringLiteral("Aucune sélection"),
                    QStringLiteral("Veuillez sélectionner au moins un fichier ou dossier."), {QStringLiteral("OK")}, 0);
        return;
    }
    // Both results are stored before accept(), so whoever reacts to the closing dialog finds them
    // ready.
    accepted_paths = paths;
    found_files = collectFiles(paths);
    accept();
}

QStringList UsbExplorerDialog::collectFiles(const QStringList& paths) const
{
    return collect_files(paths, name_filters);
}

// No filter takes every file, as it does for a folder's walk.
QStringList UsbExplorerDialog::collect_files(const QStringList& paths, const QStringList& name_filters)
{
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Tested first because isFile() and isDir() look through a link to its target. The walk
        // below leaves out links as well.
        if (info.isSymLink())
            continue;
        if (info.isFile()) {
            // Wildcards, without regard to case, as for the files of a folder.
            if (name_filters.isEmpty() || QDir::match(name_filters, info.fileName()))
                files.append(info.absoluteFilePath());
        } else if (info.isDir()) {
            // The filters apply to file names only: with "*.pdf", a subfolder of any name is still
            // entered. A path that is neither file nor folder, such as one removed meanwhile, adds
            // nothing.
            QDirIterator walk(info.absoluteFilePath(), name_filters, QDir::Files | QDir::NoSymLinks,
                              QDirIterator::Subdirectories);
            while (walk.hasNext())
                files.append(walk.next());
        }
    }
    return files;
}
