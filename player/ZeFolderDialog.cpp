/*
 * Shows Qt's own directory chooser and routes its Open button, and a double click on a matching
 * folder, through one name check before the dialog may close. The constructor prepares this by
 * setting the options, filling the side bar, then searching the child widgets to restyle and
 * rewire them, so that order has to be kept. validateAndAccept is where both routes end, and
 * selectFolderFromDialog wraps the whole in one blocking call.
 */
#include "player/ZeFolderDialog.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/DriveList.h"
#include "player/HomeSidebarDelegate.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

QString url_list_text(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out << u.toString();
    return QLatin1Char('(') + out.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString clean_absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// The pattern is anchored at both ends and ignores case: "Brivane_12AB-34cd-56ef-7890" passes,
// "brivane_12ab-34cd" and "brivane_12ab-34cd-56ef-7890-copy" do not.
ZeFolderDialog::ZeFolderDialog(QWidget* parent)
    : QFileDialog(parent, QString(), QString(), QString()),
      m_root_pattern(QStringLiteral("^brivane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
                     QRegularExpression::CaseInsensitiveOption)
{
    setFileMode(QFileDialog::Directory);
    // A native dialog would have no Qt child widgets, and the side bar styling, the event filter
    // and the Open button below all depend on finding them.
    setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    setWindowTitle(tr("Choisir un dossier"));
    setDirectory(QDir::homePath());

    log_message(QStringLiteral("[ZeFolderDialog] DontUseNativeDialog=")
                + (testOption(QFileDialog::DontUseNativeDialog) ? QStringLiteral("true") : QStringLiteral("false")));
    log_message(QStringLiteral("[ZeFolderDialog] sidebar(before)=") + url_list_text(sidebarUrls()));
    const QList<QUrl> urls = sidebar_urls();
    setSidebarUrls(urls);
    log_message(QStringLiteral("[ZeFolderDialog] sidebar(after) =") + url_list_text(sidebarUrls()));

    const QString home = clean_absolute(QDir::homePath());
    for (QListView* view : findChildren<QListView*>()) {
        // The side bar is recognised by elimination: a list view other than the one named
        // "listView", with exactly as many rows as addresses were set. With three addresses, a
        // view of four rows is passed over.
        if (!view->model() || view->objectName() == QLatin1String("listView")
            || view->model()->rowCount() != urls.size())
            continue;
        // An equal row count could be chance, so one row must also lead to the home folder. Both
        // paths are made absolute and cleaned first, and case is ignored, so different spellings
        // of the same folder still match.
        bool has_home = false;
        for (int row = 0; row < view->model()->rowCount() && !has_home; ++row) {
            const QString path = HomeSidebarDelegate::row_path(view->model()->index(row, 0));
            has_home = !path.isEmpty() && clean_absolute(path).compare(home, Qt::CaseInsensitive) == 0;
        }
        if (!has_home)
            continue;
        view->setIconSize(QSize(18, 18));
        view->setUniformItemSizes(true);
        view->setItemDelegate(new HomeSidebarDelegate(view));
        m_sidebar_view = view;
        break;
    }
    if (!m_sidebar_view)
        log_message(QStringLiteral("[ZeFolderDialog] Sidebar view not found for delegate"));

    // Mouse events of an item view arrive at its viewport, not at the view itself, so a filter on
    // the view would miss the double clicks.
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
        view->viewport()->installEventFilter(this);

    if (auto* box = findChild<QDialogButtonBox*>()) {
        if (QPushButton* open = box->button(QDialogButtonBox::Open)) {
            // Cuts the button's existing connections, so that a click no longer reaches the
            // standard accept, which would close the dialog without the name check.
            open->disconnect();
            connect(open, &QPushButton::clicked, this, &ZeFolderDialog::validateAndAccept);
        }
    }
}

QList<QUrl> ZeFolderDialog::sidebar_urls()
{
    QStringList candidates;
    // A drive counts when its kind is known and its root can be read, as a
    // drive whose volume answers.
    for (const Drive& d : DriveList::system()) {
        if (d.kind == DriveKind::Unknown)
            continue;
        const QFileInfo root(d.root);
        if (root.isDir() && root.isReadable() && QDir(d.root).isReadable())
            candidates << d.root;
    }
    candidates << QDir::homePath();
    QList<QUrl> urls;
    for (const QString& c : std::as_const(candidates)) {
        if (!QFileInfo(c).isDir())
            continue;
        // Cleaning comes before the duplicate test, so that "/home/me/" and "/home/me" make one
        // entry.
        const QUrl url = QUrl::fromLocalFile(clean_absolute(c));
        if (!urls.contains(url))
            urls << url;
    }
    return urls;
}

QString ZeFolderDialog::selectFolderFromDialog(QWidget* parent)
{
    ZeFolderDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return QString();
    return QDir::fromNativeSeparators(files.first());
}

void ZeFolderDialog::validateAndAccept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    // Only the last component of the first selected path is tested; the folders above it play no
    // part.
    if (m_root_pattern.match(QFileInfo(files.first()).fileName()).hasMatch()) {
        QFileDialog::accept();
        return;
    }
    // Neither accept nor reject follows the notice, so the dialog stays open for another choice.
    PromptQuestion q = PromptQuestion::notice(
        QMessageBox::Warning, tr("Dossier invalide"),
        tr("Seuls les dossiers d'exportation Brivane avec un identifiant valide sont acceptés.\n\n"
           "Exemple attendu : brivane_aaaa-bbbb-cccc-dddd"));
    q.parent = this;
    Prompt::message(q);
}

bool ZeFolderDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return QFileDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on viewports, so the view is the watched widget's parent. The event position
    // is relative to the viewport, which is what indexAt expects.
    auto* view = widget ? qobject_cast<QAbstractItemView*>(widget->parentWidget()) : nullptr;
    if (!view)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QModelIndex index = view->indexAt(mouse->position().toPoint());
    if (!index.isValid() || !index.model())
        return false;
    // filePath needs an index of the file system model itself, so an index from a proxy is
    // translated first. A view on some other model leaves the path empty, and its double click
    // goes on untouched.
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
        index = proxy->mapToSource(index);
    QString path;
    if (const auto* fs = qobject_cast<const QFileSystemModel*>(index.model()))
        path = fs->filePath(index);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return false;
    if (m_root_pattern.match(info.fileName()).hasMatch()) {
        selectFile(info.absoluteFilePath());
        // The check waits for the event loop, so the dialog is not closed while the view's double
        // click is still being delivered. Returning true then keeps the view from entering the
        // folder; any other folder is opened as usual.
        QTimer::singleShot(0, this, &ZeFolderDialog::validateAndAccept);
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

// Blocks the caller in a nested event loop until the dialog closes, then returns the path, or an
// empty text when nothing was chosen.
QString ZeFolderDialogController::openFolderDialog()
{
    return ZeFolderDialog::selectFolderFromDialog(nullptr);
}
