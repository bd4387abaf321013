#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the connection page knows of the favourite it opens for editing.
struct FavorisEditInput {
    QString label;
    QString host;              // from the connection address, else the stored server address
    QString port;              // may be empty
    QString login;             // may be empty
    QString scheme;            // "https", "http" or empty
    bool has_user_key = false; // the connection address carries a "key" query item
    bool auto_connect = false;
    QString group;             // empty for none
    QStringList group_names;   // every group of the current set, in list order
    QStringList other_labels;  // names of the set's other favourites
};

// Modal editor of one favourite: name, address and port, group, automatic
// connection. It writes nothing; the caller reads what changed after an
// accepted exec() and stores it.
class FavorisEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FavorisEditDialog(const FavorisEditInput& input, QWidget* parent = nullptr);

    QString get_name() const;
    bool is_name_changed() const;
    QString get_host() const;
    QString get_port() const;
    bool is_endpoint_changed() const;
    bool is_auto_connect_changed() const;
    QString get_group() const;
    bool is_group_changed() const;

    // The subtitle before eliding: scheme://host[:port][ — login].
    static QString subtitle_text(const FavorisEditInput& input);

    QLineEdit* name_field() const { return m_name; }
    QLineEdit* host_field() const { return m_host; }
    QLineEdit* port_field() const { return m_port; }
    QComboBox* group_list() const { return m_group; }
    QCheckBox* auto_connect_box() const { return m_auto_connect; }
    QLabel* message_line() const { return m_message; }
    QPushButton* save_button() const { return m_save; }

public slots:
    void updateState();

private:
    void build(const FavorisEditInput& input);
    void apply_style();
    void mark_invalid(QLineEdit* field, bool invalid);

    QLineEdit* m_name = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_auto_connect = nullptr;
    QComboBox* m_group = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_save = nullptr;

    QString m_initial_name;
    QString m_initial_host;
    QString m_initial_port;
    bool m_initial_auto_connect = false;
    QString m_initial_group;
    QStringList m_folded_labels;
    bool m_touched = false;
};
