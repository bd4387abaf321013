/*
 * Lets the user pick a network, scans it for servers and hands the chosen address on through
 * emit_ip. build() creates the controls and fills the drop-down from interfaces and routes;
 * startScan() turns the current row or the typed range into a Scan, whose signals add rows, move
 * the progress bar and finally run scanFinished(). The flags m_scanning, m_cancel_requested and
 * m_finished_once together with m_found_count decide what is shown, so they have to be set before
 * applyVisibility() or the status text is computed. Host names arrive later and separately, and
 * are cancelled whenever the rows go away.
 */
#include "net/ScanWidget.h"

#include "app/Log.h"
#include "app/ZeTheme.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// rcc's registration function lives in the resources library; it must be
// called from outside any namespace.
static void init_scanner_resources()
{
    Q_INIT_RESOURCE(scanner);
}

namespace {

const QString kRadarIcon = QStringLiteral(":/imgs/scanner/radar.svg");
const QString kCloseIcon = QStringLiteral(":/imgs/scanner/close.svg");
const QString kNetworkIcon = QStringLiteral(":/imgs/scanner/network.svg");
const QString kRadarOffIcon = QStringLiteral(":/imgs/scanner/radar-off.svg");
const QString kServerIcon = QStringLiteral(":/imgs/scanner/server.svg");
const QString kChevronIcon = QStringLiteral(":/imgs/scanner/chevron.svg");

// The row's port, kept beside the ip in Qt::UserRole.
constexpr int kPortRole = Qt::UserRole + 1;

// The @ words in these sheets are not Qt style syntax: a sheet has to pass through themed() before
// it is given to a widget.
const char* const kButtonStyle =
    "QPushButton {  font-size:14px; font-weight:600; padding:9px 14px;  background-color:@accent; "
    "color:@textOnAccent; border:none; border-radius:8px;}QPushButton:hover  { "
    "background-color:@accentHover; }QPushButton:pressed{ background-color:@accentPressed; "
    "}QPushButton:disabled{ background-color:@surfaceDisabled; color:@textDisabled; }";
// Worn by the scan button while a run is on, when a click cancels instead of starting.
const char* const kScanningButtonStyle =
    "QPushButton {  font-size:14px; font-weight:600; padding:9px 14px;  "
    "background-color:transparent; color:@danger;  border:1px solid @danger; "
    "border-radius:8px;}QPushButton:hover  { background-color:rgba(@dangerRgb,0.12); "
    "}QPushButton:pressed{ background-color:rgba(@dangerRgb,0.20); }";
const char* const kCloseButtonStyle =
    "QPushButton { background:transparent; border:none; border-radius:6px; }QPushButton:hover { "
    "background:@iconButtonHover; }";
const char* const kTitleStyle =
    "background:transparent; font-size:15px; font-weight:500; color:@textPrimary;";
const char* const kTransparentStyle = "background:transparent;";
const char* const kComboStyle =
    "QComboBox {  padding:7px 10px; font-size:13px; color:@textPrimary;  "
    "background-color:@surfaceInput; border:1px solid @border; border-radius:8px;  "
    "combobox-popup:0;}QComboBox:hover { border-color:@accent; }QComboBox::drop-down { "
    "border:none; width:26px; }QComboBox::down-arrow { image:url(:/imgs/scanner/caret-down.svg); "
    "width:12px; height:12px; }QComboBox QAbstractItemView {  background-color:@surfaceInput; "
    "color:@textPrimary; selection-background-color:@selection;  border:1px solid @border; "
    "outline:none; padding:4px;}";
const char* const kEditStyle =
    "QLineEdit {  padding:7px 10px; font-size:13px; color:@textPrimary;  "
    "background-color:@surfaceInput; border:1px solid @border; border-radius:8px;}QLineEdit:focus "
    "{ border-color:@accent; }";
const char* const kProgressStyle =
    "QProgressBar { background-color:@surfaceTrack; border:none; border-radius:3px; "
    "}QProgressBar::chunk { background-color:@accent; border-radius:3px; }";
const char* const kStatusStyle = "background:transparent; font-size:12px; color:@textSecondary;";
const char* const kEmptyTextStyle = "background:transparent; font-size:13px; color:@textSecondary;";
const char* const kListStyle =
    "QListWidget {  border:1px solid @border; border-radius:8px;  background-color:@surfaceList; "
    "outline:none; padding:0px;}QListWidget::item { border-bottom:1px solid @separator; "
    "}QListWidget::item:selected { background-color:@selection; }QListWidget::item:hover { "
    "background-color:@rowHover; }QScrollBar:vertical {  background:transparent; width:10px; "
    "margin:4px 3px 4px 0;}QScrollBar::handle:vertical {  background-color:@scrollHandle; "
    "border-radius:3px; min-height:32px;}QScrollBar::handle:vertical:hover   { "
    "background-color:@scrollHandleHover; }QScrollBar::handle:vertical:pressed { "
    "background-color:@accent; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {  "
    "height:0px; border:none; background:none;}QScrollBar::add-page:vertical, "
    "QScrollBar::sub-page:vertical { background:none; }";
const char* const kHostNameStyle =
    "background:transparent; color:@textPrimary; font-size:13px; font-weight:500;";
const char* const kAddressStyle = "background:transparent; color:@textPrimary; font-size:13px;";
// Replaces kAddressStyle once a host name stands above the address.
const char* const kAddressUnderNameStyle =
    "background:transparent; color:@textSecondary; font-size:12px;";

QString themed(const char* sheet)
{
    return ZeTheme::apply(QString::fromUtf8(sheet));
}

// Holds an empty function until a test sets one; lookUpHostName takes an empty one as the sign to
// ask QHostInfo.
ScanWidget::HostNameResolver& resolverForTests()
{
    static ScanWidget::HostNameResolver resolver;
    return resolver;
}

// The label has no parent yet; the layout it is added to gives it one.
QLabel* iconLabel(const QString& path, int size)
{
    auto* label = new QLabel;
    label->setPixmap(QIcon(path).pixmap(size, size));
    label->setFixedSize(size, size);
    label->setStyleSheet(themed(kTransparentStyle));
    return label;
}

// Opens its list right below the field unless that would run off the screen.
class DropDownComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        // The base call comes first because the popup has its final height and window only once it
        // is shown; the move below corrects its place afterwards.
        QComboBox::showPopup();
        QAbstractItemView* popupView = view();
        QWidget* popup = popupView ? popupView->window() : nullptr;
        if (!popup)
            return;
        const QPoint below = mapToGlobal(rect().bottomLeft());
        const QScreen* s = screen();
        const QRect available = s ? s->availableGeometry() : QRect();
        // With the field's bottom at y 900, a popup 200 high and a screen area ending at 1080,
        // 1100 is past the edge and the popup stays where Qt put it.
        if (available.isValid() && below.y() + popup->height() > available.y() + available.height())
            return;
        popup->move(below);
    }
};

} // namespace

// Must be called before a row is inserted, since each lookup copies the resolver when it starts.
// Passing an empty function brings the real lookup back.
void ScanWidget::set_host_name_resolver_for_tests(HostNameResolver resolver)
{
    resolverForTests() = std::move(resolver);
}

// Reads the interfaces and routes of this machine once; a network that appears later is not added
// to the drop-down.
ScanWidget::ScanWidget(QWidget* parent)
    : QWidget(parent)
{
    build(systemNetworkInterfaces(), readIpv4ForwardTable());
}

// Takes the interfaces and routes from the caller, so the rows can be checked without depending on
// the machine.
ScanWidget::ScanWidget(const QList<NetworkInterfaceInfo>& interfaces,
                       const QList<RouteEntry>& routeTable, QWidget* parent)
    : QWidget(parent)
{
    build(interfaces, routeTable);
}

// Only the lookups need ending by hand: a Scan still held is a child of the widget and is deleted
// with it.
ScanWidget::~ScanWidget()
{
    abortHostLookups();
}

// Creates the widgets, then the layout, then the connections, and sets the first state last. The
// slots use nearly all of the member widgets without null checks, so a widget has to exist before
// a signal that leads to it is connected.
void ScanWidget::build(const QList<NetworkInterfaceInfo>& interfaces,
                       const QList<RouteEntry>& routeTable)
{
    // A static initialiser runs once per process, so further widgets do not register the resources
    // again. It has to come before the first icon is loaded.
    static const bool resourcesReady = [] {
        init_scanner_resources();
        return true;
    }();
    Q_UNUSED(resourcesReady);
    setObjectName(QStringLiteral("container"));
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    setAttribute(Qt::WA_StyledBackground, true);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(iconLabel(kRadarIcon, 18), 0);
    auto* title = new QLabel(tr("Scanner réseau"));
    title->setStyleSheet(themed(kTitleStyle));
    titleRow->addWidget(title, 1);
    auto* closeButton = new QPushButton;
    closeButton->setObjectName(QStringLiteral("close"));
    closeButton->setIcon(QIcon(kCloseIcon));
    closeButton->setIconSize(QSize(14, 14));
    closeButton->setFixedSize(26, 26);
    closeButton->setFlat(true);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setStyleSheet(themed(kCloseButtonStyle));
    titleRow->addWidget(closeButton, 0);
    connect(closeButton, &QPushButton::clicked, this, &ScanWidget::close_widget);

    m_network_combo = new DropDownComboBox;
    m_network_combo->setObjectName(QStringLiteral("networks"));
    m_network_combo->setIconSize(QSize(16, 16));
    m_network_combo->setStyleSheet(themed(kComboStyle));
    // Adding rows changes the current index. The combo's signal is not connected yet, so
    // onInterfaceChanged cannot run here, while the range field and the result list are still
    // missing.
    populateNetworks(interfaces, routeTable);

    m_range_edit = new QLineEdit;
    m_range_edit->setObjectName(QStringLiteral("range"));
    m_range_edit->setPlaceholderText(QStringLiteral("192.168.0.0/24"));
    m_range_edit->setClearButtonEnabled(true);
    m_range_edit->setStyleSheet(themed(kEditStyle));
    m_range_edit->hide();

    m_scan_button = new QPushButton(tr("Scanner le réseau"));
    m_scan_button->setObjectName(QStringLiteral("scan"));
    m_scan_button->setCursor(Qt::PointingHandCursor);
    m_scan_button->setStyleSheet(themed(kButtonStyle));

    m_progress_bar = new QProgressBar;
    m_progress_bar->setObjectName(QStringLiteral("progress"));
    // 254, the hosts of a /24, only stands in until the scan reports its real count.
    m_progress_bar->setRange(0, 254);
    m_progress_bar->setValue(0);
    m_progress_bar->setTextVisible(false);
    m_progress_bar->setFixedHeight(6);
    m_progress_bar->setStyleSheet(themed(kProgressStyle));
    m_progress_bar->hide();

    m_status_label = new QLabel;
    m_status_label->setObjectName(QStringLiteral("status"));
    m_status_label->setWordWrap(true);
    m_status_label->setStyleSheet(themed(kStatusStyle));
    m_status_label->hide();

    m_result_list = new QListWidget;
    m_result_list->setObjectName(QStringLiteral("results"));
    m_result_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_result_list->setFrameShape(QFrame::NoFrame);
    m_result_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_result_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_result_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_result_list->setStyleSheet(themed(kListStyle));
    m_result_list->hide();

    m_empty_state = new QWidget;
    m_empty_state->setObjectName(QStringLiteral("empty"));
    m_empty_state->setStyleSheet(themed(kTransparentStyle));
    auto* emptyLayout = new QVBoxLayout(m_empty_state);
    emptyLayout->setContentsMargins(12, 20, 12, 20);
    emptyLayout->setSpacing(10);
    emptyLayout->addWidget(iconLabel(kRadarOffIcon, 40), 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(tr("Aucun serveur trouvé.") + QLatin1Char('\n')
                                 + tr("Vérifiez l'interface réseau sélectionnée, puis réessayez."));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setStyleSheet(themed(kEmptyTextStyle));
    emptyLayout->addWidget(emptyText);
    m_empty_state->hide();

    m_hint_label = new QLabel(tr("Double-cliquez une ligne ou « Connecter »"));
    m_hint_label->setObjectName(QStringLiteral("hint"));
    m_hint_label->setStyleSheet(themed(kStatusStyle));
    m_hint_label->hide();

    m_connect_button = new QPushButton(tr("Connecter"));
    m_connect_button->setObjectName(QStringLiteral("connect"));
    m_connect_button->setCursor(Qt::PointingHandCursor);
    m_connect_button->setEnabled(false);
    m_connect_button->setStyleSheet(themed(kButtonStyle));
    m_connect_button->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);
    layout->addLayout(titleRow);
    layout->addWidget(m_network_combo);
    layout->addWidget(m_range_edit);
    layout->addWidget(m_scan_button);
    layout->addWidget(m_progress_bar);
    layout->addWidget(m_status_label);
    layout->addWidget(m_result_list, 1);
    layout->addWidget(m_empty_state);
    layout->addWidget(m_hint_label);
    layout->addWidget(m_connect_button);
    layout->addStretch();

    connect(m_network_combo, &QComboBox::currentIndexChanged, this, &ScanWidget::onInterfaceChanged);
    connect(m_range_edit, &QLineEdit::textChanged, this, &ScanWidget::updateScanAvailability);
    // doScan is a toggle, so without the check Return could cancel a run. An invalid range is no
    // problem here: startScan parses the text again and shows the error.
    connect(m_range_edit, &QLineEdit::returnPressed, this, [this] {
        if (!m_scanning)
            doScan();
    });
    connect(m_scan_button, &QPushButton::clicked, this, &ScanWidget::doScan);
    // The button follows the current item, the same one connectSelected reads.
    connect(m_result_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_connect_button->setEnabled(m_result_list->currentItem() != nullptr); });
    connect(m_result_list, &QListWidget::itemDoubleClicked, this, [this] { connectSelected(); });
    connect(m_connect_button, &QPushButton::clicked, this, [this] { connectSelected(); });

    // With no interface the last row, the typed range, is the only one that can lead to a scan, so
    // it is preselected.
    if (m_no_interface)
        m_network_combo->setCurrentIndex(m_network_combo->count() - 1);
    // The index was set before the signal was connected, so the slot is called by hand to bring
    // the range field, the button and the status in line with the first row.
    onInterfaceChanged();
    updateScanAvailability();
}

// Builds the rows in a fixed order: the addresses of each usable interface, the routes that leave
// through it, the routes no listed interface claimed, and last the typed range. m_width_labels
// collects the texts to measure the popup.
void ScanWidget::populateNetworks(const QList<NetworkInterfaceInfo>& interfaces,
                                  const QList<RouteEntry>& routeTable)
{
    const QIcon icon(kNetworkIcon);
    const QList<RouteEntry> routes = readRoutedNetworks(routeTable);
    const QStringList localKeys = localNetworkKeys(interfaces);
    // Marks the routes already claimed by an interface, so a route is not listed a second time
    // under another one or in the closing loop.
    QList<bool> used(routes.size(), false);

    for (const NetworkInterfaceInfo& iface : interfaces) {
        if (!isUsableInterface(iface))
            continue;
        bool hasRow = false;
        for (const QNetworkAddressEntry& entry : iface.addressEntries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const QString ip = entry.ip().toString();
            const QString label = iface.humanReadableName + QStringLiteral(" - ") + ip;
            m_network_combo->addItem(icon, label);
            const int row = m_network_combo->count() - 1;
            m_network_combo->setItemData(row, ip, NetworkAddressRole);
            // Stored as Qt gives it, including -1 for an unknown mask; startScan and
            // Scan::computeRange deal with that value.
            m_network_combo->setItemData(row, entry.prefixLength(), PrefixRole);
            m_width_labels.append(label);
            hasRow = true;
        }
        // An interface without an IPv4 address gets no row, and its routes are left for the second
        // loop, where they show their alias instead of an indent.
        if (!hasRow)
            continue;
        for (qsizetype i = 0; i < routes.size(); ++i) {
            const RouteEntry& route = routes.at(i);
            // The alias may be the system name or the readable name of an interface, depending on
            // where the table came from, so both are compared.
            if (used[i] || (route.alias != iface.name && route.alias != iface.humanReadableName))
                continue;
            used[i] = true;
            // A route to a network an interface sits on is that interface's row.
            if (!localKeys.contains(routeKey(route)))
                addRoutedNetworkRow(route, true);
        }
    }

    for (qsizetype i = 0; i < routes.size(); ++i) {
        if (!used[i] && !localKeys.contains(routeKey(routes.at(i))))
            addRoutedNetworkRow(routes.at(i), false);
    }

    // The placeholder row carries no address. updateScanAvailability recognises it by that and
    // keeps the scan button disabled.
    if (m_network_combo->count() == 0) {
        m_no_interface = true;
        const QString label = tr("Aucune interface IPv4 détectée");
        m_network_combo->addItem(icon, label);
        m_width_labels.append(label);
    } else {
        m_network_combo->setCurrentIndex(0);
    }

    const QString other = tr("Autre réseau…");
    // This row must stay the last one: build() selects it as count() - 1 when there is no
    // interface.
    m_network_combo->addItem(icon, other);
    m_network_combo->setItemData(m_network_combo->count() - 1, true, OtherNetworkRole);
    m_width_labels.append(other);

    for (int row = 0; row < m_network_combo->count(); ++row)
        m_network_combo->setItemData(row, QSize(30, 28), Qt::SizeHintRole);
    m_network_combo->view()->setTextElideMode(Qt::ElideNone);
    m_network_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // The popup is made wide enough for the longest text plus 48 pixels, while the field asks for
    // at most 200. A longest text of 100 pixels gives 148 and 168; one of 180 gives 228 and 200.
    const QFontMetrics metrics(m_network_combo->font());
    int widest = 0;
    for (const QString& label : std::as_const(m_width_labels))
        widest = std::max(widest, metrics.horizontalAdvance(label));
    m_network_combo->view()->setMinimumWidth(widest + 48);
    m_network_combo->setMinimumWidth(std::min(widest + 68, 200));
}

void ScanWidget::addRoutedNetworkRow(const RouteEntry& route, bool indented)
{
    const QString network = QHostAddress(route.network).toString() + QLatin1Char('/')
        + QString::number(route.prefix);
    QString label;
    if (indented)
        label = QStringLiteral("    \u21B3 ") + network;
    else if (!route.alias.isEmpty())
        label = route.alias + QStringLiteral(" \u2192 ") + network;
    else
        label = network;

    m_network_combo->addItem(QIcon(kNetworkIcon), label);
    const int row = m_network_combo->count() - 1;
    m_network_combo->setItemData(row, QHostAddress(route.network).toString(), NetworkAddressRole);
    m_network_combo->setItemData(row, route.prefix, PrefixRole);
    // startScan reads this role and passes it to Scan, which then waits longer (1500 ms instead of
    // 400 to connect) and covers at most 254 hosts.
    m_network_combo->setItemData(row, true, RoutedRole);
    if (!route.alias.isEmpty())
        m_network_combo->setItemData(row, tr("Réseau routé via %1").arg(route.alias), Qt::ToolTipRole);
    m_width_labels.append(label);
}

// Rows without the role give an invalid QVariant, which reads as false.
bool ScanWidget::otherNetworkCurrent() const
{
    return m_network_combo->currentIndex() >= 0
        && m_network_combo->currentData(OtherNetworkRole).toBool();
}

// Explains why the scanned range differs from the chosen one; empty for an exact subnet, so
// callers test the mode before adding a line for it.
QString ScanWidget::rangeMessage() const
{
    switch (m_range_mode) {
    case Scan::ReducedToSlash24:
        return tr("Plage trop large : seul un /24 est balayé.");
    case Scan::ExpandedToSlash24:
        return tr("Masque /32 : le /24 correspondant est balayé à la place.");
    case Scan::UnknownPrefix:
        return tr("Masque réseau indéterminé : un /24 est balayé par défaut.");
    default:
        return QString();
    }
}

// Another network makes the old results meaningless, so everything goes back to the state before a
// first run. The check on m_scanning keeps the rows and counters of a running scan.
void ScanWidget::onInterfaceChanged()
{
    if (m_scanning)
        return;
    m_range_edit->setVisible(otherNetworkCurrent());
    m_range_mode = Scan::ExactSubnet;
    m_last_probed.clear();
    m_found_count = 0;
    m_cancel_requested = false;
    m_finished_once = false;
    // Stops the lookups before the rows that hold their labels are deleted.
    abortHostLookups();
    m_result_list->clear();
    m_connect_button->setEnabled(false);
    m_status_label->hide();
    applyVisibility();
    updateScanAvailability();
}

// Decides whether the scan button can be used and which hint explains a disabled one. It does
// nothing during a run, when the button must stay enabled to cancel and the status label belongs
// to the progress text.
void ScanWidget::updateScanAvailability()
{
    if (m_scanning)
        return;
    if (otherNetworkCurrent()) {
        QString address;
        int prefix = 0;
        const QString text = m_range_edit->text().trimmed();
        // Only the verdict is used here; startScan parses the text again for the values.
        const bool ok = parseCidr(text, address, prefix);
        if (ok) {
            // An empty field is not reported as an error: it shows a prompt when the machine has
            // no interface, and otherwise nothing.
            m_status_label->hide();
        } else if (!text.isEmpty()) {
            m_status_label->setText(tr("Réseau invalide. Format attendu : 192.168.0.0/24"));
            m_status_label->show();
        } else if (m_no_interface) {
            m_status_label->setText(tr("Aucune interface IPv4 détectée. Saisissez le réseau à balayer."));
            m_status_label->show();
        } else {
            m_status_label->hide();
        }
        m_scan_button->setEnabled(ok);
        return;
    }
    // Among the rows that reach this point, only the placeholder for a missing interface has no
    // address.
    const bool hasAddress = !m_network_combo->currentData(NetworkAddressRole).toString().isEmpty();
    m_scan_button->setEnabled(hasAddress);
    if (!hasAddress) {
        m_status_label->setText(
            tr("Aucune interface IPv4 détectée. Choisissez « Autre réseau… » pour saisir la plage."));
        m_status_label->show();
    } else {
        m_status_label->hide();
    }
}

bool ScanWidget::parseCidr(const QString& text, QString& address, int& prefix)
{
    static const QRegularExpression dotted(
        QStringLiteral("\\A(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\z"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
    const QString addressPart = slash < 0 ? trimmed : trimmed.left(slash).trimmed();
    const QRegularExpressionMatch match = dotted.match(addressPart);
    if (!match.hasMatch())
        return false;
    QStringList numbers;
    for (int i = 1; i <= 4; ++i) {
        // The pattern allows up to three digits, so 256 to 999 have to be refused here.
        const int n = match.captured(i).toInt();
        if (n > 255)
            return false;
        numbers.append(QString::number(n));
    }
    int bits = 24;
    if (slash >= 0) {
        bool ok = false;
        bits = trimmed.mid(slash + 1).trimmed().toInt(&ok, 10);
        // A slash with nothing behind it fails the conversion and is refused, not read as /24. A
        // /32 is accepted, and Scan widens it to the /24 around the address.
        if (!ok || bits < 8 || bits > 32)
            return false;
    }
    address = numbers.join(QLatin1Char('.'));
    prefix = bits;
    return true;
}

// One button serves both ways, and m_scanning alone decides which.
void ScanWidget::doScan()
{
    if (m_scanning)
        requestStop();
    else
        startScan();
}

// Clears what the last run left, but not the status text or the progress bar, which startScan sets
// itself afterwards.
void ScanWidget::resetResults()
{
    abortHostLookups();
    m_result_list->clear();
    m_range_mode = Scan::ExactSubnet;
    m_found_count = 0;
    m_cancel_requested = false;
    m_finished_once = false;
    m_last_probed.clear();
    m_connect_button->setEnabled(false);
    applyVisibility();
}

// Finds address, prefix and kind of network first and returns before anything is cleared if they
// are unusable, so a refused start leaves the earlier results in place.
void ScanWidget::startScan()
{
    QString address;
    int prefix = -1;
    bool routed = false;
    if (otherNetworkCurrent()) {
        if (!parseCidr(m_range_edit->text(), address, prefix)) {
            m_progress_bar->hide();
            m_status_label->setText(tr("Réseau invalide. Format attendu : 192.168.0.0/24"));
            m_status_label->show();
            return;
        }
        routed = true;
    } else if (m_network_combo->currentIndex() >= 0) {
        address = m_network_combo->currentData(NetworkAddressRole).toString();
        const QVariant prefixData = m_network_combo->currentData(PrefixRole);
        prefix = prefixData.isValid() ? prefixData.toInt() : -1;
        // With a /32 mask the interface shares no subnet with other hosts, so the /24 scanned in
        // its place is treated like a routed network.
        routed = prefix == 32 || m_network_combo->currentData(RoutedRole).toBool();
    }
    if (address.isEmpty()) {
        m_progress_bar->hide();
        m_status_label->setText(tr("Aucune interface réseau IPv4 disponible."));
        m_status_label->show();
        return;
    }

    if (m_scan) {
        m_scan->disconnect(this); // its run is over; nothing of it may reach the new one
        m_scan->stop();
        m_scan->deleteLater();
        m_scan = nullptr;
    }
    // Has to come before the new Scan, whose signals count up from the values reset here.
    resetResults();

    // The constructor emits nothing itself: even the finish of an invalid range is queued for a
    // later turn of the event loop. The connections and the m_scanning flag below are therefore in
    // place before the first signal.
    m_scan = new Scan(address, prefix, routed, this);
    connect(m_scan, &Scan::emit_ip, this, &ScanWidget::insertRow);
    connect(m_scan, &Scan::progress, this, &ScanWidget::onProgress);
    connect(m_scan, &Scan::scanRange, this, &ScanWidget::onScanRange);
    connect(m_scan, &Scan::finish, this, &ScanWidget::scanFinished);

    m_scanning = true;
    m_scan_button->setText(tr("Annuler"));
    m_scan_button->setStyleSheet(themed(kScanningButtonStyle));
    // Network and range stay fixed during a run, so the rows shown keep belonging to the network
    // selected; scanFinished enables both again.
    m_network_combo->setEnabled(false);
    m_range_edit->setEnabled(false);
    m_progress_bar->setRange(0, 254);
    m_progress_bar->setValue(0);
    m_progress_bar->show();
    m_status_label->setText(tr("Recherche en cours…"));
    m_status_label->show();
}

// Adds one row per server reported. The list item carries address and port for connectSelected,
// while the visible content is a separate widget laid over it.
void ScanWidget::insertRow(QString ip, QString port)
{
    log_message(QStringLiteral("[Info] Network Scanner View :: insert ") + ip);
    auto* item = new QListWidgetItem;
    // applyVisibility computes the height of the list from the same 48 pixels; change both
    // together.
    item->setSizeHint(QSize(0, 48));
    item->setData(Qt::UserRole, ip);
    item->setData(kPortRole, port);
    m_result_list->addItem(item);

    auto* row = new QWidget;
    row->setStyleSheet(themed(kTransparentStyle));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 6, 12, 6);
    rowLayout->setSpacing(11);
    rowLayout->addWidget(iconLabel(kServerIcon, 20));
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    auto* hostLabel = new QLabel;
    hostLabel->setObjectName(QStringLiteral("hostName"));
    hostLabel->setStyleSheet(themed(kHostNameStyle));
    // Stays hidden until a name is found, so a host without one shows a single line.
    hostLabel->hide();
    auto* addressLabel = new QLabel(ip);
    addressLabel->setObjectName(QStringLiteral("address"));
    addressLabel->setStyleSheet(themed(kAddressStyle));
    texts->addWidget(hostLabel);
    texts->addWidget(addressLabel);
    rowLayout->addLayout(texts, 1);
    rowLayout->addWidget(iconLabel(kChevronIcon, 14));
    // The item must already be in the list for this to work; the list then owns the row widget and
    // deletes it with the item.
    m_result_list->setItemWidget(item, row);

    // Counted first, because both calls below read the new value: the first result is what makes
    // the list and the connect button appear.
    ++m_found_count;
    applyVisibility();
    refreshStatusText();
    lookUpHostName(ip, hostLabel, addressLabel);
}

// Asks for the name behind an address and fills it in when it comes. The labels are held by
// QPointer, which turns null when clearing the list deletes the row, so a late answer finds
// nothing to write to.
void ScanWidget::lookUpHostName(const QString& ip, QPointer<QLabel> hostLabel,
                                QPointer<QLabel> addressLabel)
{
    auto show = [ip, hostLabel, addressLabel](const QHostInfo& info) {
        if (!hostLabel || !addressLabel)
            return; // the row went away before the answer
        const QString name = info.hostName();
        // An address without a name comes back as the address itself, which would only repeat the
        // line below.
        if (name.isEmpty() || name == ip)
            return;
        hostLabel->setText(name);
        hostLabel->show();
        addressLabel->setStyleSheet(themed(kAddressUnderNameStyle));
    };
    if (const HostNameResolver& resolver = resolverForTests()) {
        // Delivered on a later turn of the event loop, like a real answer, so insertRow has
        // returned before the labels change.
        QTimer::singleShot(0, this, [resolver, ip, show] {
            QHostInfo info;
            info.setHostName(resolver(ip));
            show(info);
        });
        return;
    }
    // An answered lookup takes its id off the list, which leaves only the open ones for
    // abortHostLookups to cancel.
    const int id = QHostInfo::lookupHost(ip, this, [this, show](const QHostInfo& info) {
        m_pending_lookups.removeOne(info.lookupId());
        show(info);
    });
    m_pending_lookups.append(id);
}

// Aborted lookups never reach their handler, so their ids have to be dropped here.
void ScanWidget::abortHostLookups()
{
    for (int id : std::as_const(m_pending_lookups))
        QHostInfo::abortHostLookup(id);
    m_pending_lookups.clear();
}

// Scan queues this signal ahead of its first probes, so the bar has its real maximum before
// progress is reported. The text changes only when the range was adjusted.
void ScanWidget::onScanRange(int hostCount, Scan::RangeMode mode)
{
    m_range_mode = mode;
    // A range of 0 to 0 would turn the bar into a busy indicator.
    if (hostCount > 0)
        m_progress_bar->setRange(0, hostCount);
    if (mode != Scan::ExactSubnet) {
        m_status_label->setText(tr("Recherche en cours…") + QLatin1Char('\n') + rangeMessage());
        m_status_label->show();
    }
}

// Runs once for each probe that ended, found or not. The bar is updated before the text, because
// refreshStatusText reads its numbers from the bar.
void ScanWidget::onProgress(int current, int total, QString ip)
{
    m_last_probed = ip;
    m_progress_bar->setRange(0, total > 0 ? total : 254);
    m_progress_bar->setValue(current);
    refreshStatusText();
}

void ScanWidget::refreshStatusText()
{
    QString text;
    if (!m_last_probed.isEmpty())
        text = m_last_probed + QStringLiteral(" \u00B7 ");
    text += QString::number(m_progress_bar->value()) + QLatin1Char('/')
        + QString::number(m_progress_bar->maximum()) + QStringLiteral(" \u00B7 ")
        + tr("%n trouvé(s)", nullptr, m_found_count);
    if (m_range_mode != Scan::ExactSubnet)
        text += QLatin1Char('\n') + rangeMessage();
    m_status_label->setText(text);
    m_status_label->show();
}

void ScanWidget::requestStop()
{
    // Set before stop(), which emits finish before it returns: scanFinished reads the flag to tell
    // a cancelled run from a completed one.
    m_cancel_requested = true;
    if (m_scan)
        m_scan->stop(); // its finish runs scanFinished
    else
        scanFinished();
}

// Brings the controls back to idle and writes the closing text. The Scan object is kept until the
// next start or the closing of the widget.
void ScanWidget::scanFinished()
{
    // Must come first, since updateScanAvailability returns at once while m_scanning is set.
    m_scanning = false;
    m_finished_once = true;
    m_scan_button->setText(tr("Scanner le réseau"));
    m_scan_button->setStyleSheet(themed(kButtonStyle));
    m_network_combo->setEnabled(true);
    m_range_edit->setEnabled(true);
    // May hide or rewrite the status label, so the result text is set only after it.
    updateScanAvailability();
    m_progress_bar->hide();
    applyVisibility();

    const int n = m_found_count;
    // A completed run without a result needs no status, as the empty panel says it. A cancelled
    // one shows "Scan interrompu", with the count added if there were servers, such as "Scan
    // interrompu · 2 serveur(s)".
    if (n <= 0 && !m_cancel_requested) {
        m_status_label->hide();
    } else if (n <= 0) {
        m_status_label->setText(tr("Scan interrompu"));
        m_status_label->show();
    } else {
        m_status_label->setText(m_cancel_requested ? tr("Scan interrompu · %n serveur(s)", nullptr, n)
                                                   : tr("%n serveur(s) trouvé(s) · terminé", nullptr, n));
        m_status_label->show();
    }
    if (m_range_mode != Scan::ExactSubnet) {
        // isHidden tells whether the label itself was hidden. isVisible would also be false while
        // the window is not shown, and the result text would then be lost.
        if (m_status_label->isHidden())
            m_status_label->setText(rangeMessage());
        else
            m_status_label->setText(m_status_label->text() + QLatin1Char('\n') + rangeMessage());
        m_status_label->show();
    }
}

// Reached by the button and by a double click. Without a current item, or with an item that has no
// address, nothing is emitted.
void ScanWidget::connectSelected()
{
    const QListWidgetItem* item = m_result_list->currentItem();
    if (!item)
        return;
    const QString ip = item->data(Qt::UserRole).toString();
    if (ip.isEmpty())
        return;
    QString port = item->data(kPortRole).toString();
    if (port.isEmpty())
        port = QStringLiteral("443");
    log_message(QStringLiteral("[Info] Network Scanner View :: connect ") + ip);
    emit emit_ip(ip, port);
    // Choosing a server ends a run that is still on; the rows found so far stay, and the status
    // reports the run as interrupted.
    if (m_scanning)
        requestStop();
}

// Only tells the owner that closing is wanted; the widget neither hides nor stops a scan here.
// That work is done in closeEvent, when the widget is really closed.
void ScanWidget::close_widget()
{
    log_message(QStringLiteral("[Info] Network Scanner View :: Close"));
    emit emit_close();
}

void ScanWidget::closeEvent(QCloseEvent* event)
{
    log_message(QStringLiteral("[Info] Network Scanner View :: Close Event catched"));
    m_progress_bar->hide();
    if (m_scan) {
        // The scan is still connected, so a run in progress passes through scanFinished before
        // stop() returns, and the button and fields are back to idle.
        m_scan->stop();
        // deleteLater leaves the object whole for a handler of its signals that may still be on
        // the stack.
        m_scan->deleteLater();
        m_scan = nullptr;
    }
    abortHostLookups();
    m_scanning = false;
    QWidget::closeEvent(event);
}

// Derives what is shown from the counters alone, so it can be called after any change. List, hint
// and connect button appear together with the first result.
void ScanWidget::applyVisibility()
{
    const bool has = m_found_count > 0;
    m_result_list->setVisible(has);
    m_connect_button->setVisible(has);
    m_hint_label->setVisible(has);
    // Limits the list to its rows, so it leaves no blank area below them: three rows give 3 * 48 +
    // 2 = 146 pixels, the 2 being the top and bottom border of kListStyle.
    if (has)
        m_result_list->setMaximumHeight(48 * m_result_list->count() + 2);
    // The empty panel needs a run that ended by itself without a result; before the first run or
    // after a cancel, it would claim something not yet known.
    m_empty_state->setVisible(m_finished_once && !m_cancel_requested && !has);
}
