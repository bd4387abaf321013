/*
 * Builds the form from the input, then leaves the message line, the red borders and the Save
 * button to one routine, updateState(). Edits of the text fields, the group and the check box all
 * lead there; it compares the widgets with the values kept at opening, so undoing an edit disables
 * Save again. Missing text is not reported until the user first types, which m_touched records.
 * Construction has a fixed order: folded labels, widgets, style, then the first state. The getters
 * read the widgets live, so they still answer after the dialog has closed.
 */
#include "net/FavorisEditDialog.h"

#include "app/Http_singleton.h"
#include "app/ZeTheme.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// Whole numbers from 1 to 65535, or nothing; anything else is refused as typed.
class PortValidator : public QValidator
{
public:
    explicit PortValidator(QObject* parent)
        : QValidator(parent)
    {
    }

    // Returns Acceptable or Invalid, never Intermediate, so a bad keystroke is refused at once:
    // after "6553" a "5" is taken but a "6" is not, as 65536 is too large.
    State validate(QString& input, int&) const override
    {
        if (input.isEmpty())
            return Acceptable;
        // Five characters at most keep toInt() far from overflow (99999 at worst). Refusing a
        // leading zero rules out port 0 and spellings such as "0443".
        if (input.size() > 5 || input.startsWith(QLatin1Char('0')))
            return Invalid;
        // toInt() alone would let a sign through, as in "+80", so each character must be an ASCII
        // digit.
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        }
        return input.toInt() <= 65535 ? Acceptable : Invalid;
    }
};

// The @ names are not Qt style syntax: the text must pass through ZeTheme::apply() before it is
// set. Rules find their widgets by the object names given in build(), and the invalid="true" rule
// by the property that mark_invalid() sets, so a rename on one side must be made on the other.
const char* const kStyle =
    "QDialog#FavorisEditDialog { background:@dialogBg; font-family:'Public Sans'; }"
    "QLabel { background:transparent; color:@textPrimary; font-size:13px; }"
    "QLabel#headerTitle { font-size:16px; font-weight:600; }"
    "QLabel#headerSubtitle { color:@textSecondary; font-size:12px; }"
    "QLabel#sectionTitle { color:@textSecondary; font-size:11px; font-weight:600; }"
    "QLabel#fieldLabel { color:@textSecondary; font-size:12px; }"
    "QLabel#infoValue { color:@textPrimary; font-size:13px; font-weight:500;                   padding:5px 0px; }"
    "QLabel#hint { color:@textSecondary; font-size:12px; }"
    "QLabel#error { color:@danger; font-size:12px; font-weight:500; }"
    "QLabel#headerBadge { background:rgba(@accentRgb,0.16); border-radius:10px; }"
    "QFrame#sep { background:@separator; border:none; max-height:1px; }"
    "QLineEdit { background:@surfaceInput; color:@textPrimary; border:1px solid @border;            border-radius:6px; padding:5px 10px; font-size:13px; }"
    "QLineEdit:focus { border:1px solid @accent; }"
    "QLineEdit[readOnly=\"true\"] { background:@surfaceDisabled; color:@textDisabled; }"
    "QLineEdit[invalid=\"true\"] { border:1px solid @danger; }"
    "QComboBox { background:@surfaceInput; color:@textPrimary; border:1px solid @border;            border-radius:6px; padding:5px 10px; font-size:13px; combobox-popup:0; }"
    "QComboBox:hover { border-color:@accent; }"
    "QComboBox::drop-down { border:none; width:26px; }"
    "QComboBox::down-arrow { image:url(:/imgs/scanner/caret-down.svg);                        width:12px; height:12px; }"
    "QComboBox QAbstractItemView { background:@surfaceInput; color:@textPrimary;   selection-background-color:@selection; border:1px solid @border;   outline:none; padding:4px; }"
    "QCheckBox { color:@textPrimary; font-size:13px; spacing:8px; background:transparent; }"
    "QCheckBox::indicator { width:16px; height:16px; border-radius:4px;                       border:1px solid @border; background:@surfaceInput; }"
    "QCheckBox::indicator:hover { border-color:@accent; }"
    "QCheckBox::indicator:checked { background:@accent; border-color:@accent; }"
    "QPushButton#secondary { background:@surfaceControl; color:@textPrimary;   border:1px solid @border; border-radius:6px; font-size:13px;   font-weight:500; padding:8px 18px; min-width:96px; }"
    "QPushButton#secondary:hover { background:@buttonHover; border-color:@accent; }"
    "QPushButton#secondary:pressed { background:@surfaceControl; }";

// The name is the label's style hook: it picks the QLabel rule of the same name in kStyle.
QLabel* labelled(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The main layout has no spacing of its own, so the line brings its 16 pixels above and below.
void add_separator(QVBoxLayout* layout, QWidget* parent)
{
    layout->addSpacing(16);
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("sep"));
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    layout->addWidget(line);
    layout->addSpacing(16);
}

void add_section_title(QVBoxLayout* layout, const QString& text, QWidget* parent)
{
    layout->addWidget(labelled(text, "sectionTitle", parent));
    layout->addSpacing(10);
}

// Qt does not match style rules again when an object name or a dynamic property changes; unpolish
// and polish force it to.
void restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

FavorisEditDialog::FavorisEditDialog(const FavorisEditInput& input, QWidget* parent)
    : QDialog(parent)
    , m_initial_name(input.label)
    , m_initial_host(input.host)
    , m_initial_port(input.port)
    , m_initial_auto_connect(input.auto_connect)
{
    setObjectName(QStringLiteral("FavorisEditDialog"));
    setWindowTitle(QStringLiteral("Modifier le favori"));
    setModal(true);
    // Trimmed and case-folded once here, as updateState() looks names up on each edit: " Serveur "
    // in the set then matches a typed "SERVEUR".
    for (const QString& label : input.other_labels)
        m_folded_labels.append(label.trimmed().toCaseFolded());
    // The order matters: apply_style() and updateState() use widgets that build() creates, and the
    // first updateState() also needs the folded labels and m_initial_group.
    build(input);
    apply_style();
    updateState();
}

QString FavorisEditDialog::subtitle_text(const FavorisEditInput& input)
{
    QString text;
    if (!input.scheme.isEmpty() && !input.host.isEmpty()) {
        text = input.scheme + QStringLiteral("://") + input.host;
        if (!input.port.isEmpty())
            text += QLatin1Char(':') + input.port;
    } else {
        text = input.host;
    }
    if (!input.login.isEmpty())
        text += QStringLiteral(" — ") + input.login;
    return text;
}

void FavorisEditDialog::build(const FavorisEditInput& input)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(0);
    // The dialog takes the layout's size hint as its fixed size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(516);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    QLabel* badge = labelled(QString(), "headerBadge", this);
    badge->setFixedSize(38, 38);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(QPixmap(QStringLiteral(":/imgs/scanner/server.svg")).scaled(20, 20, Qt::KeepAspectRatio,
                                                                                  Qt::SmoothTransformation));
    header->addWidget(badge);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(labelled(QStringLiteral("Modifier le favori"), "headerTitle", this));
    QLabel* subtitle = labelled(QString(), "headerSubtitle", this);
    // The size is set by hand because the text is measured right here, before apply_style() brings
    // in the sheet with the same 12 pixels. Eliding in the middle keeps both the scheme and the
    // login readable.
    QFont subtitle_font = subtitle->font();
    subtitle_font.setPixelSize(12);
    subtitle->setFont(subtitle_font);
    subtitle->setText(subtitle->fontMetrics().elidedText(subtitle_text(input), Qt::ElideMiddle, 466));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // Identification.
    add_separator(layout, this);
    add_section_title(layout, QStringLiteral("IDENTIFICATION"), this);
    layout->addWidget(labelled(QStringLiteral("Nom affiché"), "fieldLabel", this));
    layout->addSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setFixedHeight(32);
    m_name->setMaxLength(64);
    m_name->setText(input.label.trimmed());
    m_name->setPlaceholderText(QStringLiteral("Nom affiché dans Ostrel"));
    layout->addWidget(m_name);
    layout->addSpacing(6);
    m_message = labelled(QString(), "hint", this);
    // A fixed height keeps the rows below still whatever updateState() writes here.
    m_message->setFixedHeight(18);
    layout->addWidget(m_message);

    // Server.
    add_separator(layout, this);
    add_section_title(layout, QStringLiteral("CONNEXION AU SERVEUR"), this);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->addWidget(labelled(QStringLiteral("Adresse"), "fieldLabel", this), 0, 0);
    grid->addWidget(labelled(QStringLiteral("Port"), "fieldLabel", this), 0, 1);
    m_host = new QLineEdit(this);
    m_host->setFixedHeight(32);
    m_host->setText(input.host);
    m_host->setPlaceholderText(QStringLiteral("192.168.1.20 ou serveur.exemple.fr"));
    grid->addWidget(m_host, 1, 0);
    m_port = new QLineEdit(this);
    m_port->setFixedHeight(32);
    m_port->setFixedWidth(96);
    m_port->setAlignment(Qt::AlignCenter);
    m_port->setPlaceholderText(QStringLiteral("443"));
    m_port->setValidator(new PortValidator(m_port));
    m_port->setText(input.port);
    grid->addWidget(m_port, 1, 1);
    grid->setRowMinimumHeight(2, 24);
    grid->addWidget(labelled(QStringLiteral("Identifiant"), "fieldLabel", this), 2, 0, 1, 2);
    // Stays null when the login is shown as a label; the tab chain below relies on that to leave
    // it out.
    QLineEdit* login_edit = nullptr;
    // The login cannot be edited in either case. With a user key it is plain text that the mouse
    // can select, with a dash when empty; otherwise it is a read-only field, greyed by the
    // readOnly rule of the sheet.
    if (input.has_user_key) {
        QLabel* login = labelled(input.login.isEmpty() ? QStringLiteral("—") : input.login, "infoValue", this);
        login->setFixedHeight(32);
        login->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(login, 3, 0, 1, 2);
    } else {
        login_edit = new QLineEdit(this);
        login_edit->setFixedHeight(32);
        login_edit->setText(input.login);
        login_edit->setReadOnly(true);
        // Shows a long login from its beginning, since setText() leaves the cursor at the end.
        login_edit->setCursorPosition(0);
        grid->addWidget(login_edit, 3, 0, 1, 2);
    }
    layout->addLayout(grid);

    // Organisation.
    add_separator(layout, this);
    add_section_title(layout, QStringLiteral("ORGANISATION ET DÉMARRAGE"), this);
    layout->addWidget(labelled(QStringLiteral("Liste"), "fieldLabel", this));
    layout->addSpacing(6);
    m_group = new QComboBox(this);
    m_group->setFixedHeight(32);
    // setStyle() does not take ownership, so the combo becomes the style's parent and deletes it.
    // create() returns null when the style is not available; the combo then keeps the style it
    // has.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(m_group);
        m_group->setStyle(fusion);
    }
    // The choice is carried by the item data, not the text: empty data means no group, so a real
    // group named "Aucune" remains distinct from this entry.
    m_group->addItem(QStringLiteral("Aucune"), QString());
    for (const QString& name : input.group_names)
        m_group->addItem(name, name);
    int selected = 0;
    // Starts at 1 to skip the entry for no group, which is the choice when nothing matches.
    for (int i = 1; i < m_group->count(); ++i) {
        if (m_group->itemData(i).toString() == input.group) {
            selected = i;
            break;
        }
    }
    m_group->setCurrentIndex(selected);
    // Taken from the list rather than from input.group: if that group is no longer among
    // group_names, the list shows "Aucune" and this still counts as unchanged.
    m_initial_group = m_group->itemData(selected).toString();
    layout->addWidget(m_group);
    layout->addSpacing(14);
    m_auto_connect = new QCheckBox(QStringLiteral("Se connecter automatiquement au démarrage"), this);
    m_auto_connect->setChecked(input.auto_connect);
    layout->addWidget(m_auto_connect);
    layout->addSpacing(4);
    layout->addWidget(labelled(QStringLiteral("Un seul favori par jeu peut être lancé automatiquement."), "hint", this));

    // Buttons.
    add_separator(layout, this);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("secondary"));
    cancel->setFixedHeight(34);
    // An auto-default button would take over the Enter key while it has the focus; without it,
    // Enter stays with Save.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    m_save = new QPushButton(QStringLiteral("Enregistrer"), this);
    m_save->setObjectName(QStringLiteral("primary"));
    m_save->setFixedHeight(34);
    m_save->setDefault(true);
    m_save->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    // setTabOrder() links two widgets at a time, so a null entry is skipped without moving
    // previous: with no login field, the port is linked straight to the group list.
    QWidget* chain[] = {m_name, m_host, m_port, login_edit, m_group, m_auto_connect, cancel, m_save};
    QWidget* previous = nullptr;
    for (QWidget* w : chain) {
        if (!w)
            continue;
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
    m_name->setFocus();
    m_name->selectAll();

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    // textEdited fires for the user's edits only, not for setText(), so filling a field from code
    // does not count as touching it. One flag serves the three fields: typing a name also brings
    // out the error of an empty address.
    for (QLineEdit* field : {m_name, m_host, m_port}) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            m_touched = true;
            updateState();
        });
    }
    // accept() checks nothing itself, so Return must obey the same condition as the button.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_save->isEnabled())
            accept();
    });
    // Connected after the initial values are set, so building the form does not trigger
    // updateState() halfway. These two leave m_touched alone: they can enable Save but do not
    // bring out errors about missing text.
    connect(m_auto_connect, &QCheckBox::toggled, this, &FavorisEditDialog::updateState);
    connect(m_group, &QComboBox::currentIndexChanged, this, &FavorisEditDialog::updateState);
}

void FavorisEditDialog::apply_style()
{
    setAttribute(Qt::WA_StyledBackground, true);
    // The Save button takes its colour from the application's settings, or white when that text is
    // not a valid colour.
    QColor line(Http_singleton::instance()->get_favorite_line_color());
    if (!line.isValid())
        line = QColor(QStringLiteral("#FFFFFF"));
    // Dark text above a lightness of 0.6, white below: white (1.0) gets #1A1A1A, while #2196F3
    // (about 0.54) gets white. darker(112) and darker(125) then divide the brightness by 1.12 and
    // 1.25 for hover and press.
    const QString text_colour = line.lightnessF() > 0.6 ? QStringLiteral("#1A1A1A") : QStringLiteral("#FFFFFF");
    const QString primary = QStringLiteral("QPushButton#primary { background:") + line.name()
        + QStringLiteral("; color:") + text_colour
        + QStringLiteral(";   border:none; border-radius:6px; font-size:13px; font-weight:600;   padding:8px 18px; "
                         "min-width:110px; }QPushButton#primary:hover { background:")
        + line.darker(112).name() + QStringLiteral("; }QPushButton#primary:pressed { background:")
        + line.darker(125).name()
        + QStringLiteral("; }QPushButton#primary:disabled { background:@surfaceDisabled; color:@textDisabled; }");
    // Joined before the theme is applied, because the disabled rule of the primary button uses @
    // names too.
    setStyleSheet(ZeTheme::apply(QString::fromUtf8(kStyle) + primary));

    // The sheet has no rule for placeholder text, so its colour goes through the palette.
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::All, QPalette::PlaceholderText, QColor(ZeTheme::color(QStringLiteral("placeholder"))));
    m_name->setPalette(palette);
}

void FavorisEditDialog::mark_invalid(QLineEdit* field, bool invalid)
{
    // Avoids a restyle on each keystroke. A property never set reads as false, so a field that
    // starts valid is left as it is.
    if (field->property("invalid").toBool() == invalid)
        return;
    field->setProperty("invalid", invalid);
    restyle(field);
}

// The line shows one message, in this order: the name's problem, the missing address, the neutral
// hint. Save is decided separately, so a duplicate name looks like an error yet can be saved, and
// an untouched empty field disables Save without a word.
void FavorisEditDialog::updateState()
{
    const QString name = get_name();
    const bool host_empty = get_host().isEmpty();
    QString message;
    bool name_error = false;
    bool error = false;
    if (name.isEmpty()) {
        if (m_touched) {
            message = QStringLiteral("Saisissez un nom.");
            name_error = true;
            error = true;
        }
    } else if (m_folded_labels.contains(name.toCaseFolded())) {
        // A warning only: two favourites may share a name.
        message = QStringLiteral("Un autre favori porte déjà ce nom.");
        error = true;
    }
    // A message about the name wins, but the address keeps its own red border: with a duplicate
    // name and an empty address, the line speaks of the name while m_host is marked.
    if (message.isEmpty() && host_empty && m_touched) {
        message = QStringLiteral("Saisissez une adresse.");
        error = true;
    }
    if (message.isEmpty())
        message = QStringLiteral("Ce nom n'est utilisé que par Ostrel.");

    // The object name selects the red or the grey rule; without the restyle the line would keep
    // its former colour.
    m_message->setObjectName(error ? QStringLiteral("error") : QStringLiteral("hint"));
    m_message->setText(message);
    restyle(m_message);

    mark_invalid(m_name, name_error);
    mark_invalid(m_host, host_empty && m_touched);

    // A change alone is not enough: the name and the address must also be filled in. An empty port
    // does not block Save.
    const bool changed = is_name_changed() || is_auto_connect_changed() || is_group_changed() || is_endpoint_changed();
    m_save->setEnabled(changed && !name.isEmpty() && !host_empty);
}

QString FavorisEditDialog::get_name() const
{
    // Trimmed, so a name made of blanks counts as empty.
    return m_name->text().trimmed();
}

bool FavorisEditDialog::is_name_changed() const
{
    return get_name() != m_initial_name;
}

QString FavorisEditDialog::get_host() const
{
    return m_host->text().trimmed();
}

QString FavorisEditDialog::get_port() const
{
    return m_port->text().trimmed();
}

bool FavorisEditDialog::is_endpoint_changed() const
{
    // Compared as text: typing 443 into an empty port is a change, even though the placeholder
    // already shows 443.
    return get_host() != m_initial_host || get_port() != m_initial_port;
}

bool FavorisEditDialog::is_auto_connect_changed() const
{
    return m_auto_connect->isChecked() != m_initial_auto_connect;
}

QString FavorisEditDialog::get_group() const
{
    // The item data, so "Aucune" gives an empty string and not its caption.
    return m_group->currentData().toString();
}

bool FavorisEditDialog::is_group_changed() const
{
    return get_group() != m_initial_group;
}
