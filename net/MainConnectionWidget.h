#pragma once

#include "app/Settings.h"
#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"

#include <QColor>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class ConnectionTest;
struct PromptInputQuestion;
struct PromptQuestion;
class DropableScrollArea;
class GlobalFavoritesManagement;
class QComboBox;
class QFrame;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPropertyAnimation;
class QSettings;
class QSpacerItem;
class QStyle;
class QTimer;
class QVBoxLayout;
class ServeurConnectionWidget;

// The connection page of a main window: the address entry, the favourites
// of the current set in group sections of cards, the tools bar with the
// search field and the sets selector, and the update card. The page object
// is never shown: the window embeds its widget "central".
class MainConnectionWidget : public QWidget
{
    Q_OBJECT
public:
    MainConnectionWidget(int width, int height);
    ~MainConnectionWidget() override;

    QWidget* central() const { return m_central; }
    // Set when the user closed the update card on this page.
    bool update_banner_dismissed = false;

    void apply_window_size(QSize size);
    void ensureUiBuilt(int width, int height, bool force);
    void refreshGlobalFavoritesCombo();
    void rebuild_sections();
    // Removes the selected favourite by its key.
    void favoris_delete();

    QString get_dragged_favoris() const { return m_dragged; }
    void set_dragged_favoris(const QString& key) { m_dragged = key; }

    // What the page shows, for its window and its tests.
    ServeurConnectionWidget* server_entry() const;
    ConnectionTest* probe() const { return m_probe; }
    QLineEdit* search_field() const;
    QComboBox* sets_selector() const;
    DropableScrollArea* scroll_area() const;
    QWidget* content_widget() const { return m_content; }
    QWidget* tools_bar() const { return m_bar; }
    QFrame* update_card() const;
    // The tables of the sections built so far, in order.
    QList<FavorisTableView*> sections() const;
    // The group of every section, built or not, in order.
    QStringList section_groups() const;
    QString selected_favoris_key() const { return m_selected_key; }
    QString selected_favoris_id() const { return m_selected_id; }
    int layout_width() const { return m_width; }

public slots:
    void connectFavoris(const QModelIndex& index, FavorisModel* model);
    void connect_url(const QString& url_server, const QString& url_connection, bool is_vpn);
    void connect_url(const QString& url_server, const QString& url_connection, bool is_vpn,
                     const QString& vpn_domain);
    void connect_url(const QString& url_server, const QString& url_connection, bool is_vpn,
                     const QString& vpn_domain, bool app_protection);
    void connect_url(const QString& url_server, const QString& url_connection, const QString& url_params,
                     bool is_vpn);
    void connect_url(const QString& url_server, const QString& url_connection, const QString& url_params,
                     bool is_vpn, const QString& vpn_domain);
    void connect_url(const QString& url_server, const QString& url_connection, const QString& url_params,
                     bool is_vpn, const QString& vpn_domain, bool app_protection);
    void customMenuRequested(const QPoint& pos, FavorisModel* model, FavorisTableView* view);
    void check_favoris_delete();
    void check_pin_code(const QString& code);
    void favoris_modify();
    void favoris_auto();
    void reloadFavoris();
    void _begin_connect();
    void _stop_connect();
    void post(const QString& server, const QString& connection, bool is_vpn);
    void post(const QString& server, const QString& connection, bool is_vpn, const QString& vpn_domain);
    void post(const QString& server, const QString& connection, bool is_vpn, const QString& vpn_domain,
              bool app_protection);
    void errorsignal();
    void errorsignal(const QString& message);
    void checkZeapictrlConnect(const QString& server, const QString& url, bool isHttps);
    void create_new_group();
    void delete_group();
    void color_group();
    void toggle_group_collapsed();
    void add_new_group(const QString& value);
    void set_color_to_group(const QColor& color);
    void set_list_checked(bool checked);
    void set_global_group_checked(bool checked);
    void favoris_import();
    void favoris_export();
    void export_group();
    void change_favoris_group(const QString& favoris_name, const QString& new_group, int new_position);
    void reload_tables_favoris();
    void do_register_ssl_warning(const QString& expiration_datetime);
    void refreshUi();
    void display_hidden_textbox();
    void checkConnect(const QString& serveur, bool isHttps);
    void show_update_banner(const QString& versionLabel);
    void hide_update_banner();
    void auto_connect_favoris();

signals:
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void beginConnect();
    void stopConnect();
    void update_banner_clicked();
    // An import ended (imported or refused), the page rebuilt.
    void import_finished(bool imported);

private slots:
    // The probe switched to secure mode: the same connection, checked again.
    void check_connect_again(const QString& serveur, bool isHttps);

private:
    void first_stage(const QString& serveur, bool isHttps);
    // The favourite a connection is for: its registered certificate, and
    // whether "remember this certificate" is offered at all.
    void begin_favoris_connection(const QString& key, const QString& certificate);
    void emit_connection(const QString& server, const QString& connection, bool is_vpn, const QString& vpn_domain,
                         bool app_protection);
    // One group's section: its height only until it comes near the visible
    // part of the scroll area, then its box with title bar and table.
    struct Section {
        QString group;
        QPointer<QWidget> box;
        QPointer<FavorisTableView> view;
        int height = 0;        // with the spacing of the layout; 0 while the search hides it
        bool matches = true;   // shown under the search text
    };

    void end_import(const Settings::ImportOutcome& outcome);
    // With a listing of the store's set at generation, instead of reading it.
    void rebuild_sections(const FavorisListing* listing, const QString& listing_set, quint64 generation);
    // m_listing as the store holds it now, read again only where it changed.
    void refresh_listing();
    // The favourites the store thread read at start: the sections now.
    void take_listing_ahead();
    void take_listing(FavorisListing listing, const QString& set, quint64 generation);
    void relayout();
    void build_tools_bar();
    void build_section(qsizetype index);
    // Back to its height alone.
    void unbuild_section(qsizetype index);
    // The layout's items as the sections stand: built boxes, and between
    // them one spacer of the height of each run of sections.
    void place_sections();
    // Model, visibility and heights of one section on the last listing.
    void size_section(qsizetype index, int columns);
    void build_sections_in_view();
    int card_columns() const;
    // The section's box shows under the search text (any favourite matches).
    bool section_shown(const QString& group) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void build_update_banner();
    void place_update_banner();
    QString central_style_sheet() const;
    // Questions of the page's actions, over the window that holds "central".
    QWidget* dialog_parent() const;
    int ask(PromptQuestion question) const;
    bool ask_input(PromptInputQuestion question, QString* answer) const;
    void tell(const QString& title, const QString& text, const QString& informative = QString()) const;

    ConnectionTest* m_probe = nullptr;
    QTimer* m_reload_timer = nullptr;
    QTimer* m_search_timer = nullptr;
    QString m_search_text;
    QPointer<QLineEdit> m_search;
    QString m_shown_set;
    int m_width = 0;
    int m_height = 0;
    int m_window_height = 0;  // as the window gave it, for a page not shown yet
    QPointer<QVBoxLayout> m_main_layout;
    QPointer<QVBoxLayout> m_sections_layout;
    QHBoxLayout* m_bar_layout = nullptr;
    QPointer<QWidget> m_bar;
    QPointer<QComboBox> m_sets;
    QPointer<GlobalFavoritesManagement> m_sets_manager;
    QPointer<ServeurConnectionWidget> m_entry;
    QPointer<QWidget> m_central;
    QString m_selected_key;
    QString m_selected_id;
    // The favourite the running check is for; empty for other addresses.
    QString m_connecting_key;
    QPointer<DropableScrollArea> m_scroll;
    QPointer<QWidget> m_content;
    QList<Section> m_sections;
    // The store as the last rebuild or reload read it, and its generation then.
    FavorisListing m_listing;
    quint64 m_listing_generation = ~quint64(0);
    quint64 m_favourites_generation = ~quint64(0);
    QString m_listing_set;
    quint64 m_sets_generation = ~quint64(0);  // of the sets selector's items
    int m_view_frame = 0;      // frame width of the tables, as the first one built has it
    int m_columns_shown = 0;   // the card columns the sections were last sized for
    QString m_dragged;
    bool m_reloading = false;
    QPointer<QProgressDialog> m_import;  // while an import runs
    bool m_awaiting_listing = false;     // the store thread reads it (at start)
    bool m_auto_connect_pending = false; // asked while awaiting it
    QPointer<QFrame> m_card;
    QLabel* m_card_sub = nullptr;
    bool m_card_wanted = false;
    QString m_version_label;
    QGraphicsOpacityEffect* m_card_opacity = nullptr;
    QPropertyAnimation* m_card_fade_in = nullptr;
    QStyle* m_fusion = nullptr;
};
