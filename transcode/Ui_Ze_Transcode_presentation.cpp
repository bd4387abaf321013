/*
 * Builds the transfer page's widget tree in code and fills in its texts. setupUi() creates three
 * columns from left to right, using the small helpers above it for the repeated pieces, such as
 * header bars, panel layouts and progress lists, then joins the columns in one row and ends with
 * retranslateUi(). The helpers return the new widget and hand its layout and labels back through
 * pointer arguments, which is how the class's public members get filled. Looks come from the style
 * strings, several of which select a widget by object name, so names and styles have to change
 * together. Signals, list rows and header pictures are not set here.
 */
#include "transcode/Ui_Ze_Transcode_presentation.h"

#include "transcode/Ze_drop_enable.h"

#include <QCoreApplication>

namespace {
// Set on the page and inherited by its descendants, including message boxes that have the page as
// an ancestor. The second rule gives those dark text on white, since the first would leave them on
// the dark background.
const char kPageStyle[] =
    "QWidget { background-color: #333333; }"
    "QMessageBox, QMessageBox QLabel, QMessageBox QPushButton, QPushButton#Yes, QPushButton#OK"
    " { background-color: white; color: black; }";

// Starts the sheet of each of the three columns. It makes their children transparent, so the page
// colour shows through wherever a later rule paints nothing.
const char kBaseStyle[] =
    "QWidget { background-color: transparent; border: none; color: #fff; font-size: 14px;"
    " font-family: \"Public Sans\"; }";

// The id selector limits the translucent box to the explorer panel. With a plain QWidget selector
// each nested child would paint the half-black layer again and come out darker.
const char kExplorerStyle[] = "QWidget#widget { background-color: rgba(0,0,0,0.5); border-radius: 5px; }";

// Appended to the second and third columns, so their buttons share one look without a sheet of
// their own.
const char kButtonStyle[] =
    "QPushButton { font-weight: 400; text-align: center; border: 1px solid transparent; font-size: 14px;"
    " line-height: 1.3; padding: 2px 5px; border-radius: 3px; color: #fff; background-color: #656565;"
    " border-color: #656565; margin-left: 9px; margin-right: 9px; margin-bottom: 9px; height: 22px; }"
    "QPushButton:hover { background-color: #787878; border-color: #787878; }";

// The QWidget selector also matches the labels inside the bar; their own sheets then override it,
// because a widget's own sheet takes precedence over an inherited one.
const char kHeaderStyle[] =
    "QWidget { font-size: 16px; font-weight: 500; background-color: rgba(255,255,255,0.2); color: white;"
    " border-bottom: 2px solid rgba(255,255,255,0.1); border-radius: 5px; }";

// The content is held at 16 pixels; with 5 pixels of padding on both sides the white area is 26
// pixels wide and high, and the right margin adds 5 more before the title.
const char kIconStyle[] =
    "QLabel { min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px; padding: 5px;"
    " background-color: #fff; border-radius: 15px; margin-right: 5px; }";

// Cancels the translucent white that the title would otherwise inherit from the bar and paint a
// second time.
const char kTitleStyle[] = "QLabel { background-color: transparent; padding: 5px; margin-right: 5px; }";

// Bare declarations without a selector: the caller has to wrap them in a rule for its own panel,
// as setupUi() does for widget_3 and widget_2.
const char kPanelStyle[] = "background-color: rgba(0,0,0,0.5); border-radius: 5px;";

// %1 stands for the panel's object name and is filled in by arg(). The progress bar rules carry no
// name, so they reach each bar that is later placed inside the panel.
const char kProgressPanelStyle[] =
    "QWidget#%1 { background-color: rgba(0,0,0,0.5); border-radius: 5px; }"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white; font-size: 14px;"
    " background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px; }"
    "QProgressBar::chunk { background-color: #282828; width: 20px; }";

// Hovered and selected rows get their own gradients, with separate ones for a selected row in an
// active and an inactive window. The branch rules replace the style's expand arrows with two
// resource pictures, one for closed and one for open folders.
const char kTreeStyle[] =
    "QTreeView { background: transparent; border: none; }"
    "QTreeView::item { color: white; }"
    "QTreeView::item:hover { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e7effd, stop: 1 #cbdaf1);"
    " border: 1px solid #bfcde4; }"
    "QTreeView::item:selected { border: 1px solid #567dbc; }"
    "QTreeView::item:selected:active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6ea1f1,"
    " stop: 1 #567dbc); }"
    "QTreeView::item:selected:!active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6b9be8,"
    " stop: 1 #577fbf); }"
    "QTreeView::branch:has-children:!has-siblings:closed, QTreeView::branch:closed:has-children:has-siblings"
    " { border-image: none; image: url(:/imgs/branch-closed.png); }"
    "QTreeView::branch:open:has-children:!has-siblings, QTreeView::branch:open:has-children:has-siblings"
    " { border-image: none; image: url(:/imgs/branch-open.png); }";

// Both %1 marks are replaced by a single arg() call, since it fills every occurrence of the
// lowest-numbered mark. The second rule styles the item view nested in the box, such as a combo
// box's drop-down list.
const char kBoxStyle[] =
    "%1 { height: 25px; padding: .25rem .5rem; color: #fff; background-color: rgba(255,255,255,0.05);"
    " border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem; }"
    "%1 QAbstractItemView { border: 2px solid darkgray; background-color: grey; }";

// Turns the template into rules for one widget class: box_style("QComboBox") starts with
// "QComboBox { height: 25px;" and ends with a "QComboBox QAbstractItemView" rule. The result is
// complete CSS, so results can be joined end to end.
QString box_style(const char* kind)
{
    return QString::fromLatin1(kBoxStyle).arg(QLatin1String(kind));
}

// A panel's header bar: icon label and title label.
QWidget* header(QWidget* parent, const char* name, QHBoxLayout** layout, QLabel** icon, const char* icon_name,
                QLabel** title, const char* title_name)
{
    // The bar becomes a child of the panel here but is not yet in the panel's layout; the caller
    // adds it, and does so first so that it sits on top.
    auto* bar = new QWidget(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setMinimumHeight(10);
    bar->setMaximumHeight(50);
    // A fixed vertical policy keeps the bar at its hinted height, so extra room in the panel goes
    // to the list or the settings beneath it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setVerticalStretch(1);
    bar->setSizePolicy(policy);
    bar->setStyleSheet(QLatin1String(kHeaderStyle));
    *layout = new QHBoxLayout(bar);
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 5, 0, 0);
    *icon = new QLabel(bar);
    (*icon)->setObjectName(QLatin1String(icon_name));
    (*icon)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    (*icon)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    (*icon)->setStyleSheet(QLatin1String(kIconStyle));
    *title = new QLabel(bar);
    (*title)->setObjectName(QLatin1String(title_name));
    // font() returns a copy, so the changed weight takes effect only once it is handed back with
    // setFont().
    QFont font = (*title)->font();
    font.setWeight(QFont::Normal);
    (*title)->setFont(font);
    (*title)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    (*title)->setStyleSheet(QLatin1String(kTitleStyle));
    (*layout)->addWidget(*icon);
    (*layout)->addWidget(*title);
    return bar;
}

// Installs the layout on the panel through its constructor. The zero left, top and right margins
// let the header bar run to the panel's edges; only the bottom gap differs, 5 for the explorer and
// 2 for the other panels.
QVBoxLayout* panel_layout(QWidget* panel, int bottom)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, bottom);
    return layout;
}

// Makes an invisible container for two stacked panels. The spacing of 15 separates them, and the
// left margin of 9 separates the column from its neighbour, because the row that holds the columns
// has no spacing of its own.
QWidget* column(QWidget* parent, const char* name, QVBoxLayout** layout)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    *layout = new QVBoxLayout(w);
    (*layout)->setSpacing(15);
    (*layout)->setContentsMargins(9, 0, 0, 0);
    return w;
}

// Wraps related input fields in a widget with inner margins, since the panel layout around it has
// none at the sides. The caller fills the returned layout and adds the group to the panel.
QWidget* settings_group(QWidget* parent, const char* name, QVBoxLayout** layout)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(10, 15, 10, 10);
    return w;
}

// Keeps the button at its size hint in both directions, so that the spacer in the same row takes
// up the free width.
QPushButton* fixed_button(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont font = b->font();
    font.setWeight(QFont::Normal);
    b->setFont(font);
    return b;
}

// A progress list: a scroll area whose contents hold the rows and a spacer.
QScrollArea* progress_area(QWidget* parent, const char* name, const char* contents_name, QSize size,
                           QWidget** contents, QVBoxLayout** layout, const char* layout_name, QSpacerItem** spacer)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QLatin1String(name));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets the area resize its contents to fit, so the size passed in is just a starting geometry.
    area->setWidgetResizable(true);
    area->setStyleSheet(QStringLiteral("border: none;"));
    *contents = new QWidget();
    (*contents)->setObjectName(QLatin1String(contents_name));
    (*contents)->setGeometry(QRect(QPoint(0, 0), size));
    *layout = new QVBoxLayout(*contents);
    (*layout)->setObjectName(QLatin1String(layout_name));
    (*layout)->setSizeConstraint(QLayout::SetMinAndMaxSize);
    *spacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    (*layout)->addItem(*spacer);
    // The contents were created without a parent and pass to the area here. Their layout has to be
    // in place before this call, or Qt would not show them.
    area->setWidget(*contents);
    return area;
}
} // namespace

// Runs once for a page, before any member is used. A widget can hold only one layout, so a second
// call on the same page would have its outer layout refused by Qt.
void Ui_Ze_Transcode_presentation::setupUi(QWidget* page)
{
    // A name the caller has already chosen is kept.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("Ze_Transcode_presentation"));
    page->resize(1471, 901);
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    page->setAutoFillBackground(false);
    page->setStyleSheet(QLatin1String(kPageStyle));

    horizontalLayout = new QHBoxLayout(page);
    horizontalLayout->setSpacing(5);
    horizontalLayout->setContentsMargins(9, 9, 9, 9);
    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    // -1 sets no margin of its own at the top and bottom and leaves those values to Qt, while 0
    // forces the sides flush.
    horizontalLayout_4->setContentsMargins(0, -1, 0, -1);

    // 1. File explorer.
    widget = new QWidget(page);
    // This name is what the "#widget" rule in kExplorerStyle matches; renaming it would remove the
    // panel's background.
    widget->setObjectName(QStringLiteral("widget"));
    widget->setStyleSheet(QLatin1String(kBaseStyle) + QLatin1String(kExplorerStyle));
    verticalLayout_widget = panel_layout(widget, 5);
    widget_8 = header(widget, "widget_8", &horizontalLayout_8, &label_9, "label_9", &label, "label");
    verticalLayout_widget->addWidget(widget_8);
    treeView = new QTreeView(widget);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The cursor is set on the viewport because that child widget covers the item area and
    // receives the mouse there.
    treeView->viewport()->setCursor(Qt::OpenHandCursor);
    treeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    // Narrow indentation saves width for the names, as the horizontal scroll bar is switched off.
    treeView->setIndentation(10);
    treeView->setHeaderHidden(true);
    treeView->setStyleSheet(QLatin1String(kTreeStyle));
    verticalLayout_widget->addWidget(treeView);

    // 2. Input list and transmission settings.
    widget_file_informations = column(page, "widget_file_informations", &verticalLayout_file_informations);
    // The panels in this column add their own sheets on top of this one, so the rules for fonts
    // and buttons are stated once.
    widget_file_informations->setStyleSheet(QLatin1String(kBaseStyle) + QLatin1String(kButtonStyle));

    widget_3 = new QWidget(widget_file_informations);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    verticalLayout_3 = panel_layout(widget_3, 2);
    verticalLayout_3->setSpacing(6);
    widget_4 = header(widget_3, "widget_4", &horizontalLayout_header_4, &label_5, "label_5", &lbl_title_informations,
                      "lbl_title_informations");
    verticalLayout_3->addWidget(widget_4);
    // The widget under the list is a Ze_drop_enable, with the scroll area filling it completely
    // through a layout without margins.
    send_files_list_widget = new Ze_drop_enable(widget_3);
    send_files_list_widget->setObjectName(QStringLiteral("send_files_list_widget"));
    send_files_list_widget->setStyleSheet(QStringLiteral("QToolTip {background-color:black; color:black;}"));
    verticalLayout_send_files = new QVBoxLayout(send_files_list_widget);
    verticalLayout_send_files->setSpacing(0);
    verticalLayout_send_files->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist = new QScrollArea(send_files_list_widget);
    ui_scrollArea_send_filelist->setObjectName(QStringLiteral("ui_scrollArea_send_filelist"));
    ui_scrollArea_send_filelist->setWidgetResizable(true);
    ui_scrollArea_send_filelist->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_scrollArea_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist->setStatusTip(QString());
    ui_scrollArea_send_filelist->setStyleSheet(QStringLiteral("border:1px; border-color: #FFFFFF;"));
    // Built by hand rather than with progress_area(), because this list has no spacing between
    // rows, no margins and a different border. The rest follows the same pattern: layout first,
    // trailing spacer, then setWidget().
    ui_scrollAreaWidgetContents_send_filelist = new QWidget();
    ui_scrollAreaWidgetContents_send_filelist->setObjectName(QStringLiteral("ui_scrollAreaWidgetContents_send_filelist"));
    ui_scrollAreaWidgetContents_send_filelist->setFixedWidth(369);
    ui_scrollAreaWidgetContents_send_filelist->resize(369, 340);
    ui_scrollAreaWidgetContents_send_filelist->setContentsMargins(0, 0, 0, 0);
    layout_send_filelist = new QVBoxLayout(ui_scrollAreaWidgetContents_send_filelist);
    layout_send_filelist->setObjectName(QStringLiteral("layout_send_filelist"));
    layout_send_filelist->setSizeConstraint(QLayout::SetMinAndMaxSize);
    layout_send_filelist->setSpacing(0);
    layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    spacer_send_filelist = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_send_filelist->addItem(spacer_send_filelist);
    ui_scrollArea_send_filelist->setWidget(ui_scrollAreaWidgetContents_send_filelist);
    verticalLayout_send_files->addWidget(ui_scrollArea_send_filelist);
    verticalLayout_3->addWidget(send_files_list_widget);
    lbl_note_info_dragdrop = new QLabel(widget_3);
    lbl_note_info_dragdrop->setObjectName(QStringLiteral("lbl_note_info_dragdrop"));
    QFont italic = lbl_note_info_dragdrop->font();
    italic.setItalic(true);
    lbl_note_info_dragdrop->setFont(italic);
    lbl_note_info_dragdrop->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_note_info_dragdrop->setIndent(6);
    verticalLayout_3->addWidget(lbl_note_info_dragdrop);
    // Created without a parent; addLayout() below makes it part of the panel's layout, which then
    // owns it.
    horizontalLayout_clear = new QHBoxLayout();
    ui_clear_list_button = new QPushButton(widget_3);
    ui_clear_list_button->setObjectName(QStringLiteral("ui_clear_list_button"));
    horizontalLayout_clear->addWidget(ui_clear_list_button);
    verticalLayout_3->addLayout(horizontalLayout_clear);
    // Gives "QWidget#widget_3 { background-color: ...; border-radius: 5px; }". The selector keeps
    // the box off the children, which a bare declaration would also reach.
    widget_3->setStyleSheet(QStringLiteral("QWidget#widget_3 { ") + QLatin1String(kPanelStyle) + QStringLiteral(" }"));
    verticalLayout_file_informations->addWidget(widget_3);

    widget_2 = new QWidget(widget_file_informations);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    // Three sets of rules in one sheet: the panel's box by name, then the look of the combo boxes
    // and of the line edits inside it.
    widget_2->setStyleSheet(QStringLiteral("QWidget#widget_2 { ") + QLatin1String(kPanelStyle) + QStringLiteral(" }")
                            + box_style("QComboBox") + box_style("QLineEdit"));
    verticalLayout_2 = panel_layout(widget_2, 2);
    widget_7 = header(widget_2, "widget_7", &horizontalLayout_header_7, &label_8, "label_8", &label_2, "label_2");
    verticalLayout_2->addWidget(widget_7);

    // The two profile lists are created empty; whoever owns the form has to fill them.
    widget_18 = settings_group(widget_2, "widget_18", &verticalLayout_18);
    horizontalLayout_video = new QHBoxLayout();
    label_12 = new QLabel(widget_18);
    label_12->setObjectName(QStringLiteral("label_12"));
    ui_comboBox_profils_video = new QComboBox(widget_18);
    ui_comboBox_profils_video->setObjectName(QStringLiteral("ui_comboBox_profils_video"));
    horizontalLayout_video->addWidget(label_12);
    horizontalLayout_video->addWidget(ui_comboBox_profils_video);
    verticalLayout_18->addLayout(horizontalLayout_video);
    horizontalLayout_image = new QHBoxLayout();
    label_13 = new QLabel(widget_18);
    label_13->setObjectName(QStringLiteral("label_13"));
    ui_comboBox_profils_image = new QComboBox(widget_18);
    ui_comboBox_profils_image->setObjectName(QStringLiteral("ui_comboBox_profils_image"));
    horizontalLayout_image->addWidget(label_13);
    horizontalLayout_image->addWidget(ui_comboBox_profils_image);
    verticalLayout_18->addLayout(horizontalLayout_image);
    verticalLayout_2->addWidget(widget_18);

    widget_19 = settings_group(widget_2, "widget_19", &verticalLayout_19);
    label_3 = new QLabel(widget_19);
    label_3->setObjectName(QStringLiteral("label_3"));
    verticalLayout_19->addWidget(label_3);
    horizontalLayout_server = new QHBoxLayout();
    ui_comboBox_serveurs = new QComboBox(widget_19);
    ui_comboBox_serveurs->setObjectName(QStringLiteral("ui_comboBox_serveurs"));
    // Editable, so a server that is not in the list can be typed. Readers should take the current
    // text, since a typed entry need not have an index in the list.
    ui_comboBox_serveurs->setEditable(true);
    label_7 = new QLabel(widget_19);
    label_7->setObjectName(QStringLiteral("label_7"));
    label_7->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    txt_port = new QLineEdit(widget_19);
    txt_port->setObjectName(QStringLiteral("txt_port"));
    txt_port->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    txt_port->setStatusTip(QString());
    txt_port->setInputMask(QString());
    horizontalLayout_server->addWidget(ui_comboBox_serveurs);
    horizontalLayout_server->addWidget(label_7);
    horizontalLayout_server->addWidget(txt_port);
    verticalLayout_19->addLayout(horizontalLayout_server);
    verticalLayout_2->addWidget(widget_19);

    widget_20 = settings_group(widget_2, "widget_20", &verticalLayout_20);
    label_4 = new QLabel(widget_20);
    label_4->setObjectName(QStringLiteral("label_4"));
    txt_transmit_code = new QLineEdit(widget_20);
    txt_transmit_code->setObjectName(QStringLiteral("txt_transmit_code"));
    txt_transmit_code->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Qt cuts longer text, whether typed, pasted or set by code: "0123456789" becomes "01234567".
    // Longer codes would need this limit raised.
    txt_transmit_code->setMaxLength(8);
    verticalLayout_20->addWidget(label_4);
    verticalLayout_20->addWidget(txt_transmit_code);
    verticalLayout_2->addWidget(widget_20);

    widget_warning_message = new QWidget(widget_2);
    widget_warning_message->setObjectName(QStringLiteral("widget_warning_message"));
    widget_warning_message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_warning = new QHBoxLayout(widget_warning_message);
    label_warning_message = new QLabel(widget_warning_message);
    label_warning_message->setObjectName(QStringLiteral("label_warning_message"));
    label_warning_message->setTextFormat(Qt::AutoText);
    // Wrapping lets the long notice break into several lines; otherwise its full length would set
    // the minimum width of the whole column.
    label_warning_message->setWordWrap(true);
    label_warning_message->setLineWidth(1);
    horizontalLayout_warning->addWidget(label_warning_message);
    verticalLayout_2->addWidget(widget_warning_message);

    horizontalLayout_transcode_button = new QHBoxLayout();
    pushButton_videoTranscode = new QPushButton(widget_2);
    pushButton_videoTranscode->setObjectName(QStringLiteral("pushButton_videoTranscode"));
    // Expanding in width makes this button fill its row, unlike the stop and pause buttons from
    // fixed_button().
    pushButton_videoTranscode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont normal = pushButton_videoTranscode->font();
    normal.setWeight(QFont::Normal);
    pushButton_videoTranscode->setFont(normal);
    horizontalLayout_transcode_button->addWidget(pushButton_videoTranscode);
    verticalLayout_2->addLayout(horizontalLayout_transcode_button);
    verticalLayout_file_informations->addWidget(widget_2);

    // 3. Transcodes and transmissions.
    widget_transcode_transmit = column(page, "widget_transcode_transmit", &verticalLayout_transcode_transmit);
    widget_transcode_transmit->setStyleSheet(QLatin1String(kBaseStyle) + QLatin1String(kButtonStyle));

    widget_5 = new QWidget(widget_transcode_transmit);
    widget_5->setObjectName(QStringLiteral("widget_5"));
    // The argument has to equal the object name set just above, or the panel loses its background
    // while the progress bar rules still apply.
    widget_5->setStyleSheet(QString::fromLatin1(kProgressPanelStyle).arg(QStringLiteral("widget_5")));
    verticalLayout_5 = panel_layout(widget_5, 2);
    verticalLayout_5->setSpacing(6);
    widget_9 = header(widget_5, "widget_9", &horizontalLayout_header_9, &label_10, "label_10", &label_title_transcode,
                      "label_title_transcode");
    verticalLayout_5->addWidget(widget_9);
    // The last four pointers store the contents, their layout and the spacer in members, so that
    // rows can be added later without searching the tree.
    ui_scrollArea_transcode =
        progress_area(widget_5, "ui_scrollArea_transcode", "ui_scrollAreaWidgetContents_transcode", QSize(601, 330),
                      &ui_scrollAreaWidgetContents_transcode, &layout_progress_transcode, "layout_progress_transcode",
                      &spacer_progress_transcode);
    verticalLayout_5->addWidget(ui_scrollArea_transcode);
    horizontalLayout_stop_transcode = new QHBoxLayout();
    button_stop_transcode = fixed_button(widget_5, "button_stop_transcode");
    // Placed after the button, the expanding spacer holds it at the left edge.
    spacer_stop_transcode = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_stop_transcode->addWidget(button_stop_transcode);
    horizontalLayout_stop_transcode->addItem(spacer_stop_transcode);
    verticalLayout_5->addLayout(horizontalLayout_stop_transcode);
    verticalLayout_transcode_transmit->addWidget(widget_5);

    widget_6 = new QWidget(widget_transcode_transmit);
    widget_6->setObjectName(QStringLiteral("widget_6"));
    widget_6->setStyleSheet(QString::fromLatin1(kProgressPanelStyle).arg(QStringLiteral("widget_6")));
    verticalLayout_6 = panel_layout(widget_6, 2);
    widget_10 = header(widget_6, "widget_10", &horizontalLayout_header_10, &label_11, "label_11",
                       &label_title_transmission, "label_title_transmission");
    verticalLayout_6->addWidget(widget_10);
    ui_scrollArea_transmit =
        progress_area(widget_6, "ui_scrollArea_transmit", "ui_scrollAreaWidgetContents_transmit", QSize(601, 322),
                      &ui_scrollAreaWidgetContents_transmit, &layout_progress_transmit, "layout_progress_transmit",
                      &spacer_progress_transmit);
    verticalLayout_6->addWidget(ui_scrollArea_transmit);
    horizontalLayout_stop_transmit = new QHBoxLayout();
    button_stop_transmit = fixed_button(widget_6, "button_stop_transmit");
    // Here the spacer goes between the two buttons, so stop stays on the left and pause moves to
    // the right edge.
    spacer_stop_transmit = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    button_pause_transmit = fixed_button(widget_6, "button_pause_transmit");
    horizontalLayout_stop_transmit->addWidget(button_stop_transmit);
    horizontalLayout_stop_transmit->addItem(spacer_stop_transmit);
    horizontalLayout_stop_transmit->addWidget(button_pause_transmit);
    verticalLayout_6->addLayout(horizontalLayout_stop_transmit);
    verticalLayout_transcode_transmit->addWidget(widget_6);

    // The columns share the width 2:2:3. At 1471 pixels, less the outer margins of 9 + 9, 1453
    // remain, or about 415, 415 and 623, as far as the minimum sizes allow.
    horizontalLayout_4->addWidget(widget, 2);
    horizontalLayout_4->addWidget(widget_file_informations, 2);
    horizontalLayout_4->addWidget(widget_transcode_transmit, 3);
    horizontalLayout->addLayout(horizontalLayout_4);

    // Comes last because it dereferences widgets from all three columns.
    retranslateUi(page);
}

// Sets the texts again from scratch, so it can also run after a translator is installed to change
// the language. It needs the members that setupUi() fills.
void Ui_Ze_Transcode_presentation::retranslateUi(QWidget* page)
{
    auto tr = [](const char* text) {
        return QCoreApplication::translate("Ze_Transcode_presentation", text);
    };
    page->setWindowTitle(tr("Form"));
    // Setting text on a QLabel clears its picture. Pictures from header_icons() therefore have to
    // be applied after this method, and again each time it runs.
    label_9->setText(tr("Img"));
    label->setText(tr("Explorateur de fichiers"));
    label_5->setText(tr("Img"));
    lbl_title_informations->setText(tr("Liste des fichiers"));
    send_files_list_widget->setToolTip(tr("Glisser & Déposer ici les fichiers à transmettre"));
    lbl_note_info_dragdrop->setText(tr("Note : Glisser / déposer les fichiers à transmettre dans la liste"));
    ui_clear_list_button->setText(tr("Vider la liste"));
    label_8->setText(tr("img"));
    label_2->setText(tr("Informations de transmission"));
    label_12->setText(tr("Video"));
    label_13->setText(tr("Image"));
    label_3->setText(tr("Serveur de destination"));
    label_7->setText(tr(":"));
    txt_port->setToolTip(tr("Port"));
    txt_port->setPlaceholderText(tr("Port"));
    label_4->setText(tr("Code de transmission"));
    // The adjacent literals join into one string, which is the lookup key; rewording either half
    // breaks the match with existing translations.
    label_warning_message->setText(tr("Attention : un code de transmission doit être associé à une seule source caméra "
                                      "(même résolution et encodage vidéo)"));
    pushButton_videoTranscode->setText(tr("Transmission des données"));
    label_10->setText(tr("Img"));
    label_title_transcode->setText(tr("Transcodages"));
    button_stop_transcode->setText(tr("Annuler et supprimer les transcodages"));
    label_11->setText(tr("Img"));
    label_title_transmission->setText(tr("Transmissions"));
    button_stop_transmit->setText(tr("Annuler et supprimer les transmissions"));
    // Writes the pause wording whatever the current state is, so a page that changes this text has
    // to restore its own after a language change.
    button_pause_transmit->setText(tr("Mettre en pause"));
}

// Pairs the icon label of each header bar with a resource path and loads nothing itself. The
// labels are null until setupUi() has run, and the list only borrows them from the page.
QList<Ui_Ze_Transcode_presentation::HeaderIcon> Ui_Ze_Transcode_presentation::header_icons() const
{
    return {{label_9, ":/imgs/004-document.png"},
            {label_5, ":/imgs/001-file.png"},
            {label_8, ":/imgs/003-info.png"},
            {label_10, ":/imgs/002-video.png"},
            {label_11, ":/imgs/001-up-arrow.png"}};
}
