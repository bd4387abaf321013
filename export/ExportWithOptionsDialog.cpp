#include "export/ExportWithOptionsDialog.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/DriveList.h"
#include "player/HomeSidebarDelegate.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {
const QStringList& platform_order()
{
    static const QStringList order{QStringLiteral("Windows"), QStringLiteral("MacOS"), QStringLiteral("Linux"),
                                   QStringLiteral("Android"), QStringLiteral("iOS"), QStringLiteral("Autre")};
    return order;
}

QString home_path()
{
    return QDir(QDir::homePath()).absolutePath();
}

void warn_user(QWidget* parent, const QString& text)
{
    Prompt::ask(parent, QMessageBox::Warning, ExportWithOptionsDialog::tr("Téléchargement"), text,
                {QStringLiteral("OK")}, 0);
}
} // namespace

ExportWithOptionsDialog::ExportWithOptionsDialog(QWidget* parent) : QDialog(parent)
{
    log_message(QStringLiteral("[INFO] EXPORT DIALOG :: choose folder"));
    setWindowTitle(tr("Exporter — Choisir un dossier et des options"));
    setModal(true);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(12, 12, 12, 12);
    main->setSpacing(10);

    m_chooser = new QFileDialog(this, QString(), QString(), QString());
    m_chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    m_chooser->setWindowFlags(Qt::Widget);
    m_chooser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_chooser->setFileMode(QFileDialog::Directory);
    m_chooser->setOption(QFileDialog::ShowDirsOnly, true);
    m_chooser->setAcceptMode(QFileDialog::AcceptOpen);
    m_chooser->setLabelText(QFileDialog::Accept, tr("Choisir ce dossier"));
    m_chooser->setLabelText(QFileDialog::Reject, tr("Annuler"));

    if (auto* box = m_chooser->findChild<QDialogButtonBox*>()) {
        m_accept_button = box->button(QDialogButtonBox::Open);
        if (!m_accept_button)
            m_accept_button = box->button(QDialogButtonBox::Save);
    }
    setAcceptEnabled(false);

    QString start = QSettings().value(QStringLiteral("export/lastDir")).toString();
    if (start.isEmpty())
        start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    m_chooser->setDirectory(start);
    refreshSidebar();

    if (QListView* sidebar = findSidebarView()) {
        sidebar->setIconSize(QSize(18, 18));
        sidebar->setUniformItemSizes(true);
        sidebar->setItemDelegate(new HomeSidebarDelegate(sidebar));
    }

    auto* options_row = new QHBoxLayout();
    m_options_button = new QToolButton(this);
    m_options_button->setText(tr("Options…"));
    m_options_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_options_button->setCheckable(true);
    m_options_button->setChecked(false);
    m_options_button->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    options_row->addWidget(m_options_button);
    options_row->addStretch();

    m_os_group = new QGroupBox(tr("Logiciel d'exploitation"), this);
    auto* group_layout = new QVBoxLayout(m_os_group);
    group_layout->setContentsMargins(10, 10, 10, 10);
    group_layout->setSpacing(8);
    m_options_scroll = new QScrollArea(m_os_group);
    m_options_scroll->setWidgetResizable(true);
    group_layout->addWidget(m_options_scroll);
    m_options_container = new QWidget(m_options_scroll);
    m_options_scroll->setWidget(m_options_container);
    m_options_layout = new QVBoxLayout(m_options_container);
    m_options_layout->setContentsMargins(0, 0, 0, 0);
    m_options_layout->setSpacing(6);
    m_loading_label = new QLabel(tr("Chargement des options…"), m_options_container);
    m_loading_label->hide();
    m_options_layout->addWidget(m_loading_label);
    m_options_layout->addStretch();
    m_os_group->hide();

    main->addWidget(m_chooser, 1);
    main->addLayout(options_row);
    main->addWidget(m_os_group, 0);
    setMinimumSize(800, 520);

    m_integrate = new QCheckBox(tr("Intégration du logiciel d’exploitation"), this);
    m_integrate->setChecked(false);
    m_integrate->setEnabled(false);
    main->insertWidget(1, m_integrate);
    m_status = new QLabel(this);
    m_status->hide();
    main->insertWidget(2, m_status);
    m_retry = new QPushButton(tr("Réessayer"), this);
    m_retry->hide();
    main->insertWidget(3, m_retry);

    connect(m_retry, &QPushButton::clicked, this, [this] {
        m_retry->hide();
        m_ready = false;
        setAcceptEnabled(false);
        startFallbackProbe();
    });
    connect(m_integrate, &QCheckBox::toggled, this, &ExportWithOptionsDialog::onIntegrateOsToggled);
    QTimer::singleShot(0, this, [this] {
        if (m_os_integration_available)
            onIntegrateOsToggled(true);
    });
    connect(m_options_button, &QToolButton::toggled, this, [this](bool expanded) {
        onToggleOptions(expanded);
        m_os_group->setVisible(expanded);
        m_options_button->setIcon(style()->standardIcon(expanded ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
        if (expanded) {
            adjustOptionsHeight();
            QTimer::singleShot(0, this, [this] { adjustOptionsHeight(); });
        }
    });
    connect(m_chooser, &QFileDialog::accepted, this, &ExportWithOptionsDialog::onChooserAccepted);
    connect(m_chooser, &QFileDialog::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this,
            [this](int) { QSettings().setValue(QStringLiteral("export/geometry"), saveGeometry()); });
    connect(this, &ExportWithOptionsDialog::optionsBecameReady, this, [this](bool) {
        m_ready = true;
        setAcceptEnabled(true);
    });
    const auto keep_disabled = [this](const QString&) {
        if (!m_ready)
            setAcceptEnabled(false);
    };
    connect(m_chooser, &QFileDialog::currentChanged, this, keep_disabled);
    connect(m_chooser, &QFileDialog::directoryEntered, this, keep_disabled);

    restoreGeometry(QSettings().value(QStringLiteral("export/geometry")).toByteArray());
}

ExportWithOptionsDialog::~ExportWithOptionsDialog()
{
    if (m_cancel)
        m_cancel->exchange(true);
}

void ExportWithOptionsDialog::setOsIntegrationAvailable(bool available)
{
    m_os_integration_available = available;
    if (available)
        return;
    m_integrate->setChecked(false);
    m_integrate->hide();
    m_options_button->hide();
    m_status->hide();
    m_retry->hide();
    m_ready = true;
    setAcceptEnabled(true);
}

void ExportWithOptionsDialog::setOptionsProvider(OptionsProvider provider)
{
    m_provider = std::move(provider);
}

void ExportWithOptionsDialog::setFallbackProbe(FallbackProbe probe)
{
    m_probe = std::move(probe);
}

ExportSelection ExportWithOptionsDialog::selection() const
{
    return {m_chosen_folder, m_chosen_options, m_chosen_downloads, m_chosen_integrate};
}

// ------------------------------------------------------------------ chooser

void ExportWithOptionsDialog::setAcceptEnabled(bool on)
{
    if (m_accept_button)
        m_accept_button->setEnabled(on);
}

void ExportWithOptionsDialog::onChooserAccepted()
{
    if (m_ready) {
        const QStringList files = m_chooser->selectedFiles();
        if (!files.isEmpty() && !files.first().trimmed().isEmpty()) {
            m_chosen_folder = QDir::cleanPath(files.first());
            QSettings().setValue(QStringLiteral("export/lastDir"), m_chosen_folder);
            accept();
        }
    }
    // The chooser hides itself on every accept.
    if (isVisible() && result() != QDialog::Accepted)
        m_chooser->show();
    else if (!isVisible() && result() != QDialog::Accepted)
        m_chooser->show();
}

void ExportWithOptionsDialog::accept()
{
    if (!m_ready)
        return;
    if (!m_integrate->isChecked()) {
        collectSelection();
        QDialog::accept();
        return;
    }
    if (!ensureOptionsLoaded()) {
        warn_user(this, tr("Impossible de récupérer la liste des logiciels."));
        return;
    }
    const bool any_checked = std::any_of(m_option_boxes.cbegin(), m_option_boxes.cend(), [](QCheckBox* box) {
        return box->property("isDownload").toBool() && box->isChecked();
    });
    if (!any_checked)
        preselectOsOption();
    collectSelection();
    if (m_chosen_downloads.isEmpty()) {
        warn_user(this, tr("Aucun logiciel n’a pu être sélectionné."));
        return;
    }
    QDialog::accept();
}

void ExportWithOptionsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    adjustOptionsHeight();
}

void ExportWithOptionsDialog::adjustOptionsHeight()
{
    if (!m_os_group || !m_options_scroll || !m_os_group->isVisible())
        return;
    m_options_container->adjustSize();
    int h = m_options_container->sizeHint().height();
    const int cap = std::max(140, int(height() * 0.45));
    h = std::min(h, cap);
    if (m_options_scroll->height() != h) {
        m_options_scroll->setFixedHeight(h);
        m_options_scroll->updateGeometry();
        m_os_group->updateGeometry();
        if (layout())
            layout()->activate();
    }
}

void ExportWithOptionsDialog::refreshSidebar()
{
    QList<QUrl> urls;
    const auto add = [&urls](const QString& path) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            return;
        const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        if (!urls.contains(url))
            urls.append(url);
    };
    // No drive letters here: the mounted storage, readable, in mount-point order.
    for (const Drive& drive : DriveList::system()) {
        const bool storage = drive.kind == DriveKind::Removable || drive.kind == DriveKind::Fixed
            || drive.kind == DriveKind::Network || drive.kind == DriveKind::CdRom;
        if (storage && QFileInfo(drive.root).isReadable())
            add(drive.root);
    }
    add(QDir::homePath());
    m_chooser->setSidebarUrls(urls);
}

QList<QUrl> ExportWithOptionsDialog::sidebarUrls() const
{
    return m_chooser->sidebarUrls();
}

QListView* ExportWithOptionsDialog::findSidebarView() const
{
    const QString home = home_path();
    const qsizetype wanted = m_chooser->sidebarUrls().size();
    for (QListView* view : m_chooser->findChildren<QListView*>()) {
        QAbstractItemModel* model = view->model();
        if (!model || view->objectName() == QLatin1String("listView") || model->rowCount() != wanted)
            continue;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString path = HomeSidebarDelegate::row_path(model->index(row, 0));
            if (!path.isEmpty()
                && QDir::cleanPath(QDir(path).absolutePath()).compare(home, Qt::CaseInsensitive) == 0)
                return view;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ builds list

void ExportWithOptionsDialog::setLoading(bool on)
{
    m_loading = on;
    m_loading_label->setVisible(on);
}

void ExportWithOptionsDialog::startLoadingOptions()
{
    m_loaded = false;
    setLoading(true);
    setAcceptEnabled(false);
    if (!m_provider)
        return;
    m_status->setText(tr("Logiciel d'exploitation : récupération de la liste…"));
    m_status->show();
    if (!m_provider_watcher)
        m_provider_watcher = new QFutureWatcher<QList<SelectedDownload>>(this);
    connect(m_provider_watcher, &QFutureWatcherBase::finished, this, &ExportWithOptionsDialog::onProviderFinished,
            Qt::UniqueConnection);
    m_provider_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), OptionsProvider(m_provider)));
}

void ExportWithOptionsDialog::onProviderFinished()
{
    if (!m_provider_watcher)
        return;
    const QList<SelectedDownload> result = m_provider_watcher->result();
    setLoading(false);
    m_loaded = true;
    m_provider_watcher->deleteLater();
    m_provider_watcher = nullptr;
    if (result.isEmpty() && m_probe) {
        setOsControlsEnabled(false);
        startFallbackProbe();
        return;
    }
    m_status->hide();
    buildDownloadOptions(result);
    setOsControlsEnabled(!result.isEmpty());
    emit optionsBecameReady(!result.isEmpty());
    if (m_integrate->isChecked())
        preselectOsOption();
    adjustOptionsHeight();
    QTimer::singleShot(0, this, [this] { adjustOptionsHeight(); });
}

void ExportWithOptionsDialog::startFallbackProbe()
{
    if (!m_probe || m_probe_watcher)
        return;
    m_retry->hide();
    m_status->setText(tr("Logiciel d'exploitation : vérification d'une source alternative…"));
    m_status->show();
    m_probe_watcher = new QFutureWatcher<QList<SelectedDownload>>(this);
    if (!m_cancel)
        m_cancel = std::make_shared<std::atomic<bool>>(false);
    connect(m_probe_watcher, &QFutureWatcherBase::finished, this, &ExportWithOptionsDialog::onProbeFinished);
    m_probe_watcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [probe = FallbackProbe(m_probe), cancel = m_cancel]() { return probe(*cancel); }));
}

void ExportWithOptionsDialog::onProbeFinished()
{
    if (!m_probe_watcher)
        return;
    const QList<SelectedDownload> result = m_probe_watcher->result();
    m_probe_watcher->deleteLater();
    m_probe_watcher = nullptr;
    if (result.isEmpty()) {
        m_status->setText(tr("Logiciel d'exploitation indisponible (serveur injoignable)."));
        m_retry->show();
        emit optionsBecameReady(false);
        return;
    }
    m_status->hide();
    buildDownloadOptions(result);
    setOsControlsEnabled(true);
    emit optionsBecameReady(true);
    if (m_integrate->isChecked())
        preselectOsOption();
    adjustOptionsHeight();
    QTimer::singleShot(0, this, [this] { adjustOptionsHeight(); });
}

void ExportWithOptionsDialog::onIntegrateOsToggled(bool on)
{
    if (on) {
        if (!m_loaded && !m_loading)
            startLoadingOptions();
        if (m_loaded)
            preselectOsOption();
        return;
    }
    for (QCheckBox* box : m_option_boxes) {
        if (box->property("isDownload").toBool())
            box->setChecked(false);
    }
}

void ExportWithOptionsDialog::onToggleOptions(bool expanded)
{
    if (expanded && !m_loaded && !m_loading)
        startLoadingOptions();
}

void ExportWithOptionsDialog::setOsControlsEnabled(bool on)
{
    m_integrate->setChecked(on);
    m_integrate->setEnabled(on);
    if (!on && m_options_button->isChecked())
        m_options_button->setChecked(false);
    m_options_button->setEnabled(on);
}

bool ExportWithOptionsDialog::ensureOptionsLoaded()
{
    if (m_loaded)
        return true;
    if (!m_loading)
        startLoadingOptions();
    bool ok = false;
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &ExportWithOptionsDialog::optionsBecameReady, &loop, [&](bool r) {
        ok = r;
        loop.quit();
    });
    loop.exec();
    disconnect(c);
    return ok && m_loaded;
}

void ExportWithOptionsDialog::buildDownloadOptions(const QList<SelectedDownload>& list)
{
    for (QCheckBox* box : m_option_boxes)
        box->deleteLater();
    m_option_boxes.clear();
    const auto insert = [this](QWidget* w) { m_options_layout->insertWidget(m_options_layout->count() - 1, w); };
    if (list.isEmpty()) {
        insert(new QLabel(tr("Aucune URL de téléchargement disponible."), m_options_container));
        return;
    }
    const auto make_box = [this, &insert](const SelectedDownload& entry) {
        auto* box = new QCheckBox(displayLabelFor(entry.name), m_options_container);
        box->setChecked(false);
        box->setProperty("url", entry.url);
        box->setProperty("name", entry.name);
        box->setProperty("arch", entry.arch);
        box->setProperty("sha256", entry.sha256);
        box->setProperty("os", platformFor(entry));
        box->setProperty("isDownload", true);
        box->setProperty("lts", ltsNumberOf(entry.name));
        insert(box);
        m_option_boxes.append(box);
    };
    QHash<QString, QList<SelectedDownload>> groups;
    for (const SelectedDownload& entry : list)
        groups[platformFor(entry)].append(entry);
    bool shown = false;
    for (const QString& group : platform_order()) {
        QList<SelectedDownload> entries = groups.value(group);
        if (entries.isEmpty())
            continue;
        if (shown) {
            auto* line = new QFrame(m_options_container);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            insert(line);
        }
        shown = true;
        auto* header = new QLabel(group, m_options_container);
        QFont bold = header->font();
        bold.setWeight(QFont::Bold);
        header->setFont(bold);
        insert(header);
        std::stable_sort(entries.begin(), entries.end(), [](const SelectedDownload& a, const SelectedDownload& b) {
            const int by_arch = a.arch.compare(b.arch, Qt::CaseInsensitive);
            return by_arch != 0 ? by_arch < 0 : a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        for (const SelectedDownload& entry : entries)
            make_box(entry);
    }
    if (!shown) {
        for (const SelectedDownload& entry : list)
            make_box(entry);
    }
    adjustOptionsHeight();
    QTimer::singleShot(0, this, [this] { adjustOptionsHeight(); });
}

QString ExportWithOptionsDialog::platformFor(const SelectedDownload& entry)
{
    if (!entry.os.trimmed().isEmpty())
        return entry.os;
    const QString text = (entry.name + QLatin1Char(' ') + entry.arch + QLatin1Char(' ') + entry.url.toString()).toLower();
    static const QList<QPair<QString, QStringList>> tokens{
        {QStringLiteral("Windows"), {"windows", ".exe", ".msi"}},
        {QStringLiteral("MacOS"), {"mac", "macos", "darwin", "osx", ".dmg", ".pkg"}},
        {QStringLiteral("Linux"), {"linux", ".appimage", ".deb", ".rpm", ".tar.gz", ".tar.xz", "glibc", "musl"}},
        {QStringLiteral("Android"), {"android", ".apk"}},
        {QStringLiteral("iOS"), {"ios", "iphone", ".ipa"}},
    };
    for (const auto& [group, words] : tokens) {
        for (const QString& word : words) {
            if (text.contains(word))
                return group;
        }
    }
    return QStringLiteral("Autre");
}

int ExportWithOptionsDialog::ltsNumberOf(const QString& text)
{
    static const QRegularExpression lts(QStringLiteral("(\\d{2})LTS"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = lts.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString ExportWithOptionsDialog::displayLabelFor(const QString& name)
{
    if (name.isEmpty())
        return QString();
    static const QRegularExpression version(QStringLiteral("^(?:\\d+\\.\\d+\\.\\d+(?:\\.DEV\\d{12})?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lts_part(QStringLiteral("^\\d{2}LTS$"), QRegularExpression::CaseInsensitiveOption);
    static const QSet<QString> noise{"MACOS", "WINDOWS", "WINSETUP", "UNIX",  "LINUX",    "X64",
                                     "X86_64", "AMD64", "64BITS",  "SETUP", "INSTALLER"};
    const QFileInfo info(name);
    QString base = info.completeBaseName();
    if (base.isEmpty())
        base = info.fileName();
    if (base.isEmpty())
        return name;
    const QStringList parts = QString(base).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return base;
    qsizetype at = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (version.match(parts.at(i)).hasMatch()) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return base;
    const QString prefix = parts.mid(0, at).join(QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' ')).trimmed().toUpper();
    QString tag;
    bool standalone = false;
    bool launcher = false;
    for (qsizetype i = at + 1; i < parts.size(); ++i) {
        const QString part = parts.at(i).toUpper();
        if (part.isEmpty() || noise.contains(part))
            continue;
        if (lts_part.match(part).hasMatch()) {
            if (tag.isEmpty())
                tag = part;
        } else if (part == QLatin1String("STANDALONE")) {
            standalone = true;
        } else if (part == QLatin1String("LAUNCHER")) {
            launcher = true;
        }
    }
    QString label = prefix.isEmpty() ? QString() : prefix + QLatin1Char(' ');
    label += parts.at(at);
    if (!tag.isEmpty())
        label += QLatin1Char(' ') + tag;
    if (standalone)
        label += QStringLiteral(" STANDALONE");
    if (launcher)
        label += QStringLiteral(" LAUNCHER");
    return label;
}

QString ExportWithOptionsDialog::currentPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("MacOS");
#elif defined(Q_OS_ANDROID)
    return QStringLiteral("Android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("iOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QStringLiteral("Autre");
#endif
}

void ExportWithOptionsDialog::preselectOsOption()
{
    const QString platform = currentPlatformName();
    const int wanted = ltsNumberOf(Http_singleton::instance()->get_version());
    QCheckBox* first = nullptr;
    QCheckBox* platform_box = nullptr;
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        if (!box->property("isDownload").toBool())
            continue;
        if (!first)
            first = box;
        if (box->property("os").toString().compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        if (wanted > 0 && box->property("lts").toInt() == wanted) {
            box->setChecked(true);
            log_message(QStringLiteral("[INFO] EXPORT DIALOG :: preselect OS option :: check perfect match :: ")
                        + box->property("name").toString());
            return;
        }
        if (!platform_box)
            platform_box = box;
    }
    if (platform_box) {
        log_message(QStringLiteral("[INFO] EXPORT DIALOG :: preselect OS option :: check only match :: ")
                    + platform_box->property("name").toString());
        platform_box->setChecked(true);
    } else if (first) {
        first->setChecked(true);
    }
}

void ExportWithOptionsDialog::collectSelection()
{
    m_chosen_options.clear();
    m_chosen_downloads.clear();
    m_chosen_integrate = m_integrate->isChecked();
    for (QCheckBox* box : m_option_boxes) {
        if (!box->isChecked())
            continue;
        const QUrl url = box->property("url").toUrl();
        if (url.isValid())
            m_chosen_downloads.append({url, box->property("name").toString(), box->property("arch").toString(),
                                       box->property("sha256").toString(), box->property("os").toString()});
        else
            m_chosen_options.append(box->text());
    }
}
