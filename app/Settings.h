#pragma once

#include "app/FavorisEntry.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QDateTime;
class QSettings;

// One favourites group record as Settings::read_favoris_groups reads it.
struct FavorisGroupRecord {
    QString id;
    QString name;         // group_name; the identifier stands in for a missing one
    QString stored_name;  // group_name as stored, empty when missing
    QString colour;
    bool collapsed = false;
};

// The favourites of one set with its groups, read from the store in one
// pass: what the connection page shows at one rebuild or reload.
struct FavorisListing {
    QList<FavorisGroupRecord> groups;             // in the store's order
    QHash<QString, QList<FavorisEntry>> members;  // by group name ("" unnamed), each in the store's order
    QHash<QString, qsizetype> named;              // stored group name -> index in groups of the last record holding it

    QStringList group_names() const;
    // The record a group name finds (the last one holding that name), or null.
    const FavorisGroupRecord* group_named(const QString& name) const;
    QList<FavorisEntry> members_of(const QString& group) const { return members.value(group); }
    qsizetype count_in(const QString& group) const { return members.value(group).size(); }
};

// The user's settings store: favourites sets, per-server scopes, window,
// banner, proxy, renderer and workspace values. Not shared: made where a
// setting is needed and dropped after use. Bound at construction to the
// favourites set that is current at that moment.
class Settings
{
public:
    // An empty name binds the object to the set that is current now.
    explicit Settings(const QString& set_name = QString());
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // --- Key tree -------------------------------------------------------
    static constexpr const char* kGlobalFavorites = "global_favorites";
    static constexpr const char* kGroupNamesKey = "global_favorites/global_favorites_groupnames";
    static constexpr const char* kCurrentGroupNameKey = "global_favorites/global_favorites_current_groupname";
    static constexpr const char* kFavorisPrefix = "favoris";
    static constexpr const char* kFavorisGroupPrefix = "favoris_group";
    static constexpr const char* kDefaultSetDisplayName = "Défaut";
    // Values of one favourite, below favorisS/K/.
    static constexpr const char* kFavId = "0";
    static constexpr const char* kFavLogin = "1";
    static constexpr const char* kFavLabel = "2";
    static constexpr const char* kFavAddress = "3";
    static constexpr const char* kFavUrl = "4";
    static constexpr const char* kFavPassword = "5";
    static constexpr const char* kFavGroup = "serv_group";
    static constexpr const char* kFavGroupPosition = "serv_group_position";
    static constexpr const char* kFavAutoConnect = "serv_auto_connect";
    static constexpr const char* kFavPort = "serv_port";
    static constexpr const char* kFavIsHttps = "serv_ishttps";
    static constexpr const char* kFavSslExpiration = "serv_ssl_expiration_date";
    static constexpr const char* kFavMigrateFrom = "serv_migrate_from";
    // Values of one group, below favoris_groupS/G/.
    static constexpr const char* kGroupName = "group_name";
    static constexpr const char* kGroupColor = "group_color";
    static constexpr const char* kGroupCollapsed = "group_collapsed";
    // Top groups of the server scopes.
    static constexpr const char* kBandeau = "bandeau";
    static constexpr const char* kWorkspace = "workspace";

    // "favoris" + set and "favoris_group" + set, nothing between.
    static QString favoris_group_for(const QString& set_name);
    static QString favoris_groups_group_for(const QString& set_name);
    // The set this object works on and its two groups.
    QString get_set_name() const { return m_set_name; }
    QString favoris_group() const { return favoris_group_for(m_set_name); }
    QString favoris_groups_group() const { return favoris_groups_group_for(m_set_name); }

    // --- Favourites sets ------------------------------------------------
    QString get_current_groupname() const;
    void set_current_groupname(const QString& name);
    QStringList get_groupnames() const;
    void set_groupnames(const QStringList& names);
    // A name whose keys would be the store's own: "Default" and "Défaut"
    // (names of the default set) and any name beginning with "_group"
    // ("favoris" + it is the groups of another set; any case, as in the
    // registry).
    static bool is_reserved_set_name(const QString& name);
    // The form set names are compared and kept in (Unicode NFC): a name
    // typed with combining accents is the same name as the composed one.
    static QString set_name_form(const QString& name);
    // Set names stored with combining accents are composed first (see
    // compose_stored_set_names). Sets of the store with such names (an
    // earlier version took any name) get the name an import gives them, their favourites and groups moved
    // with them, leaving another set's records that share their keys; the
    // list and the current set follow. The renames made.
    static QHash<QString, QString> rename_reserved_sets();
    // Names of an earlier version stored with combining accents, composed:
    // their favourites and groups move to the composed name (merged into a
    // set of that name, groups met by name), the list and the current set
    // follow. True when something changed.
    static bool compose_stored_set_names(QSettings& store);
    // Each name composed, in their order.
    static QStringList composed_names(const QStringList& names);

    // --- Server scopes --------------------------------------------------
    QString find_server_scoped_key(const QString& host, const QString& login);
    bool migrate_server_scoped(const QString& fromScope, const QString& toScope);

    // --- Favourites of the set -----------------------------------------
    // Keys in the store's order; repairs missing identifiers first.
    QStringList get_favoris_list();
    FavorisEntry get_favoris(const QString& key);
    // Adds a favourite at the end of the unnamed group.
    void set_favoris(const QString& label, const QString& address, const QString& login,
                     const QString& connectionUrl, const QString& password);
    QStringList get_favoris_labels(const QString& excludedKey);
    bool set_favoris_label(const QString& key, const QString& label);
    // The new key, or empty when refused (nothing written then).
    QString set_favoris_endpoint(const QString& key, const QString& host, const QString& port);
    // Toggles this one and turns it off on every other favourite of the set.
    void set_favoris_auto_connect(const QString& key);
    void set_favoris_ssl_expiration_date(const QString& key, const QString& identity);
    QString get_favoris_migrate_from(const QString& key);
    void set_favoris_migrate_from(const QString& key, const QString& scope);
    void clear_favoris_migrate_from(const QString& key);
    // The same removal under the name the browser shell uses: only the
    // favourite's "serv_migrate_from" value goes, and the store is written.
    void remove_favoris_key(const QString& key) { clear_favoris_migrate_from(key); }
    bool remove_favoris(const QString& key);
    bool remove_favoris_with_id(const QString& id);
    void move_favoris_to_set(const QString& key, const QString& targetSet);

    int read_favoris_id(const QString& key);
    int get_last_favoris_id();
    void renumber_favoris_ids();
    bool has_duplicate_favoris_id(const QString& id);

    // --- Favourite groups and positions ---------------------------------
    void add_favoris_group(const QString& name);
    int get_last_favoris_group();
    QString get_favoris_group_key(const QString& name);
    QStringList get_favoris_group_names();
    QString get_group_color(const QString& identifier);
    void set_group_color(const QString& identifier, const QString& colour);
    bool get_group_collapsed(const QString& identifier);
    void set_group_collapsed(const QString& identifier, bool collapsed);
    void remove_favoris_group(const QString& name);
    QString get_favoris_group(const QString& key);
    int get_favoris_count_in_group(const QString& group);
    QStringList get_favoris_list_for_group(const QString& group);
    // Every favourite and group of the set at once, after the repairs that
    // listing the unnamed group and every group makes (identifiers, then
    // positions; the same ones get_favoris_list_for_group makes): what
    // listing each group in turn gives, in one pass over the store. The
    // entries carry no password.
    FavorisListing read_favoris_groups();
    // The same with the favourites of favourites (read while the favourites
    // generation held) and the group records read again: after a change of
    // group records alone.
    FavorisListing read_favoris_groups(const FavorisListing& favourites);
    // At start, before the first window: the current set's listing read on
    // the store thread while the program goes on starting.
    static void read_listing_ahead();
    // The listing read ahead, for set and with the favourites the store
    // still holds: Ready, with listing and the generation it was read at (0
    // when its group records are to be read again; taken once); Reading
    // while it is read (StoreThread::listing_ahead_read follows); None
    // otherwise.
    enum class Ahead { None, Reading, Ready };
    static Ahead take_listing_ahead(const QString& set, FavorisListing* listing, quint64* generation);
    // The same from any handle (a thread's own, a file), repairs written
    // there (their number in written; only counted when dry).
    static FavorisListing read_listing(QSettings& store, const QString& set, int* written = nullptr,
                                       bool dry = false);
    int get_max_group_position(const QString& group);
    void patch_group_positions(const QString& group);
    static void patch_group_positions_in(QSettings& store, const QString& set, const QString& group);
    bool has_duplicate_group_position(const QString& group);
    void add_favoris_to_group(const QString& key, const QString& group, int position);
    void place_favoris_in_group(const QString& group, const QString& key, int position);

    // --- Favourites export and import (".zefav") ------------------------
    // Set key of a display name: "Défaut" gives "", "Tous les groupes" "all".
    static QString favoris_group_key(const QString& name);
    // One set (key), all sets ("all") or one group of a set (groupName).
    static void export_settings(const QString& setKey, const QString& prefix, const QString& groupName = QString());
    // Told how many keys of the file were copied, of how many.
    using ImportProgress = std::function<void(qsizetype done, qsizetype total)>;
    // The longest value a favourites file may hold (a label, an address, a
    // connection URL, scrambled, or one set name; each item of a list): a
    // file with a longer one is refused whole.
    static constexpr qsizetype kMaxImportedValueLength = 4096;
    // The most items a list of a favourites file may hold (the list of sets).
    static constexpr qsizetype kMaxImportedListItems = 1000;
    // Merges the favourites, their groups and the global favourites of a
    // chosen file into the store; every other key of the file is ignored. A
    // file whose list of sets is no list of names, or whose values pass the
    // bound, is refused with a message and the store left as it was. After
    // the import the current set is one of the listed sets.
    // Asks for the file, then imports it on the store thread and waits (for
    // callers without a window; the connection page does not wait).
    static void import_settings(const QString& setKey, const QString& prefix,
                                const ImportProgress& progress = ImportProgress());
    // The open-file question of an import; empty when cancelled.
    static QString ask_import_file();
    struct ImportOutcome {
        bool imported = false;
        QString refusal;  // why nothing was imported, in French
        int ignored = 0;  // keys of the file left out
        QString set;      // the current set afterwards
        FavorisListing listing;  // of that set, as the store holds it at generation
        quint64 generation = 0;  // 0: the store changed meanwhile, the listing is not its
    };
    // The import of a chosen file, on the store thread with its handle: the
    // file read and checked there, merged into a copy of the store's file,
    // which then takes the store's place in one step, so that every reader
    // meets the store as it was or as the import left it. progress is
    // called on that thread.
    static ImportOutcome import_file(QSettings& store, const QString& path,
                                     const ImportProgress& progress = ImportProgress());
    // Copies the keys an export writes from src to dst; the number left out.
    static int copy_settings(QSettings& dst, QSettings& src, bool skipGlobalFavorites = false,
                             const ImportProgress& progress = ImportProgress());
    // In French, why a favourites file cannot be imported; empty when it can.
    static QString import_refusal(QSettings& file);
    static void copy_settings_group(const QString& setKey, QSettings& dst, QSettings& src, const QString& srcGroup,
                                    const QString& dstGroup);
    static void copy_settings_filtered(const QString& setKey, QSettings& dst, QSettings& src,
                                       const QString& srcGroup, const QString& dstGroup, const QString& groupName);
    // The proposed export path: folder, "favoris_export_", key, time, group.
    static QString export_file_proposal(const QString& setKey, const QString& groupName, const QDateTime& now);

    // --- Window ---------------------------------------------------------
    QRect get_window_geometry() const;
    bool get_window_maximized() const;
    void set_window_geometry(int x, int y, int width, int height, bool maximized);

    // --- Banner (per server scope) --------------------------------------
    int get_bandeau_ActiveCams(const QString& scope) const;
    int get_bandeau_orientation(const QString& scope) const;
    int get_bandeau_qualite(const QString& scope) const;
    int get_bandeau_top(const QString& scope) const;
    int get_bandeau_overlay(const QString& scope) const;
    int get_bandeau_motion(const QString& scope) const;
    int get_bandeau_timestamp(const QString& scope) const;
    int get_bandeau_aspect(const QString& scope) const;
    int get_bandeau_autolaunch(const QString& scope) const;
    int get_bandeau_grid_rows(const QString& scope) const;
    int get_bandeau_grid_cols(const QString& scope) const;

    int get_bandeau_camera(const QString& scope, int n) const;
    int get_bandeau_camera_index(const QString& scope, int n) const;
    int get_bandeau_cell_row(const QString& scope, int n) const;
    int get_bandeau_cell_col(const QString& scope, int n) const;
    int get_bandeau_cell_row_span(const QString& scope, int n) const;
    int get_bandeau_cell_col_span(const QString& scope, int n) const;
    int get_bandeau_camera_quality(const QString& scope, int n) const;
    int get_bandeau_cell_timestamp(const QString& scope, int n) const;
    int get_bandeau_cell_aspect(const QString& scope, int n) const;
    int get_bandeau_cell_motion(const QString& scope, int n) const;
    int get_bandeau_cell_overlay(const QString& scope, int n) const;

    // x, y, width, height; width or height -1 means no stored size.
    QRect get_bandeau_geometry(const QString& scope) const;

    void set_bandeau_options(const QString& scope, int nb_active_cam, int orientation, int qualite, int top,
                             int overlay, int motion);
    void set_bandeau_timestamp(const QString& scope, int value);
    void set_bandeau_aspect(const QString& scope, int value);
    void set_bandeau_autolaunch(const QString& scope, int value);
    void set_bandeau_grid(const QString& scope, int rows, int cols);
    void set_bandeau_camera(const QString& scope, int n, const QString& name, const QString& camera_id,
                            int camera_index);
    void set_bandeau_cell(const QString& scope, int n, int row, int col, int row_span, int col_span, int quality,
                          int timestamp, int aspect, int motion, int overlay);
    void set_bandeau_geometry(const QString& scope, int x, int y, int width, int height);

    // --- Proxy, renderer, workspace -------------------------------------
    bool get_use_system_proxy() const;
    void set_use_system_proxy(bool use);
    QString get_hardware_decoder() const;
    void set_hardware_decoder(const QString& choice);
    int get_workspace_autoload(const QString& scope) const;
    void set_workspace_autoload(const QString& scope, int value);

    // --- Render hint file (no store needed) -----------------------------
    static QString render_hint_path();
    static void write_render_hint(const QString& choice);
    static QString read_render_hint();

    // The open handle, for the favourite and group operations. On the GUI
    // thread it is the one handle the thread shares, whose changes the store
    // thread writes; elsewhere this object's own.
    QSettings& store() const { return *m_store; }
    // The store is written (on the GUI thread a large store by the store
    // thread, after the current event); changes made through store() count
    // here.
    void sync();
    // Moves on at every change of the store (StoreThread::generation),
    // changes of its file made elsewhere included.
    static quint64 store_generation();
    // Everything changed so far is in the file when this returns (the end
    // of the program, tests); waits for the store thread.
    static void write_store_now();

private:
    // Every change of the store through this object (at path, or anywhere
    // when null): counted, and written to the file when this object goes or
    // syncs (write_file).
    void note_written(const QString& path = QString());
    void write_file();
    void put(const QString& path, const QVariant& value);
    void drop(const QString& path);
    auto putter()
    {
        return [this](const QString& path, const QVariant& value) { put(path, value); };
    }

    QStringList favoris_keys() const;
    bool has_favoris(const QString& key) const;
    QString fav_path(const QString& key, const char* value) const;
    QString group_path(const QString& identifier, const char* value) const;
    bool has_group(const QString& identifier) const;
    QStringList group_members(const QString& group) const;
    QStringList sorted_group(const QString& group, const QString& excludedKey) const;
    int count_missing_ids(const QStringList& keys);

    int read_int(const QString& path, int fallback) const;
    // Values of the banner's and its tiles' key tables (Settings.cpp), with their defaults.
    int banner_int(const QString& scope, int which) const;
    int tile_int(const QString& scope, int n, int which) const;
    static QString banner_path(const QString& scope);
    static QString tile_path(const QString& scope, int n);

    QSettings* m_store = nullptr;
    std::unique_ptr<QSettings> m_own;  // off the GUI thread
    bool m_written = false;            // changed since its last write_file
    QString m_set_name;
};
