/*
 * Declares the form as a plain class of public widget pointers, filled by setupUi() and read
 * directly by the page's code. The pointers start null, so setupUi() has to run before anything
 * else touches them. After that, retranslateUi() can renew the texts and header_icons() tells
 * which picture belongs in which header. The form deletes nothing itself: Qt's parent-child tree
 * frees the widgets, and the pointers dangle once the page is gone.
 */
#pragma once

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

// A forward declaration is enough for the pointer member; code that calls its methods has to
// include its own header.
class Ze_drop_enable;

// The transfer page's form: the file explorer, the input list with the
// transmission settings, and the transcode and transmission lists. Written
// in the form of a designer-generated class; the widgets belong to the page.
class Ui_Ze_Transcode_presentation
{
public:
    // The outer layout is installed on the page and supplies its margins; the nested one holds the
    // three columns and their 2:2:3 stretch.
    QHBoxLayout* horizontalLayout = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;

    // File explorer.
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_widget = nullptr;
    QWidget* widget_8 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* label_9 = nullptr;
    QLabel* label = nullptr;
    QTreeView* treeView = nullptr;

    // Input list and transmission settings.
    QWidget* widget_file_informations = nullptr;
    QVBoxLayout* verticalLayout_file_informations = nullptr;
    QWidget* widget_3 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_header_4 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* lbl_title_informations = nullptr;
    // Carries the drop hint as its tool tip and contains the whole scroll area of the input list.
    Ze_drop_enable* send_files_list_widget = nullptr;
    QVBoxLayout* verticalLayout_send_files = nullptr;
    QScrollArea* ui_scrollArea_send_filelist = nullptr;
    QWidget* ui_scrollAreaWidgetContents_send_filelist = nullptr;
    // Ends with spacer_send_filelist, so new rows belong before the last item, for example at
    // index count() - 1.
    QVBoxLayout* layout_send_filelist = nullptr;
    // Owned by its layout, not by the page, because a spacer item is not a widget. Code that
    // empties the layout should leave this item in place.
    QSpacerItem* spacer_send_filelist = nullptr;
    QLabel* lbl_note_info_dragdrop = nullptr;
    QHBoxLayout* horizontalLayout_clear = nullptr;
    QPushButton* ui_clear_list_button = nullptr;

    QWidget* widget_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_7 = nullptr;
    QHBoxLayout* horizontalLayout_header_7 = nullptr;
    QLabel* label_8 = nullptr;
    QLabel* label_2 = nullptr;
    QWidget* widget_18 = nullptr;
    QVBoxLayout* verticalLayout_18 = nullptr;
    QHBoxLayout* horizontalLayout_video = nullptr;
    QLabel* label_12 = nullptr;
    QComboBox* ui_comboBox_profils_video = nullptr;
    QHBoxLayout* horizontalLayout_image = nullptr;
    QLabel* label_13 = nullptr;
    QComboBox* ui_comboBox_profils_image = nullptr;
    QWidget* widget_19 = nullptr;
    QVBoxLayout* verticalLayout_19 = nullptr;
    QLabel* label_3 = nullptr;
    QHBoxLayout* horizontalLayout_server = nullptr;
    // Editable, so its text can be a server that is not among its items.
    QComboBox* ui_comboBox_serveurs = nullptr;
    QLabel* label_7 = nullptr;
    QLineEdit* txt_port = nullptr;
    QWidget* widget_20 = nullptr;
    QVBoxLayout* verticalLayout_20 = nullptr;
    QLabel* label_4 = nullptr;
    // Holds at most 8 characters.
    QLineEdit* txt_transmit_code = nullptr;
    QWidget* widget_warning_message = nullptr;
    QHBoxLayout* horizontalLayout_warning = nullptr;
    QLabel* label_warning_message = nullptr;
    QHBoxLayout* horizontalLayout_transcode_button = nullptr;
    QPushButton* pushButton_videoTranscode = nullptr;

    // Transcodes and transmissions.
    QWidget* widget_transcode_transmit = nullptr;
    QVBoxLayout* verticalLayout_transcode_transmit = nullptr;
    QWidget* widget_5 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QWidget* widget_9 = nullptr;
    QHBoxLayout* horizontalLayout_header_9 = nullptr;
    QLabel* label_10 = nullptr;
    QLabel* label_title_transcode = nullptr;
    QScrollArea* ui_scrollArea_transcode = nullptr;
    QWidget* ui_scrollAreaWidgetContents_transcode = nullptr;
    // Same shape as the input list: rows first, the expanding spacer last.
    QVBoxLayout* layout_progress_transcode = nullptr;
    QSpacerItem* spacer_progress_transcode = nullptr;
    QHBoxLayout* horizontalLayout_stop_transcode = nullptr;
    QPushButton* button_stop_transcode = nullptr;
    QSpacerItem* spacer_stop_transcode = nullptr;

    QWidget* widget_6 = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QWidget* widget_10 = nullptr;
    QHBoxLayout* horizontalLayout_header_10 = nullptr;
    QLabel* label_11 = nullptr;
    QLabel* label_title_transmission = nullptr;
    QScrollArea* ui_scrollArea_transmit = nullptr;
    QWidget* ui_scrollAreaWidgetContents_transmit = nullptr;
    QVBoxLayout* layout_progress_transmit = nullptr;
    // Keeps the transmission rows at the top; removing it would let them spread over the height.
    QSpacerItem* spacer_progress_transmit = nullptr;
    QHBoxLayout* horizontalLayout_stop_transmit = nullptr;
    QPushButton* button_stop_transmit = nullptr;
    QSpacerItem* spacer_stop_transmit = nullptr;
    QPushButton* button_pause_transmit = nullptr;

    void setupUi(QWidget* page);
    // Also resets the header labels to text and the pause button to its pause wording.
    void retranslateUi(QWidget* page);

    // The five header icon labels, with the picture each one shows.
    struct HeaderIcon {
        // Borrowed from the page; not to be deleted through this struct.
        QLabel* label;
        // A Qt resource path held in a string literal, so it stays valid for the whole run.
        const char* picture;
    };
    // Returns a new list on each call, with the label pointers as they stand at that moment.
    QList<HeaderIcon> header_icons() const;
};
