#include "net/MainConnectionWidget.h"

#include "app/Http_singleton.h"
#include "app/ExternalPincode.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "app/StoreThread.h"
#include "app/ZeTheme.h"
#include "net/ComboCurrentCheckDelegate.h"
#include "net/ConnectionTest.h"
#include "net/DropableScrollArea.h"
#include "net/FavorisEditDialog.h"
#include "net/FavorisItemDelegate.h"
#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"
#include "net/GlobalFavoritesManagement.h"
#include "net/ServeurConnectionWidget.h"
#include "net/TitleDropWidget.h"

#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <climits>
#include <optional>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_connection_resources()
{
    Q_INIT_RESOURCE(connection);
}

namespace {

constexpr int kCheckTimeoutMs = 15000;
constexpr int kCardWidth = 260;
constexpr int kCardHeight = 100;
constexpr int kEntryHeight = 125;
constexpr int kTitleHeight = 36;
constexpr int kFadeMs = 280;
constexpr int kImportProgressAfterMs = 1000;
const char* const kCheckPath = "/bin/zeservercheck.php";
const char* const kApiPath = "/cgi-bin/zeapictrl";
const QString kConnecting = QStringLiteral("Connexion en cours ...");
const QString kDefaultBackground = QStringLiteral("#555555");

using ProbeError3 = void (ConnectionTest::*)(const QString&, const QString&, bool);
using ProbeError1 = void (ConnectionTest::*)(const QString&);
using ProbeConnected3 = void (ConnectionTest::*)(const QString&, const QString&, bool);
using ProbeConnected5 = void (ConnectionTest::*)(const QString&, const QString&, bool, const QString&, bool);
const ProbeError3 probe_error3 = &ConnectionTest::connectError;
const ProbeError1 probe_error1 = &ConnectionTest::connectError;
const ProbeConnected3 probe_connected3 = &ConnectionTest::isConnected;
const ProbeConnected5 probe_connected5 = &ConnectionTest::isConnected;

using PagePost3 = void (MainConnectionWidget::*)(const QString&, const QString&, bool);
using PagePost5 = void (MainConnectionWidget::*)(const QString&, const QString&, bool, const QString&, bool);
const PagePost3 page_post3 = &MainConnectionWidget::post;
const PagePost5 page_post5 = &MainConnectionWidget::post;

const QString kScrollBarStyle = QStringLiteral(
    "QScrollBar:vertical { background:transparent; width:10px; margin:0px; border:0px; }"
    "QScrollBar:horizontal { background:transparent; height:10px; margin:0px; border:0px; }"
    "QScrollBar::handle:vertical { background:#4A4A4A; border-radius:5px; min-height:24px; }"
    "QScrollBar::handle:horizontal { background:#4A4A4A; border-radius:5px; min-width:24px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background:#5A5A5A; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width:0px; height:0px; border:0px; background:transparent; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background:transparent; }");

const QString kToolsBarStyle =
    QStringLiteral("QWidget#favButtonsBar { background:#1B1B1B; border-top:1px solid #2D2D2D; }");
const QString kFieldStyle = QStringLiteral(
    "QLineEdit, QComboBox { background:#2A2A2A; color:#FFFFFF; border:1px solid #3A3A3A; border-radius:6px; "
    "padding:4px 10px; margin:2px 2px 2px 10px; }"
    "QLineEdit:focus, QLineEdit:hover, QComboBox:focus, QComboBox:hover { border:1px solid #2196F3; }"
    "QComboBox::drop-down { border:0px; width:22px; }"
    "QComboBox::down-arrow { image:url(:/imgs/arrow_down_white.png); width:10px; height:10px; }"
    "QComboBox QAbstractItemView { background:#262626; color:#FFFFFF; border:1px solid #3A3A3A; "
    "selection-background-color:#2196F3; outline:0px; }"
    "QComboBox QAbstractItemView::item { min-height:26px; }");
const QString kTextButtonStyle = QStringLiteral(
    "QPushButton { background:#2A2A2A; color:#E0E0E0; border:1px solid #3A3A3A; border-radius:6px; "
    "font-size:13px; font-weight:500; padding:7px 14px; margin:2px 2px 2px 10px; }"
    "QPushButton:hover { background:#333333; border:1px solid #2196F3; color:#FFFFFF; }");
const QString kIconButtonStyle = QStringLiteral(
    "QPushButton { background:#2A2A2A; border:1px solid #3A3A3A; border-radius:6px; }"
    "QPushButton:hover { background:rgba(33,150,243,0.16); border:1px solid #2196F3; }"
    "QToolTip { background:#262626; border:1px solid #3A3A3A; color:#FFFFFF; }");
const QString kSectionButtonStyle =
    QStringLiteral("QPushButton { background:transparent; border:0px; border-radius:6px; padding:4px; } "
                   "QPushButton:hover { background:rgba(33,150,243,0.16); }");
const QString kChevronStyle = QStringLiteral("QPushButton { background:transparent; border:0px; border-radius:6px; }"
                                             "QPushButton:hover { background:rgba(33,150,243,0.16); }");
const QString kTitleBarStyle = QStringLiteral("QWidget#favTitleBar { background:transparent; border:0px; }");
const QString kChevronRight = QStringLiteral(":/imgs/SVG/chevron-right.svg");
const QString kChevronDown = QStringLiteral(":/imgs/SVG/chevron-down.svg");

// Box margins: top + bottom + the spacing under the title bar make the 20 px
// a section adds to its table.
// Boxes shown or hidden in one reload above which the content is hidden meanwhile.
constexpr int kManyBoxes = 32;
constexpr int kBoxMarginSides = 20;  // left and right together
constexpr int kBoxMarginTop = 6;
constexpr int kBoxMarginBottom = 8;
constexpr int kBoxSpacing = 6;

QWidget* widget_property(const QObject* object, const char* name)
{
    return object->property(name).value<QPointer<QWidget>>().data();
}

// Holds a layout while its items change in bulk: a widget shown under a
// visible parent lays the parent out at once, each time, so thousands of
// sections would be laid out thousands of times. Laid out once at the end.
class LayoutPause
{
public:
    explicit LayoutPause(QLayout* layout)
        : m_layout(layout)
    {
        if (m_layout)
            m_layout->setEnabled(false);
    }
    ~LayoutPause()
    {
        if (!m_layout)
            return;
        m_layout->setEnabled(true);
        m_layout->invalidate();
        m_layout->activate();
    }
    LayoutPause(const LayoutPause&) = delete;
    LayoutPause& operator=(const LayoutPause&) = delete;

private:
    QPointer<QLayout> m_layout;
};

// Hides a visible widget for the time of a bulk change of its children.
class ContentHidden
{
public:
    explicit ContentHidden(QWidget* widget)
        : m_widget(widget && widget->isVisible() ? widget : nullptr)
    {
        if (m_widget)
            m_widget->hide();
    }
    ~ContentHidden()
    {
        if (m_widget)
            m_widget->show();
    }
    ContentHidden(const ContentHidden&) = delete;
    ContentHidden& operator=(const ContentHidden&) = delete;

private:
    QPointer<QWidget> m_widget;
};

void set_widget_property(QObject* object, const char* name, QWidget* widget)
{
    object->setProperty(name, QVariant::fromValue(QPointer<QWidget>(widget)));
}

bool is_https(const QString& address)
{
    return QUrl(address, QUrl::TolerantMode).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

MainConnectionWidget::MainConnectionWidget(int width, int height)
    : QWidget(nullptr)
    , m_width(width)
    , m_height(height)
    , m_window_height(height)
{
    init_connection_resources();
    qRegisterMetaType<QPointer<QWidget>>("QPointer<QWidget>");
    m_central = new QWidget(this);
    m_central->setAcceptDrops(true);
    m_central->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(0);
    own->addWidget(m_central);
    // The window takes "central" into its own container: the page goes with it.
    connect(m_central, &QObject::destroyed, this, &QObject::deleteLater);

    m_probe = new ConnectionTest(this);
    m_probe->set_offer_save(true);

    m_fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (m_fusion)
        m_fusion->setParent(this);

    m_reload_timer = new QTimer(this);
    m_reload_timer->setSingleShot(true);
    connect(m_reload_timer, &QTimer::timeout, this, &MainConnectionWidget::reload_tables_favoris);
    m_search_timer = new QTimer(this);
    m_search_timer->setSingleShot(true);
    connect(m_search_timer, &QTimer::timeout, this, &MainConnectionWidget::reload_tables_favoris);

    // At start the store thread may be reading the favourites already: the
    // sections come from that read, not from a second one.
    {
        const QString set = Settings(QString()).get_set_name();
        FavorisListing listing;
        quint64 generation = 0;
        switch (Settings::take_listing_ahead(set, &listing, &generation)) {
        case Settings::Ahead::Ready:
            take_listing(std::move(listing), set, generation);
            break;
        case Settings::Ahead::Reading:
            m_awaiting_listing = true;
            connect(StoreThread::instance(), &StoreThread::listing_ahead_read, this,
                    &MainConnectionWidget::take_listing_ahead, Qt::SingleShotConnection);
            break;
        case Settings::Ahead::None:
            break;
        }
    }

    ensureUiBuilt(-1, -1, true);
    QTimer::singleShot(0, this, &MainConnectionWidget::reload_tables_favoris);
}

void MainConnectionWidget::take_listing(FavorisListing listing, const QString& set, quint64 generation)
{
    m_listing = std::move(listing);
    m_listing_set = set;
    // Its favourites are the store's; its group records when generation is.
    m_favourites_generation = StoreThread::favourites_generation();
    m_listing_generation = generation == 0 ? ~quint64(0) : generation;
}

void MainConnectionWidget::take_listing_ahead()
{
    if (!m_awaiting_listing)
        return;
    m_awaiting_listing = false;
    const QString set = Settings(QString()).get_set_name();
    FavorisListing listing;
    quint64 generation = 0;
    if (Settings::take_listing_ahead(set, &listing, &generation) == Settings::Ahead::Ready)
        take_listing(std::move(listing), set, generation);
    rebuild_sections();
    refreshGlobalFavoritesCombo();
    if (std::exchange(m_auto_connect_pending, false))
        auto_connect_favoris();
}

MainConnectionWidget::~MainConnectionWidget()
{
    // "central" may still be a child being destroyed with us.
    if (m_central)
        disconnect(m_central, &QObject::destroyed, this, nullptr);
}

ServeurConnectionWidget* MainConnectionWidget::server_entry() const
{
    return m_entry;
}

QLineEdit* MainConnectionWidget::search_field() const
{
    return m_search;
}

QComboBox* MainConnectionWidget::sets_selector() const
{
    return m_sets;
}

DropableScrollArea* MainConnectionWidget::scroll_area() const
{
    return m_scroll;
}

QFrame* MainConnectionWidget::update_card() const
{
    return m_card;
}

QList<FavorisTableView*> MainConnectionWidget::sections() const
{
    QList<FavorisTableView*> live;
    for (const Section& section : m_sections)
        if (section.view)
            live.append(section.view.data());
    return live;
}

QStringList MainConnectionWidget::section_groups() const
{
    QStringList groups;
    for (const Section& section : m_sections)
        groups.append(section.group);
    return groups;
}

// ------------------------------------------------------------------ structure

QString MainConnectionWidget::central_style_sheet() const
{
    Http_singleton* hs = Http_singleton::instance();
    // Only a real colour goes into the style sheet.
    QString colour = hs->get_background_color().trimmed();
    if (!QColor::isValidColorName(colour))
        colour = kDefaultBackground;
    return QStringLiteral("QWidget#central{background:") + colour + QStringLiteral(" url(") + hs->get_external_path()
        + QStringLiteral("external/logo.png); background-repeat: no-repeat; background-position: center; }");
}

void MainConnectionWidget::ensureUiBuilt(int width, int height, bool force)
{
    log_message(QStringLiteral("[INFO] Main connection page :: ensureUiBuilt %1x%2").arg(width).arg(height));

    bool changed = false;
    if (width >= 1 && height >= 1) {
        changed = width != m_width || height != m_height;
        m_width = width;
        m_height = height;
    }

    if (!m_main_layout) {
        QLayout* existing = m_central->layout();
        if (existing) {
            auto* vertical = qobject_cast<QVBoxLayout*>(existing);
            if (!vertical) {
                log_message(QStringLiteral("[ERROR] centralWidget already has a non-VBox layout (%1). Refusing to "
                                           "delete it. Fix caller/constructor invariants.")
                                .arg(QLatin1String(existing->metaObject()->className())));
                return;
            }
            m_main_layout = vertical;
        } else {
            m_main_layout = new QVBoxLayout(m_central);
            m_main_layout->setSpacing(0);
            m_main_layout->setContentsMargins(0, 0, 0, 0);
        }
    }

    m_central->setObjectName(QStringLiteral("central"));
    m_central->setAcceptDrops(true);
    // Set again only when it changed: a new sheet styles every favourite's widgets again.
    if (const QString sheet = central_style_sheet(); m_central->styleSheet() != sheet)
        m_central->setStyleSheet(sheet);

    if (!m_entry) {
        m_entry = new ServeurConnectionWidget(m_central);
        using Trigger3 = void (ServeurConnectionWidget::*)(const QString&, const QString&, bool);
        using Trigger4 = void (ServeurConnectionWidget::*)(const QString&, const QString&, const QString&, bool);
        using Trigger5 =
            void (ServeurConnectionWidget::*)(const QString&, const QString&, bool, const QString&, bool);
        using Trigger6 = void (ServeurConnectionWidget::*)(const QString&, const QString&, const QString&, bool,
                                                           const QString&, bool);
        using Url3 = void (MainConnectionWidget::*)(const QString&, const QString&, bool);
        using Url4 = void (MainConnectionWidget::*)(const QString&, const QString&, const QString&, bool);
        using Url5 = void (MainConnectionWidget::*)(const QString&, const QString&, bool, const QString&, bool);
        using Url6 = void (MainConnectionWidget::*)(const QString&, const QString&, const QString&, bool,
                                                    const QString&, bool);
        connect(m_entry, Trigger3(&ServeurConnectionWidget::trigger), this, Url3(&MainConnectionWidget::connect_url));
        connect(m_entry, Trigger4(&ServeurConnectionWidget::trigger), this, Url4(&MainConnectionWidget::connect_url));
        connect(m_entry, Trigger5(&ServeurConnectionWidget::trigger), this, Url5(&MainConnectionWidget::connect_url));
        connect(m_entry, Trigger6(&ServeurConnectionWidget::trigger), this, Url6(&MainConnectionWidget::connect_url));
        connect(m_entry, &ServeurConnectionWidget::beginConnect, this, &MainConnectionWidget::_begin_connect);
        connect(m_entry, &ServeurConnectionWidget::stopConnect, this, &MainConnectionWidget::_stop_connect);
        m_entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_entry->setFixedHeight(kEntryHeight);
    }

    if (m_scroll) {
        if (m_scroll->parentWidget() != m_central)
            m_scroll->setParent(m_central);
    } else {
        m_scroll = new DropableScrollArea(m_central);
        m_scroll->set_connection_page(this);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setWidgetResizable(true);
        m_scroll->setAcceptDrops(true);
        m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_scroll->setMinimumHeight(0);
        m_scroll->setStyleSheet(QStringLiteral("background-color:transparent; border:0px;"));
        m_scroll->verticalScrollBar()->setStyleSheet(kScrollBarStyle);
        m_scroll->horizontalScrollBar()->setStyleSheet(kScrollBarStyle);
        connect(m_scroll, &DropableScrollArea::change_favoris_group, this,
                &MainConnectionWidget::change_favoris_group);
        // Sections are made as they come into view.
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &MainConnectionWidget::build_sections_in_view);
        // A taller view shows sections that may not be built yet.
        m_scroll->viewport()->installEventFilter(this);
        m_scroll->verticalScrollBar()->installEventFilter(this);
    }

    if (!m_content) {
        m_content = new QWidget;
        m_content->setStyleSheet(
            QStringLiteral("QWidget { background-color:transparent; border:0px; border-image: transparent;}"));
        m_sections_layout = new QVBoxLayout(m_content);
        m_sections_layout->setAlignment(Qt::AlignTop);
        m_sections_layout->setSpacing(10);
        m_sections_layout->setContentsMargins(0, 0, 0, 0);
        m_scroll->setWidget(m_content);
    } else if (m_scroll->widget() != m_content) {
        m_scroll->setWidget(m_content);
    }

    if (m_bar) {
        if (m_bar->parentWidget() != m_central)
            m_bar->setParent(m_central);
    } else {
        build_tools_bar();
    }

    const QList<QPair<QWidget*, int>> order{{m_entry, 0}, {m_scroll, 1}, {m_bar, 0}};
    for (const auto& [widget, stretch] : order) {
        if (widget->parentWidget() != m_central)
            widget->setParent(m_central);
        if (m_main_layout->indexOf(widget) < 0)
            m_main_layout->addWidget(widget, stretch);
    }

    if (!m_card) {
        build_update_banner();
    } else {
        if (m_card->parentWidget() != m_central)
            m_card->setParent(m_central);
        m_card->setVisible(m_card_wanted);
        if (m_card_wanted)
            place_update_banner();
    }

    refreshGlobalFavoritesCombo();

    if (m_width < 1)
        m_width = std::max({m_central->width(), this->width(), 1});
    if (m_entry)
        m_entry->setFrameGeometry(0, 0, m_width, kEntryHeight);

    if (force) {
        if (m_central->width() <= 1)
            QTimer::singleShot(0, this, &MainConnectionWidget::relayout);
        else
            relayout();
    } else if (changed) {
        relayout();
    }
}

void MainConnectionWidget::build_tools_bar()
{
    m_bar = new QWidget(m_central);
    m_bar->setObjectName(QStringLiteral("favButtonsBar"));
    m_bar->setStyleSheet(kToolsBarStyle);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bar->setFixedHeight(60);
    m_bar_layout = new QHBoxLayout(m_bar);

    m_search = new QLineEdit(m_bar);
    m_search->setPlaceholderText(QStringLiteral("Rechercher un serveur…"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    m_search->setFixedHeight(34);
    m_search->setStyleSheet(kFieldStyle);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search_text = text.trimmed();
        m_search_timer->start(250);
    });
    // Room for its placeholder, up to its maximum width.
    m_bar_layout->addWidget(m_search, 1);

    const auto text_button = [this](const QString& text, const QString& icon, void (MainConnectionWidget::*slot)()) {
        auto* button = new QPushButton(QIcon(icon), text, m_bar);
        button->setMaximumWidth(200);
        button->setFixedHeight(35);
        button->setStyleSheet(kTextButtonStyle);
        connect(button, &QPushButton::clicked, this, slot);
        m_bar_layout->addWidget(button);
    };
    text_button(QStringLiteral("  Créer une liste..."), QStringLiteral(":/imgs/SVG/add.svg"),
                &MainConnectionWidget::create_new_group);
    text_button(QStringLiteral("  Exporter les favoris"), QStringLiteral(":/imgs/upload_white.png"),
                &MainConnectionWidget::favoris_export);
    text_button(QStringLiteral("  Importer les favoris"), QStringLiteral(":/imgs/download_white.png"),
                &MainConnectionWidget::favoris_import);

    m_sets = new QComboBox(m_bar);
    m_sets->setObjectName(QStringLiteral("favSetsSelector"));
    m_sets->setMaximumWidth(200);
    m_sets->setFixedHeight(35);
    if (m_fusion)
        m_sets->setStyle(m_fusion);
    m_sets->setItemDelegate(new ComboCurrentCheckDelegate(m_sets));
    m_sets->setStyleSheet(kFieldStyle);
    m_bar_layout->addWidget(m_sets, 1, Qt::AlignRight);

    if (!m_sets_manager) {
        m_sets_manager = new GlobalFavoritesManagement(this);
        connect(m_sets_manager, &GlobalFavoritesManagement::refresh, this, &MainConnectionWidget::refreshUi,
                Qt::UniqueConnection);
    }

    const auto icon_button = [this](const QString& tip, const QString& icon,
                                     void (GlobalFavoritesManagement::*slot)()) {
        auto* button = new QPushButton(QIcon(icon), QString(), m_bar);
        button->setToolTip(tip);
        button->setFixedSize(35, 35);
        button->setStyleSheet(kIconButtonStyle);
        connect(button, &QPushButton::clicked, m_sets_manager, slot);
        m_bar_layout->addWidget(button, 0, Qt::AlignRight);
    };
    icon_button(QStringLiteral("Créer un nouveau groupe"), QStringLiteral(":/imgs/SVG/add.svg"),
                &GlobalFavoritesManagement::create_new_group);
    icon_button(QStringLiteral("Supprimer le groupe"), QStringLiteral(":/imgs/SVG/trash.svg"),
                &GlobalFavoritesManagement::remove_current_group);
}

void MainConnectionWidget::relayout()
{
    QWidget* measured = m_central ? m_central : this;
    if (measured->width() > 0)
        m_width = measured->width();
    if (measured->height() > 0)
        m_height = measured->height();
    rebuild_sections();
    if (m_entry)
        m_entry->setFrameGeometry(0, 0, m_width, kEntryHeight);
}

void MainConnectionWidget::apply_window_size(QSize size)
{
    ensureUiBuilt(-1, -1, false);
    m_width = size.width();
    m_height = size.height();
    m_window_height = size.height();
    m_reload_timer->start(30);
    m_central->updateGeometry();
    if (m_main_layout)
        m_main_layout->invalidate();
    if (m_card && m_card->isVisible())
        place_update_banner();
}

void MainConnectionWidget::refreshGlobalFavoritesCombo()
{
    if (!m_sets || !m_sets_manager)
        return;
    // Filled again only once the store changed.
    const quint64 generation = Settings::store_generation();
    if (generation == m_sets_generation && m_sets->count() > 0)
        return;
    m_sets_generation = generation;
    disconnect(m_sets, &QComboBox::currentTextChanged, m_sets_manager, &GlobalFavoritesManagement::set_selected_group);
    m_sets->clear();

    Settings settings{QString()};
    const QString current = settings.get_current_groupname();
    log_message(QStringLiteral("[INFO] Main connection page :: refreshGlobalFavoritesCombo :: item selected ")
                + current);
    const QStringList names = settings.get_groupnames();
    m_sets->addItems(names);
    if (current.isEmpty())
        m_sets->setCurrentIndex(0);
    else
        m_sets->setCurrentIndex(m_sets->findText(current));

    connect(m_sets, &QComboBox::currentTextChanged, m_sets_manager, &GlobalFavoritesManagement::set_selected_group);
    if (!current.isEmpty() && !names.contains(current))
        m_sets_manager->set_selected_group(QString());
}

void MainConnectionWidget::display_hidden_textbox()
{
    if (!m_entry)
        return;
    QLineEdit* line = m_entry->params_line();
    line->setVisible(line->isHidden());
}

// ---------------------------------------------------------------- update card

void MainConnectionWidget::build_update_banner()
{
    if (m_card)
        return;
    m_card = new QFrame(m_central);
    m_card->setObjectName(QStringLiteral("updateBannerWrap"));
    m_card->setStyleSheet(QStringLiteral("QFrame#updateBannerWrap { background:transparent; border:0px; }"));
    auto* wrap_layout = new QHBoxLayout(m_card);
    wrap_layout->setContentsMargins(0, 0, 0, 0);
    wrap_layout->setSpacing(0);

    auto* card = new QFrame(m_card);
    card->setObjectName(QStringLiteral("updateBannerCard"));
    card->setFixedHeight(56);
    card->setStyleSheet(QStringLiteral(
        "QFrame#updateBannerCard { border:1px solid #4A4A4A; border-radius:8px; "
        "background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2E2E2E, stop:1 #242424); }"
        "QFrame#updateBannerCard QLabel { background:transparent; border:0px; }"));
    wrap_layout->addWidget(card);
    auto* card_layout = new QHBoxLayout(card);
    card_layout->setContentsMargins(12, 8, 8, 8);
    card_layout->setSpacing(12);

    auto* badge = new QLabel(card);
    badge->setObjectName(QStringLiteral("bannerBadge"));
    badge->setFixedSize(38, 38);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(QIcon(QStringLiteral(":/imgs/update/cloud-download.svg")).pixmap(22, 22));
    badge->setStyleSheet(
        QStringLiteral("QLabel#bannerBadge { background:rgba(33,150,243,0.16); border-radius:9px; border:0px; }"));
    card_layout->addWidget(badge, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Une mise à jour est disponible"), card);
    title->setObjectName(QStringLiteral("bannerTitle"));
    title->setStyleSheet(QStringLiteral("color:#FFFFFF; font-weight:500; font-size:14px;"));
    column->addWidget(title);
    m_card_sub = new QLabel(m_version_label, card);
    m_card_sub->setObjectName(QStringLiteral("bannerSub"));
    m_card_sub->setStyleSheet(QStringLiteral("color:#B0B0B0; font-size:12px;"));
    m_card_sub->setVisible(!m_version_label.isEmpty());
    column->addWidget(m_card_sub);
    card_layout->addLayout(column);
    card_layout->addSpacing(8);

    auto* update = new QPushButton(QIcon(QStringLiteral(":/imgs/update/download.svg")),
                                   QStringLiteral("Mettre à jour"), card);
    update->setObjectName(QStringLiteral("bannerUpdate"));
    update->setCursor(Qt::PointingHandCursor);
    update->setIconSize(QSize(16, 16));
    update->setStyleSheet(QStringLiteral(
        "QPushButton#bannerUpdate { background:#2196F3; color:#FFFFFF; border:0px; border-radius:6px; "
        "font-weight:500; font-size:13px; padding:8px 14px; }"
        "QPushButton#bannerUpdate:hover { background:#1976D2; }"
        "QPushButton#bannerUpdate:pressed { background:#1565C0; }"));
    connect(update, &QPushButton::clicked, this, &MainConnectionWidget::update_banner_clicked);
    card_layout->addWidget(update);

    auto* close = new QPushButton(QIcon(QStringLiteral(":/imgs/update/close.svg")), QString(), card);
    close->setObjectName(QStringLiteral("bannerClose"));
    close->setFixedSize(30, 30);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("Plus tard"));
    close->setIconSize(QSize(16, 16));
    close->setStyleSheet(QStringLiteral(
        "QPushButton#bannerClose { background:transparent; color:#9A9A9A; border:0px; border-radius:6px; }"
        "QPushButton#bannerClose:hover { background:#333333; color:#FFFFFF; }"));
    connect(close, &QPushButton::clicked, this, &MainConnectionWidget::hide_update_banner);
    card_layout->addWidget(close);

    m_card_opacity = new QGraphicsOpacityEffect(m_card);
    m_card_opacity->setOpacity(1.0);
    m_card->setGraphicsEffect(m_card_opacity);
    m_card_fade_in = new QPropertyAnimation(m_card_opacity, "opacity", this);
    m_card_fade_in->setDuration(kFadeMs);
    m_card_fade_in->setStartValue(0.0);
    m_card_fade_in->setEndValue(1.0);
    m_card_fade_in->setEasingCurve(QEasingCurve::InOutQuad);

    m_card->setVisible(m_card_wanted);
    if (m_card_wanted)
        place_update_banner();
}

void MainConnectionWidget::place_update_banner()
{
    if (!m_card || !m_central)
        return;
    m_card->adjustSize();
    m_card->move(std::max(14, m_central->width() - m_card->width() - 14), 14);
    m_card->raise();
}

void MainConnectionWidget::show_update_banner(const QString& versionLabel)
{
    m_card_wanted = true;
    m_version_label = versionLabel;
    if (!m_card)
        build_update_banner();
    if (m_card_sub) {
        m_card_sub->setText(versionLabel);
        m_card_sub->setVisible(!versionLabel.isEmpty());
    }
    if (m_card) {
        const bool was_visible = m_card->isVisible();
        m_card->setVisible(true);
        place_update_banner();
        if (!was_visible && m_card_fade_in && m_card_opacity) {
            m_card_fade_in->stop();
            m_card_opacity->setOpacity(0.0);
            m_card_fade_in->start();
        }
    }
}

void MainConnectionWidget::hide_update_banner()
{
    m_card_wanted = false;
    update_banner_dismissed = true;
    if (m_card && m_card->isVisible() && m_card_opacity) {
        if (m_card_fade_in)
            m_card_fade_in->stop();
        auto* fade_out = new QPropertyAnimation(m_card_opacity, "opacity", this);
        fade_out->setDuration(kFadeMs);
        fade_out->setStartValue(m_card_opacity->opacity());
        fade_out->setEndValue(0.0);
        fade_out->setEasingCurve(QEasingCurve::InOutQuad);
        QPointer<QFrame> card = m_card;
        connect(fade_out, &QPropertyAnimation::finished, this, [card] {
            if (card)
                card->hide();
        });
        fade_out->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (m_card) {
        m_card->hide();
    }
}

// ----------------------------------------------------------- group sections

void MainConnectionWidget::rebuild_sections()
{
    rebuild_sections(nullptr, QString(), 0);
}

void MainConnectionWidget::rebuild_sections(const FavorisListing* listing, const QString& listing_set,
                                            quint64 generation)
{
    // The favourites being read at start come in take_listing_ahead.
    if (!m_sections_layout || (!listing && m_awaiting_listing))
        return;
    const LayoutPause pause(m_sections_layout);
    m_sections.clear();
    // Sections not built are spacers and go at once. Built ones (a few: those
    // near the visible part) may hold the widget whose signal runs this:
    // they go later.
    for (int i = m_sections_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = m_sections_layout->takeAt(i);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    if (m_width < 1) {
        QWidget* measured = m_central ? m_central : this;
        if (measured->width() > 0)
            m_width = measured->width();
    }
    // The size given is the window's; "central" may have less of it (the
    // scanner panel beside it), and a card past its edge would be cut off.
    if (QWidget* measured = m_central ? m_central : this; measured->width() > 0)
        m_width = std::min(m_width, measured->width());

    // One read of the store for the whole page, its repairs written once;
    // none when the store did not change since the last.
    if (listing) {
        m_listing_generation = generation;
        m_favourites_generation = StoreThread::favourites_generation();
        m_listing = *listing;
        m_listing_set = listing_set;
    } else {
        refresh_listing();
    }
    const QStringList groups = m_listing.group_names();
    const QString set = m_listing_set;
    if (m_shown_set != set) {
        m_shown_set = set;
        m_search_text.clear();
        if (m_search) {
            const QSignalBlocker blocker(m_search);
            m_search->clear();
        }
    }

    qsizetype total = m_listing.count_in(QString());
    for (const QString& group : groups)
        total += m_listing.count_in(group);

    if (total > 0 || !groups.isEmpty()) {
        // Only the sections near the visible part are built
        // (build_sections_in_view), the others when scrolling brings them
        // near; between them the layout holds one spacer for each run.
        m_sections.reserve(groups.size() + 1);
        for (const QString& group : QStringList{QString()} + groups) {
            Section section;
            section.group = group;
            m_sections.append(section);
        }
        // The first section in full gives the tables' frame, which the
        // height of every section counts.
        build_section(0);
        const int columns = card_columns();
        m_columns_shown = columns;
        for (qsizetype i = 0; i < m_sections.size(); ++i)
            size_section(i, columns);
        place_sections();
        build_sections_in_view();
    } else {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("favEmptyState"));
        empty->setStyleSheet(QStringLiteral("QWidget#favEmptyState { background:transparent; }"));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(20, 48, 20, 20);
        layout->setSpacing(6);
        auto* title = new QLabel(QStringLiteral("Aucun serveur enregistré"), empty);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral(
            "background:transparent; border:0px; color:#FFFFFF; font-size:16px; font-weight:600;"));
        auto* hint =
            new QLabel(QStringLiteral("Connectez-vous à un serveur ci-dessus pour créer votre premier favori."), empty);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("background:transparent; border:0px; color:#B0B0B0; font-size:13px;"));
        layout->addWidget(title);
        layout->addWidget(hint);
        m_sections_layout->addWidget(empty);
    }

    if (m_content)
        m_content->adjustSize();
    if (m_scroll && m_scroll->widget())
        m_scroll->widget()->updateGeometry();
}

void MainConnectionWidget::refresh_listing()
{
    // Only a store that changed is read again: a size change or a search
    // lays out what was read without touching the store (which its thread
    // may be writing); a change of group records alone reads them alone.
    const quint64 generation = Settings::store_generation();
    if (generation == m_listing_generation)
        return;
    const quint64 favourites = StoreThread::favourites_generation();
    Settings settings{QString()};
    if (favourites == m_favourites_generation && settings.get_set_name() == m_listing_set)
        m_listing = settings.read_favoris_groups(m_listing);
    else
        m_listing = settings.read_favoris_groups();
    m_listing_generation = generation;
    m_favourites_generation = favourites;
    m_listing_set = settings.get_set_name();
}

bool MainConnectionWidget::section_shown(const QString& group) const
{
    if (m_search_text.isEmpty())
        return true;
    for (const FavorisEntry& entry : m_listing.members.value(group))
        if (FavorisModel::is_shown(entry, m_search_text))
            return true;
    return false;
}

int MainConnectionWidget::card_columns() const
{
    // The tables' own width: the layout width less the vertical scroll bar
    // when it shows and the boxes' side margins.
    int width = m_width;
    if (m_scroll && m_scroll->verticalScrollBar()->isVisible())
        width -= m_scroll->verticalScrollBar()->width();
    return std::max(std::max(width - kBoxMarginSides, 1) / kCardWidth, 1);
}

void MainConnectionWidget::build_sections_in_view()
{
    if (!m_scroll || !m_sections_layout)
        return;
    const int columns = card_columns();
    std::optional<LayoutPause> pause;
    // The width changed since the last sizing: every section first, so that
    // the heights of the runs and of the built boxes agree.
    if (columns != m_columns_shown) {
        pause.emplace(m_sections_layout);
        m_columns_shown = columns;
        for (qsizetype i = 0; i < m_sections.size(); ++i)
            size_section(i, columns);
    }
    // Half a visible height above and below what shows is made ready, so
    // that a scroll step meets built sections. A page not shown yet counts
    // the window's height, as given.
    const int seen = m_scroll->isVisible() && m_scroll->viewport()->height() > 0 ? m_scroll->viewport()->height()
                                                                                 : std::max(m_window_height, 1);
    const int value = m_scroll->verticalScrollBar()->value();
    const int top = value - seen / 2;
    const int bottom = value + seen + seen / 2;
    // Sections built far from what shows go back to their height, so that the
    // page holds a bounded number of widgets however far it is scrolled.
    const int keep_top = value - 3 * seen;
    const int keep_bottom = value + 4 * seen;
    QList<qsizetype> wanted;
    QList<qsizetype> far;
    int y = 0;
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        const Section& section = m_sections.at(i);
        if (!section.matches)
            continue;
        const int height = section.height;
        if (!section.box && y + height >= top && y <= bottom)
            wanted.append(i);
        else if (section.box && (y + height < keep_top || y > keep_bottom))
            far.append(i);
        y += height;
    }
    if (wanted.isEmpty() && far.isEmpty()) {
        if (pause)
            place_sections();
        return;
    }
    if (!pause)
        pause.emplace(m_sections_layout);
    for (qsizetype i : std::as_const(far))
        unbuild_section(i);
    for (qsizetype i : std::as_const(wanted)) {
        build_section(i);
        size_section(i, columns);
    }
    place_sections();
}

void MainConnectionWidget::place_sections()
{
    // With no section the layout holds the empty state.
    if (!m_sections_layout || m_sections.isEmpty())
        return;
    // The built boxes stay children of the content widget; the items of the
    // layout are made again: the boxes in order, one spacer for each run of
    // sections between them.
    while (QLayoutItem* item = m_sections_layout->takeAt(0))
        delete item;
    int gap = 0;
    auto close_gap = [&] {
        if (gap > 0)
            m_sections_layout->addItem(new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed));
        gap = 0;
    };
    for (const Section& section : std::as_const(m_sections)) {
        if (!section.box) {
            gap += section.height;
            continue;
        }
        close_gap();
        m_sections_layout->addWidget(section.box);
    }
    close_gap();
}

void MainConnectionWidget::unbuild_section(qsizetype index)
{
    Section& section = m_sections[index];
    QWidget* box = section.box;
    if (!box || !m_sections_layout)
        return;
    // Not while a drag runs from or over its table, nor with the focus in it.
    if (section.view && (section.view->drag_source().isValid() || section.view->auto_scroll_running()))
        return;
    if (QWidget* focus = QApplication::focusWidget(); focus && box->isAncestorOf(focus))
        return;
    // Its place goes to the spacer of its run (place_sections).
    section.box = nullptr;
    section.view = nullptr;
    box->hide();
    box->deleteLater();
}

void MainConnectionWidget::build_section(qsizetype index)
{
    if (index < 0 || index >= m_sections.size() || m_sections.at(index).view)
        return;
    Section& section = m_sections[index];
    const QString name = section.group;
    auto* box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("favGroupBox"));
    box->setProperty("groupName", name);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Hidden until sized (size_section); its widgets show with it.
    box->hide();
    section.box = box;
    const qsizetype n = m_listing.count_in(name);
    const bool named = !name.isEmpty();

    bool collapsed = false;
    QString hex;
    if (named) {
        const FavorisGroupRecord* record = m_listing.group_named(name);
        collapsed = record && record->collapsed;
        if (record && !record->colour.isEmpty())
            hex = record->colour.right(6);
    }
    const bool coloured = !hex.isEmpty();
    const QString accent = coloured ? QStringLiteral("#") + hex : QString();
    const QString tint = coloured ? QStringLiteral("#33") + hex : QString();  // the accent at 20 %
    // Before its widgets exist: a sheet set afterwards styles them all again.
    if (coloured)
        box->setStyleSheet(QStringLiteral("QWidget#favGroupBox { background:") + tint
                           + QStringLiteral("; border:0px; border-left:3px solid ") + accent
                           + QStringLiteral("; border-radius:8px; }"));
    else
        box->setStyleSheet(QStringLiteral(
            "QWidget#favGroupBox { background:rgba(255,255,255,0.05); border:0px; border-radius:8px; }"));

    // An empty named group counts one, so that one empty row stays as a drop target.
    const qsizetype counted = n == 0 && named ? 1 : n;
    int columns = 0;
    int rows = 0;
    if (counted > 0) {
        columns = card_columns();
        rows = int((counted + columns - 1) / columns);
    }

    auto* view = new FavorisTableView(this);
    view->set_group_name(name);
    if (m_fusion)
        view->setStyle(m_fusion);
    view->setToolTip(QString());
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setDefaultSectionSize(kCardWidth);
    view->verticalHeader()->setDefaultSectionSize(kCardHeight);
    view->setStyleSheet(kScrollBarStyle + QStringLiteral(" QTableView { background-color:") + QStringLiteral("rgba(0, 0, 0, 0)")
                        + QStringLiteral("; selection-background-color:transparent; }")
                        + QStringLiteral(" QToolTip { border:1px solid #3A3A3A; background-color:#262626; color:#FFFFFF; }")
                        + QStringLiteral(" QTableView::item:hover { background-color: transparent; }"));

    auto* model = new FavorisModel(view);
    model->set_grid_size(columns, rows);
    model->show_entries(name, m_listing.members_of(name));
    view->setModel(model);

    connect(view, &FavorisTableView::change_favoris_group, this, &MainConnectionWidget::change_favoris_group);

    auto* delegate = new FavorisItemDelegate(model, view);
    connect(delegate, &FavorisItemDelegate::connect, this, &MainConnectionWidget::connectFavoris);
    connect(delegate, &FavorisItemDelegate::option_menu, this, &MainConnectionWidget::customMenuRequested);
    view->setItemDelegate(delegate);

    QPointer<FavorisTableView> guarded_view(view);
    QPointer<FavorisModel> guarded_model(model);
    connect(view, &QWidget::customContextMenuRequested, this, [this, guarded_view, guarded_model](const QPoint& pos) {
        if (guarded_view)
            customMenuRequested(guarded_view->viewport()->mapFrom(guarded_view, pos), guarded_model, guarded_view);
    });

    section.view = view;

    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(kBoxMarginSides / 2, kBoxMarginTop, kBoxMarginSides / 2, kBoxMarginBottom);
    box_layout->setSpacing(kBoxSpacing);

    // The unnamed group's bar is never shown; it goes with its box.
    auto* title = new TitleDropWidget(this, name, box);
    auto* title_layout = new QHBoxLayout(title);
    connect(title, &TitleDropWidget::dropOnTitle, this, [this](const QString& favorite, const QString& target) {
        change_favoris_group(favorite, target, Settings(QString()).get_favoris_count_in_group(target));
        set_dragged_favoris(QString());
    });

    if (coloured && hex != QLatin1String("000000"))
        delegate->set_accent_color(QColor(accent));

    view->setVisible(!collapsed);
    title->setStyleSheet(kTitleBarStyle);

    if (named) {
        title_layout->setContentsMargins(4, 0, 4, 0);
        title_layout->setSpacing(8);

        auto* chevron = new QPushButton(title);
        chevron->setObjectName(name);
        chevron->setCursor(Qt::PointingHandCursor);
        chevron->setFixedSize(22, 22);
        chevron->setIconSize(QSize(16, 16));
        chevron->setIcon(QIcon(collapsed ? kChevronRight : kChevronDown));
        chevron->setToolTip(collapsed ? QStringLiteral("Déplier la liste") : QStringLiteral("Replier la liste"));
        chevron->setStyleSheet(kChevronStyle);
        connect(chevron, &QPushButton::clicked, this, &MainConnectionWidget::toggle_group_collapsed);

        auto* dot = new QLabel(title);
        dot->setFixedSize(8, 8);
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        dot->setStyleSheet(QStringLiteral("background:") + (coloured ? accent : QStringLiteral("#5A5A5A"))
                           + QStringLiteral("; border-radius:4px;"));

        auto* label = new QLabel(name, title);
        label->setMaximumHeight(30);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(
            QStringLiteral("background:transparent; border:0px; color:#FFFFFF; font-size:15px; font-weight:600;"));

        auto* count = new QLabel(QString::number(n), title);
        count->setAttribute(Qt::WA_TransparentForMouseEvents);
        count->setStyleSheet(QStringLiteral("background:#3A3A3A; color:#B0B0B0; border-radius:8px; padding:1px 7px; "
                                            "font-size:11px; font-weight:500;"));

        title_layout->addWidget(chevron, 0, Qt::AlignVCenter);
        title_layout->addWidget(dot, 0, Qt::AlignVCenter);
        title_layout->addWidget(label, 0, Qt::AlignVCenter);
        title_layout->addWidget(count, 0, Qt::AlignVCenter);
        title_layout->addStretch();

        const auto section_button = [&](const QString& icon, const QString& tip, void (MainConnectionWidget::*slot)()) {
            auto* button = new QPushButton(QIcon(icon), QString(), title);
            button->setObjectName(name);
            button->setToolTip(tip);
            button->setStyleSheet(kSectionButtonStyle);
            connect(button, &QPushButton::clicked, this, slot);
            title_layout->addWidget(button, 0, Qt::AlignVCenter);
        };
        section_button(QStringLiteral(":/imgs/delete.png"), QStringLiteral("Supprimer la liste"),
                       &MainConnectionWidget::delete_group);
        section_button(QStringLiteral(":/imgs/color-solid.png"), QStringLiteral("Coloriser la liste"),
                       &MainConnectionWidget::color_group);
        section_button(QStringLiteral(":/imgs/upload_white.png"), QStringLiteral("Exporter la liste"),
                       &MainConnectionWidget::export_group);

        box_layout->addWidget(title);
        set_widget_property(view, "chevronBtn", chevron);
        set_widget_property(view, "countLabel", count);
    } else {
        title->hide();
    }

    title->setFixedHeight(kTitleHeight);
    set_widget_property(view, "groupWidget", box);
    set_widget_property(view, "titleWidget", title);
    box_layout->addWidget(view);

    // The frame as the style sheet makes it, for the height of the sections
    // not built yet. The box takes its place in the layout (place_sections).
    view->ensurePolished();
    m_view_frame = view->frameWidth();
}

void MainConnectionWidget::size_section(qsizetype index, int columns)
{
    if (index < 0 || index >= m_sections.size())
        return;
    const QString group = m_sections.at(index).group;
    const bool searching = !m_search_text.isEmpty();
    QPointer<FavorisTableView> view = m_sections.at(index).view;
    auto* model = view ? qobject_cast<FavorisModel*>(view->model()) : nullptr;

    int shown = 0;
    if (model) {
        shown = model->show_entries_filtered(group, m_listing.members_of(group), columns, m_search_text);
        // A reset may have run code that changed the sections.
        if (!view || index >= m_sections.size() || m_sections.at(index).view != view)
            return;
    } else if (const auto members = m_listing.members.constFind(group); members != m_listing.members.cend()) {
        if (!searching)
            shown = int(members->size());
        else
            for (const FavorisEntry& entry : *members)
                if (FavorisModel::is_shown(entry, m_search_text))
                    ++shown;
    }
    Section& section = m_sections[index];
    section.matches = !searching || shown > 0;

    bool collapsed = false;
    if (!group.isEmpty() && !searching) {
        const FavorisGroupRecord* record = m_listing.group_named(group);
        collapsed = record && record->collapsed;
    }

    const int rows = shown < 1 ? 1 : (shown + columns - 1) / columns;
    int table = rows * kCardHeight + 2 * m_view_frame;
    if (view) {
        view->setVisible(!collapsed);
        const int header = view->horizontalHeader()->isVisible() ? view->horizontalHeader()->height() : 0;
        table = header + rows * view->verticalHeader()->defaultSectionSize() + 2 * view->frameWidth();
        view->setFixedHeight(table);
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QWidget* box = section.box;
    QWidget* title = view ? widget_property(view, "titleWidget") : nullptr;
    // The title bar keeps its height also where it is not shown (the unnamed group).
    const int bar = title ? title->height() : kTitleHeight;
    int inner = table + 20;
    if (collapsed) {
        const QMargins margins = box && box->layout() ? box->layout()->contentsMargins()
                                                      : QMargins(0, kBoxMarginTop, 0, kBoxMarginBottom);
        inner = margins.top() + margins.bottom();
    }

    // Its height and the spacing the layout gives a box; nothing while the
    // search hides it.
    section.height = section.matches ? bar + inner + (m_sections_layout ? m_sections_layout->spacing() : 0) : 0;
    if (!box || !view)
        return;
    box->setVisible(section.matches);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box->setFixedHeight(bar + inner);
    if (auto* chevron = qobject_cast<QPushButton*>(widget_property(view, "chevronBtn")))
        chevron->setIcon(QIcon(collapsed ? kChevronRight : kChevronDown));
    if (auto* count = qobject_cast<QLabel*>(widget_property(view, "countLabel")))
        count->setText(QString::number(shown));
    view->set_dragged_key(QString());
}

bool MainConnectionWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize && !m_reloading)
        build_sections_in_view();
    // Its bar takes width from the tables: their columns are counted again.
    if (m_scroll && watched == m_scroll->verticalScrollBar()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide) && m_reload_timer
        && card_columns() != m_columns_shown)
        m_reload_timer->start(30);
    return QWidget::eventFilter(watched, event);
}

void MainConnectionWidget::reload_tables_favoris()
{
    if (m_reloading || m_awaiting_listing)
        return;
    m_reloading = true;

    // The size given is the window's; "central" may have less of it (the
    // scanner panel beside it), and a card past its edge would be cut off.
    QWidget* measured = m_central ? m_central : this;
    if (measured->width() > 0)
        m_width = std::min(m_width, measured->width());
    refresh_listing();
    const int columns = card_columns();
    m_columns_shown = columns;

    {
        // Many boxes shown or hidden by a search: at once, as in a rebuild.
        int changes = 0;
        for (const Section& section : std::as_const(m_sections))
            if (section.box && section.box->isHidden() != !section_shown(section.group))
                ++changes;
        std::optional<ContentHidden> hidden;
        if (changes > kManyBoxes)
            hidden.emplace(m_content);
        const LayoutPause pause(m_sections_layout);
        // By index: a model reset may run code that changes the list.
        for (qsizetype i = 0; i < m_sections.size(); ++i)
            size_section(i, columns);
        place_sections();
    }
    build_sections_in_view();
    m_reloading = false;
}

void MainConnectionWidget::reloadFavoris()
{
    log_message(QStringLiteral("[INFO] Main connection page :: reloadFavoris"));
    if (m_awaiting_listing)
        return;
    bool empty = false;
    {
        const FavorisListing listing = Settings(QString()).read_favoris_groups();
        empty = listing.groups.isEmpty() && listing.count_in(QString()) == 0;
    }
    // The rebuild reads the store and lays every section out: no reload after it.
    if (m_sections.isEmpty() != empty)
        rebuild_sections();
    else
        reload_tables_favoris();
    refreshGlobalFavoritesCombo();
}

void MainConnectionWidget::refreshUi()
{
    ensureUiBuilt(-1, -1, false);
    // The rebuild reads the store and lays every section out: no reload after it.
    rebuild_sections();
    refreshGlobalFavoritesCombo();
}

// ------------------------------------------------------- connecting a server

void MainConnectionWidget::begin_favoris_connection(const QString& key, const QString& certificate)
{
    // A registered certificate belongs to its favourite alone.
    m_connecting_key = key;
    m_probe->set_secure_mode(false);
    m_probe->set_registered_certificate(certificate);
    m_probe->set_offer_save(!key.isEmpty());
}

void MainConnectionWidget::connectFavoris(const QModelIndex& index, FavorisModel* model)
{
    if (!model)
        return;
    const QString url = model->get_connection_url(index);
    m_selected_key = model->get_favoris_key(index);
    m_selected_id = model->get_favoris_id(index);
    if (url.isEmpty()) {
        log_message(QStringLiteral("[WARN] Main connection page :: connect favoris :: favoris url is null"));
        return;
    }
    log_message(QStringLiteral("[INFO] Main connection page :: connect favoris ") + log_url(url));
    const FavorisEntry favoris = Settings(QString()).get_favoris(m_selected_key);
    if (m_entry)
        m_entry->show_info_message(kConnecting);
    begin_favoris_connection(m_selected_key, favoris.ssl_expiration_date);
    first_stage(model->get_connection_url(index), is_https(url));
}

void MainConnectionWidget::auto_connect_favoris()
{
    if (!m_entry || !m_probe)
        return;
    // Once the favourites read at start are there.
    if (m_awaiting_listing) {
        m_auto_connect_pending = true;
        return;
    }
    // The page's own listing: every favourite once, in the store's order.
    refresh_listing();
    QList<FavorisEntry> favourites;
    for (const QList<FavorisEntry>& members : std::as_const(m_listing.members))
        favourites += members;
    std::sort(favourites.begin(), favourites.end(),
              [](const FavorisEntry& a, const FavorisEntry& b) { return a.key < b.key; });
    for (const FavorisEntry& favoris : std::as_const(favourites)) {
        const QString url = favoris.connection_url.trimmed();
        if (url.isEmpty() || !favoris.auto_connect.contains(QLatin1String("true")))
            continue;
        m_entry->show_info_message(kConnecting);
        begin_favoris_connection(favoris.key, favoris.ssl_expiration_date.trimmed());
        first_stage(url, is_https(url));
        return;
    }
    log_message(QStringLiteral("[WARN] auto connect favoris :: none found"));
}

void MainConnectionWidget::checkConnect(const QString& serveur, bool isHttps)
{
    // An address from outside the favourites: no certificate of a favourite applies.
    begin_favoris_connection(QString(), QString());
    first_stage(serveur, isHttps);
}

void MainConnectionWidget::check_connect_again(const QString& serveur, bool isHttps)
{
    first_stage(serveur, isHttps);
}

void MainConnectionWidget::first_stage(const QString& serveur, bool isHttps)
{
    const QUrl url(serveur, QUrl::TolerantMode);
    const QString server = url.scheme() + QStringLiteral("://") + url.authority(QUrl::FullyEncoded);
    log_message(QStringLiteral("[INFO] Main connection page :: checkConnect url :: ") + log_url(server));

    disconnect(m_probe, probe_error3, this, qOverload<>(&MainConnectionWidget::errorsignal));
    connect(m_probe, probe_error3, this, &MainConnectionWidget::checkZeapictrlConnect, Qt::UniqueConnection);
    connect(m_probe, &ConnectionTest::ssl_error, this, &MainConnectionWidget::check_connect_again,
            Qt::UniqueConnection);
    connect(m_probe, &ConnectionTest::connectTimeout, this, qOverload<>(&MainConnectionWidget::errorsignal),
            Qt::UniqueConnection);
    connect(m_probe, probe_connected3, this, page_post3, Qt::UniqueConnection);
    connect(m_probe, probe_connected5, this, page_post5, Qt::UniqueConnection);
    connect(m_probe, probe_error1, this, qOverload<const QString&>(&MainConnectionWidget::errorsignal),
            Qt::UniqueConnection);
    connect(m_probe, &ConnectionTest::register_ssl_warning, this, &MainConnectionWidget::do_register_ssl_warning,
            Qt::UniqueConnection);

    m_probe->set_urls(server, serveur);
    m_probe->urlExists(server, QLatin1String(kCheckPath), kCheckTimeoutMs, isHttps);
}

void MainConnectionWidget::checkZeapictrlConnect(const QString& server, const QString& url, bool isHttps)
{
    disconnect(m_probe, probe_error3, this, &MainConnectionWidget::checkZeapictrlConnect);
    m_probe->set_urls(server, url);
    connect(m_probe, probe_error3, this, qOverload<>(&MainConnectionWidget::errorsignal), Qt::UniqueConnection);
    m_probe->urlExists(server, QLatin1String(kApiPath), kCheckTimeoutMs, isHttps);
}

void MainConnectionWidget::emit_connection(const QString& server, const QString& connection, bool is_vpn,
                                           const QString& vpn_domain, bool app_protection)
{
    if (vpn_domain.isEmpty())
        emit this->connection(server, connection, is_vpn);
    else
        emit this->connection(server, connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::post(const QString& server, const QString& connection, bool is_vpn)
{
    post(server, connection, is_vpn, QString(), false);
}

void MainConnectionWidget::post(const QString& server, const QString& connection, bool is_vpn,
                                const QString& vpn_domain)
{
    post(server, connection, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::post(const QString& server, const QString& connection, bool is_vpn,
                                const QString& vpn_domain, bool app_protection)
{
    log_message(QStringLiteral("[INFO] Main connection page :: post :: ") + log_url(server));
    if (m_entry)
        m_entry->clear_message();
    emit_connection(server, connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, bool is_vpn)
{
    connect_url(url_server, url_connection, is_vpn, QString(), false);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, bool is_vpn,
                                       const QString& vpn_domain)
{
    connect_url(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, bool is_vpn,
                                       const QString& vpn_domain, bool app_protection)
{
    log_message(QStringLiteral("[INFO] Main connection page :: connect_url :: ") + log_url(url_server));
    emit_connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, const QString&,
                                       bool is_vpn)
{
    connect_url(url_server, url_connection, is_vpn, QString(), false);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, const QString&,
                                       bool is_vpn, const QString& vpn_domain)
{
    connect_url(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainConnectionWidget::connect_url(const QString& url_server, const QString& url_connection, const QString&,
                                       bool is_vpn, const QString& vpn_domain, bool app_protection)
{
    connect_url(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::errorsignal()
{
    errorsignal(QStringLiteral("Connexion impossible."));
}

void MainConnectionWidget::errorsignal(const QString& message)
{
    if (m_entry)
        m_entry->show_error_message(message);
    emit stopConnect();
}

void MainConnectionWidget::_begin_connect()
{
    log_message(QStringLiteral("[INFO] Main connection page ::_begin_connect"));
    emit beginConnect();
}

void MainConnectionWidget::_stop_connect()
{
    emit stopConnect();
}

void MainConnectionWidget::do_register_ssl_warning(const QString& expiration_datetime)
{
    // Only the favourite being connected may keep the certificate.
    if (m_connecting_key.isEmpty()) {
        log_message(QStringLiteral("[INFO] Main connection page :: do register ssl warning :: selected favoris is null"));
        return;
    }
    Settings(QString()).set_favoris_ssl_expiration_date(m_connecting_key, expiration_datetime);
}

// ------------------------------------------------ favourite and group actions

namespace {

const QString kMenuStyle = QStringLiteral(
    "QMenu { background:#262626; border:1px solid #3A3A3A; border-radius:8px; padding:6px; color:#FFFFFF; "
    "font-size:13px; }"
    "QMenu::item { background:transparent; padding:7px 24px 7px 30px; border-radius:6px; }"
    "QMenu::item:selected { background:#2196F3; color:#FFFFFF; }"
    "QMenu::item:disabled { color:#777777; }"
    "QMenu::separator { height:1px; background:#3A3A3A; margin:5px 10px; }");

void page_log(const QString& text)
{
    log_message(QStringLiteral("[INFO] Main connection page :: ") + text);
}

// "#rrggbb" stored as "#00rrggbb".
QString stored_colour(const QColor& colour)
{
    return colour.name().replace(QLatin1Char('#'), QLatin1String("#00"));
}

} // namespace

QWidget* MainConnectionWidget::dialog_parent() const
{
    // The page object itself is never shown: questions go over the window
    // that holds "central".
    if (m_central && m_central->window() != this)
        return m_central->window();
    return const_cast<MainConnectionWidget*>(this);
}

int MainConnectionWidget::ask(PromptQuestion question) const
{
    question.parent = dialog_parent();
    question.style_sheet = ZeTheme::dialog_stylesheet();
    return Prompt::message(question);
}

bool MainConnectionWidget::ask_input(PromptInputQuestion question, QString* answer) const
{
    question.parent = dialog_parent();
    question.style_sheet = ZeTheme::dialog_stylesheet();
    return Prompt::input(question, answer);
}

void MainConnectionWidget::tell(const QString& title, const QString& text, const QString& informative) const
{
    ask(PromptQuestion::notice(QMessageBox::Warning, title, text, QStringLiteral("Fermer"), informative));
}

void MainConnectionWidget::customMenuRequested(const QPoint& pos, FavorisModel* model, FavorisTableView* view)
{
    if (!model || !view || !view->viewport()->rect().contains(pos))
        return;
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid() || model->get_connection_url(index).isEmpty())
        return;
    m_selected_key = model->get_favoris_key(index);
    m_selected_id = model->get_favoris_id(index);

    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(kMenuStyle);

    menu->addAction(QStringLiteral("Modifier"), this, &MainConnectionWidget::favoris_modify);
    QAction* automatic = menu->addAction(QStringLiteral("Connexion automatique"));
    automatic->setCheckable(true);
    automatic->setChecked(model->data(index, Qt::WhatsThisRole).toString().contains(QLatin1String("true")));
    connect(automatic, &QAction::triggered, this, [this] { favoris_auto(); });
    menu->addSeparator();

    Settings settings{QString()};
    QMenu* lists = menu->addMenu(QStringLiteral("Listes"));
    auto* list_group = new QActionGroup(lists);
    list_group->setExclusive(true);
    const QString current_list = settings.get_favoris_group(m_selected_key);
    const auto add_list = [&](const QString& text, const QString& data, bool checked) {
        QAction* action = lists->addAction(text);
        action->setData(data);
        action->setCheckable(true);
        action->setChecked(checked);
        list_group->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_list_checked);
    };
    add_list(QStringLiteral("Aucun"), QString(), current_list.isEmpty());
    for (const QString& name : settings.get_favoris_group_names())
        add_list(name, name, name == current_list);

    QMenu* sets = menu->addMenu(QStringLiteral("Groupes"));
    auto* set_group = new QActionGroup(sets);
    set_group->setExclusive(true);
    const QString current_set = settings.get_current_groupname();
    page_log(QStringLiteral("global fav current group : ") + current_set);
    for (const QString& name : settings.get_groupnames()) {
        QAction* action = sets->addAction(name);
        action->setData(name);
        action->setCheckable(true);
        action->setChecked(name == current_set
                           || (name == QString::fromUtf8(Settings::kDefaultSetDisplayName) && current_set.isEmpty()));
        set_group->addAction(action);
        connect(action, &QAction::triggered, this, &MainConnectionWidget::set_global_group_checked);
    }
    menu->addSeparator();
    menu->addAction(QIcon(QStringLiteral(":/imgs/SVG/trash.svg")), QStringLiteral("Supprimer"), this,
                    &MainConnectionWidget::check_favoris_delete);

    menu->popup(view->viewport()->mapToGlobal(pos));
}

void MainConnectionWidget::set_list_checked(bool checked)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!checked || !action || m_selected_key.isEmpty())
        return;
    QString group;
    if (action->data().isValid())
        group = action->data().toString();
    else if (action->text() != QLatin1String("Aucun"))
        group = action->text();
    {
        Settings settings{QString()};
        settings.add_favoris_to_group(m_selected_key, group, settings.get_max_group_position(group) + 1);
    }
    reloadFavoris();
}

void MainConnectionWidget::set_global_group_checked(bool checked)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!checked || !action)
        return;
    const QString set = action->data().isValid() ? action->data().toString() : action->text();
    if (set.isEmpty())
        return;
    if (!m_sets_manager) {
        m_sets_manager = new GlobalFavoritesManagement(this);
        connect(m_sets_manager, &GlobalFavoritesManagement::refresh, this, &MainConnectionWidget::refreshUi,
                Qt::UniqueConnection);
    }
    if (!m_selected_key.isEmpty())
        m_sets_manager->set_favorite_to_group(m_selected_key, set);
}

void MainConnectionWidget::favoris_auto()
{
    if (m_selected_key.isEmpty()) {
        page_log(QStringLiteral("set favoris auto connect :: selected favoris is null"));
        return;
    }
    page_log(QStringLiteral("set favoris auto connect :: ") + m_selected_key);
    Settings(QString()).set_favoris_auto_connect(m_selected_key);
    reloadFavoris();
}

void MainConnectionWidget::check_favoris_delete()
{
    if (m_selected_key.isEmpty())
        return;
    const QString label = Settings(QString()).get_favoris(m_selected_key).label.trimmed();
    const QString name = label.isEmpty() ? QStringLiteral("ce favori")
                                         : QStringLiteral("« ") + label + QStringLiteral(" »");
    const QString pin = ExternalPincode().get_pin();
    if (pin.isEmpty()) {
        page_log(QStringLiteral("demande de confirmation de suppression"));
        PromptQuestion q = PromptQuestion::choice(
            QMessageBox::Question, QStringLiteral("Supprimer le favori"), QStringLiteral("Supprimer %1 ?").arg(name),
            {QStringLiteral("Annuler"), QStringLiteral("Supprimer")},
            {QMessageBox::RejectRole, QMessageBox::DestructiveRole}, 0, 0);
        q.informative_text = QStringLiteral("Cette action est définitive.");
        q.button_names = QStringList{QString(), QStringLiteral("danger")};
        if (ask(q) == 1)
            favoris_delete();
        return;
    }
    PromptInputQuestion q = PromptInputQuestion::text_line(
        QStringLiteral("Suppression protégée"), QStringLiteral("Saisissez le code de sécurité pour supprimer %1.").arg(name));
    q.echo = QLineEdit::Password;
    q.ok_text = QStringLiteral("Supprimer");
    q.cancel_text = QStringLiteral("Annuler");
    QString code;
    if (ask_input(q, &code))
        check_pin_code(code);
}

void MainConnectionWidget::check_pin_code(const QString& code)
{
    const QString pin = ExternalPincode().get_pin();
    if (pin.isEmpty())
        return;
    if (code != pin) {
        page_log(QStringLiteral("check_pin_code :: code non valide"));
        tell(QStringLiteral("Code incorrect"), QStringLiteral("Le code de sécurité est incorrect."),
             QStringLiteral("Contactez votre administrateur."));
        return;
    }
    favoris_delete();
}

void MainConnectionWidget::favoris_delete()
{
    page_log(QStringLiteral("favoris delete"));
    if (m_selected_key.isEmpty())
        return;
    if (Settings(QString()).remove_favoris(m_selected_key)) {
        reloadFavoris();
        return;
    }
    // The key went meanwhile (moved, re-keyed, removed elsewhere): its number
    // may now name another favourite, so nothing is removed by number.
    log_message(QStringLiteral("[WARN] Main connection page :: favoris delete :: favori introuvable, liste rechargée"));
    m_selected_key.clear();
    m_selected_id.clear();
    reloadFavoris();
    tell(QStringLiteral("Favori introuvable"),
         QStringLiteral("Ce favori n'existe plus sous cette forme : la liste a été rechargée."),
         QStringLiteral("Aucun favori n'a été supprimé. Recommencez depuis la liste à jour."));
}

void MainConnectionWidget::favoris_modify()
{
    page_log(QStringLiteral("favoris_modify"));
    if (m_selected_key.isEmpty())
        return;
    FavorisEditInput in;
    QString login;
    {
        Settings settings{QString()};
        const FavorisEntry favoris = settings.get_favoris(m_selected_key);
        if (favoris.key.isEmpty() || favoris.connection_url.isEmpty()) {
            log_message(QStringLiteral("[ERROR] Main connection page :: favoris_modify :: favori illisible ou sans URL"));
            tell(QStringLiteral("Favori incomplet"),
                 QStringLiteral("Ce favori ne contient pas d'adresse de connexion valide.\nIl ne peut pas être modifié ; "
                                "supprimez-le puis reconnectez-vous au serveur."));
            return;
        }
        in.label = favoris.label;
        in.login = favoris.login;
        const QUrl url(favoris.connection_url, QUrl::TolerantMode);
        in.has_user_key = QUrlQuery(url).hasQueryItem(QStringLiteral("key"));
        if (url.isValid() && !url.host().isEmpty()) {
            in.scheme = url.scheme();
            in.host = url.host();
            in.port = url.port() > 0 ? QString::number(url.port()) : QString();
        } else {
            in.host = favoris.address;
            in.port = favoris.port;
            in.scheme = favoris.secure ? QStringLiteral("https") : QString();
        }
        in.auto_connect = favoris.auto_connect.contains(QLatin1String("true"));
        in.group = settings.get_favoris_group(m_selected_key);
        in.group_names = settings.get_favoris_group_names();
        in.other_labels = settings.get_favoris_labels(m_selected_key);
        login = favoris.login;
    }

    // On the heap: its parent window may close while it runs.
    QPointer<FavorisEditDialog> dialog = new FavorisEditDialog(in, dialog_parent());
    const int result = dialog->exec();
    if (!dialog)
        return;
    struct {
        bool name, auto_connect, endpoint, group;
        QString new_name, host, port, new_group;
    } edit{dialog->is_name_changed(), dialog->is_auto_connect_changed(), dialog->is_endpoint_changed(),
           dialog->is_group_changed(), dialog->get_name(), dialog->get_host(), dialog->get_port(),
           dialog->get_group()};
    delete dialog;
    if (result != QDialog::Accepted)
        return;

    QString key = m_selected_key;
    bool refused = false;
    {
        Settings settings{QString()};
        if (edit.name)
            settings.set_favoris_label(key, edit.new_name);
        if (edit.auto_connect)
            settings.set_favoris_auto_connect(key);
        if (edit.endpoint) {
            const QString migrate = settings.find_server_scoped_key(in.host, login);
            const QString new_key = settings.set_favoris_endpoint(key, edit.host, edit.port);
            if (new_key.isEmpty()) {
                refused = true;
            } else {
                key = new_key;
                if (!migrate.isEmpty())
                    settings.set_favoris_migrate_from(key, migrate);
            }
        }
        if (edit.group && !key.isEmpty())
            settings.add_favoris_to_group(key, edit.new_group, settings.get_max_group_position(edit.new_group) + 1);
    }
    if (refused)
        tell(QStringLiteral("Adresse non enregistrée"), QStringLiteral("L'adresse de ce favori n'a pas pu être modifiée."),
             QStringLiteral("Un autre favori utilise peut-être déjà cette adresse avec le même identifiant."));
    m_selected_key.clear();
    m_selected_id.clear();
    reload_tables_favoris();
}

void MainConnectionWidget::create_new_group()
{
    log_message(QStringLiteral("[INFO] Main connection page ::create_new_group"));
    QString name;
    if (ask_input(PromptInputQuestion::text_line(QStringLiteral("Nouvelle liste"), QStringLiteral("Nom de la liste")),
                  &name))
        add_new_group(name);
}

void MainConnectionWidget::add_new_group(const QString& value)
{
    log_message(QStringLiteral("[INFO] Main connection page ::add_new_group + ") + value);
    if (value.isEmpty())
        return;
    {
        Settings settings{QString()};
        if (settings.get_favoris_group_names().contains(value)) {
            ask(PromptQuestion::notice(QMessageBox::Warning, QStringLiteral("Nom déjà utilisé"),
                                       QStringLiteral("Une liste porte déjà ce nom.")));
            return;
        }
        settings.add_favoris_group(value);
        settings.set_group_color(settings.get_favoris_group_key(value), stored_colour(QColor(Qt::black)));
    }
    // The rebuild reads the store and lays every section out: no reload after it.
    rebuild_sections();
    refreshGlobalFavoritesCombo();
}

void MainConnectionWidget::delete_group()
{
    const QString name = sender() ? sender()->objectName() : QString();
    page_log(QStringLiteral("delete group ") + name);
    const PromptQuestion q = PromptQuestion::choice(
        QMessageBox::Question, QStringLiteral("Confirmation"),
        QStringLiteral("Souhaitez-vous vraiment supprimer la liste \"") + name + QStringLiteral("\" ?"),
        {QStringLiteral("Oui"), QStringLiteral("Non")}, {QMessageBox::YesRole, QMessageBox::NoRole}, 1, 1);
    if (ask(q) != 0 || name.isEmpty())
        return;
    {
        Settings settings{QString()};
        page_log(QStringLiteral("delete group :: group_id ") + settings.get_favoris_group_key(name));
        // Its favourites stay, appended in their order to the unnamed group.
        const QStringList members = settings.get_favoris_list_for_group(name);
        const int last = settings.get_max_group_position(QString());
        for (int i = 0; i < members.size(); ++i)
            settings.add_favoris_to_group(members.at(i), QString(), last + 1 + i);
        settings.remove_favoris_group(name);
    }
    // The rebuild reads the store and lays every section out: no reload after it.
    rebuild_sections();
    refreshGlobalFavoritesCombo();
}

void MainConnectionWidget::color_group()
{
    const QString name = sender() ? sender()->objectName() : QString();
    auto* dialog = new QColorDialog(dialog_parent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(name);
    connect(dialog, &QColorDialog::colorSelected, this, &MainConnectionWidget::set_color_to_group);
    dialog->show();
}

void MainConnectionWidget::set_color_to_group(const QColor& color)
{
    if (!sender())
        return;
    const QString name = sender()->objectName();
    log_message(QStringLiteral("[INFO] Main connection page ::set_color_to_group + ") + name);
    log_message(QStringLiteral("[INFO] Main connection page ::set_color_to_group + ") + color.name());
    {
        Settings settings{QString()};
        settings.set_group_color(settings.get_favoris_group_key(name), stored_colour(color));
    }
    // The rebuild reads the store and lays every section out: no reload after it.
    rebuild_sections();
    refreshGlobalFavoritesCombo();
}

void MainConnectionWidget::toggle_group_collapsed()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    const QString name = sender() ? sender()->objectName() : QString();
    if (name.isEmpty())
        return;
    bool was = false;
    {
        Settings settings{QString()};
        const QString key = settings.get_favoris_group_key(name);
        if (key.isEmpty())
            return;
        was = settings.get_group_collapsed(key);
        settings.set_group_collapsed(key, !was);
    }
    if (button) {
        button->setIcon(QIcon(was ? kChevronDown : kChevronRight));
        button->setToolTip(was ? QStringLiteral("Replier la liste") : QStringLiteral("Déplier la liste"));
    }
    reload_tables_favoris();
}

void MainConnectionWidget::export_group()
{
    const QString name = sender() ? sender()->objectName() : QString();
    page_log(QStringLiteral("export group :: ") + name);
    Settings::export_settings(Settings::favoris_group_key(Settings(QString()).get_current_groupname()),
                              QStringLiteral("favoris"), name);
}

void MainConnectionWidget::favoris_export()
{
    page_log(QStringLiteral("favoris export"));
    PromptInputQuestion q = PromptInputQuestion::item_choice(
        QStringLiteral("Sélectionnez un groupe à exporter"), QStringLiteral("Groupes disponibles :"),
        QStringList{QStringLiteral("Tous les groupes")} + Settings(QString()).get_groupnames());
    q.list_view = true;
    QString choice;
    if (!ask_input(q, &choice) || choice.isEmpty())
        return;
    Settings::export_settings(Settings::favoris_group_key(choice), QStringLiteral("favoris"));
}

namespace {
// Holds a progress box open while its work runs: Escape and the window's
// close would only hide it, and leave the window free before the end.
class HeldOpen : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void MainConnectionWidget::favoris_import()
{
    page_log(QStringLiteral("favoris import"));
    if (m_import)
        return;
    // The file first: no other box stands over the chooser.
    const QString path = Settings::ask_import_file();
    if (path.isEmpty())
        return;
    // Read, checked and merged on the store thread, the store replaced in one
    // step; the window goes on answering, and says how far it is once the
    // import has taken a second. It cannot be stopped halfway.
    auto* progress = new QProgressDialog(QStringLiteral("Import des favoris…"), QString(), 0, 0, dialog_parent());
    progress->setWindowTitle(QStringLiteral("Importer des favoris"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setCancelButton(nullptr);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->installEventFilter(new HeldOpen(progress));
    progress->setMinimumDuration(kImportProgressAfterMs);
    // Its second counts from now, whenever the first step is told.
    progress->setValue(0);
    m_import = progress;
    auto outcome = std::make_shared<Settings::ImportOutcome>();
    QPointer<QProgressDialog> box(progress);
    StoreThread::instance()->run(
        [path, outcome, box](QSettings& store) {
            *outcome = Settings::import_file(store, path, [box](qsizetype done, qsizetype total) {
                QMetaObject::invokeMethod(
                    qApp,
                    [box, done, total] {
                        if (!box)
                            return;
                        box->setMaximum(int(std::min<qsizetype>(total, INT_MAX)));
                        box->setValue(int(std::min<qsizetype>(done, INT_MAX)));
                    },
                    Qt::QueuedConnection);
            });
        },
        this, [this, outcome] { end_import(*outcome); });
}

void MainConnectionWidget::end_import(const Settings::ImportOutcome& outcome)
{
    if (m_import) {
        m_import->hide();
        m_import->deleteLater();
    }
    m_import = nullptr;
    if (!outcome.refusal.isEmpty()) {
        tell(QStringLiteral("Importer des favoris"), outcome.refusal);
    } else if (outcome.imported) {
        // The store as the import left it, its positions repaired there: the
        // sections are built from what the import read, unless the store
        // changed since.
        if (outcome.generation != 0 && outcome.generation == Settings::store_generation())
            rebuild_sections(&outcome.listing, outcome.set, outcome.generation);
        else
            rebuild_sections();
        refreshGlobalFavoritesCombo();
    }
    emit import_finished(outcome.imported);
}

void MainConnectionWidget::change_favoris_group(const QString& favoris_name, const QString& new_group,
                                                int new_position)
{
    // Copies: the arguments may be members of the drop target that a reload clears.
    const QString key = favoris_name;
    const QString group = new_group;
    log_message(QStringLiteral("[INFO] Main connection page ::change favoris group to new ")
                + QString::number(new_position));
    Settings(QString()).add_favoris_to_group(key, group, new_position);
    reload_tables_favoris();
}
