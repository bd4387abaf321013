#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

// The dialog that creates a favourite by hand from a name, an address, a
// login and a password. The password only travels inside the login link of
// the favourite's connection address, which the store keeps scrambled.
class FavorisPopup : public QObject
{
    Q_OBJECT
public:
    // What the page does once a favourite is stored (its reloadFavoris()).
    using Reload = std::function<void()>;

    // Runs the dialog modally over parent; on success stores the favourite in
    // the current set and calls reload, unless receiver has gone meanwhile.
    static void create_manual_favoris(QObject* receiver, QWidget* parent, const Reload& reload);

    // 32 lower-case hexadecimal digits, each from a fresh 64-bit draw.
    static QString make_nonce();
    // "nonce=" N "|user_login=" login "|user_password=" Base64(password).
    static QString account_text(const QString& nonce, const QString& login, const QString& password);
    // "/index.php?zeaccount64=" + Base64 of the account text.
    static QString login_link(const QString& account_text);
    // Steps after the dialog: false (nothing stored) when a field is empty.
    static bool register_manual(QObject* receiver, const Reload& reload, const QString& name, const QString& url,
                                const QString& login, const QString& password);
};
