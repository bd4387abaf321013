/*
 * Asks for a favourite's name, address, login and password in a modal dialog and stores the result
 * through a FavorisRegister. The typed login and password are packed into an account text, which
 * is encoded into a login link and appended to the server address. create_manual_favoris() handles
 * the dialog and the lifetime of the objects around it, while register_manual() does the checking
 * and storing and needs no window.
 */
#include "net/FavorisPopup.h"

#include "net/FavorisRegister.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>

namespace {

// The dialog owns the field, so deleting the dialog frees it. The object name lets the field be
// found among the dialog's children.
QLineEdit* add_field(QFormLayout* form, QDialog* dialog, const QString& label, const char* name)
{
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QLatin1String(name));
    form->addRow(label, edit);
    return edit;
}

} // namespace

QString FavorisPopup::make_nonce()
{
    static const char digits[] = "0123456789abcdef";
    QString nonce;
    nonce.reserve(32);
    // The low four bits of each draw pick one digit: a draw ending in 0x2B gives 0x2B & 0xF = 11,
    // hence 'b'.
    for (int i = 0; i < 32; ++i)
        nonce += QLatin1Char(digits[QRandomGenerator::global()->generate64() & 0xF]);
    return nonce;
}

// Base64 has no '|', so a password containing one cannot be mistaken for a field separator. The
// password becomes UTF-8 first, which keeps accented letters: "abc" gives "YWJj".
QString FavorisPopup::account_text(const QString& nonce, const QString& login, const QString& password)
{
    return QStringLiteral("nonce=") + nonce + QStringLiteral("|user_login=") + login
        + QStringLiteral("|user_password=") + QString::fromLatin1(password.toUtf8().toBase64());
}

QString FavorisPopup::login_link(const QString& account_text)
{
    return QStringLiteral("/index.php?zeaccount64=") + QString::fromLatin1(account_text.toUtf8().toBase64());
}

bool FavorisPopup::register_manual(QObject* receiver, const Reload& reload, const QString& name,
                                   const QString& url, const QString& login, const QString& password)
{
    const QString encoded = QString::fromLatin1(password.toUtf8().toBase64());
    // The encoded password is empty exactly when the typed one is, so this also rejects a missing
    // password.
    if (name.isEmpty() || url.isEmpty() || login.isEmpty() || encoded.isEmpty())
        return false;

    const QString link = login_link(account_text(make_nonce(), login, password));
    // A local object is enough because register_manual_favorite() stores and emits before it
    // returns. The connection must therefore be made first. Without a receiver or a callback the
    // favourite is still stored, just with no reload.
    FavorisRegister reg;  // done once the favourite is stored
    if (receiver && reload)
        QObject::connect(&reg, &FavorisRegister::reload_favoris, receiver, reload);
    reg.register_manual_favorite(name, login, url, link);
    return true;
}

void FavorisPopup::create_manual_favoris(QObject* receiver, QWidget* parent, const Reload& reload)
{
    QPointer<QObject> guarded_receiver(receiver);
    // On the heap: the parent may be closed while the dialog runs.
    QPointer<QDialog> dialog = new QDialog(parent);
    auto* form = new QFormLayout(dialog);
    form->addRow(new QLabel(QStringLiteral("Création d'un favoris manuel"), dialog));
    QLineEdit* name = add_field(form, dialog, QStringLiteral("Nom du favoris : "), "name");
    QLineEdit* url = add_field(form, dialog, QStringLiteral("url : "), "url");
    QLineEdit* login = add_field(form, dialog, QStringLiteral("login : "), "login");
    QLineEdit* password = add_field(form, dialog, QStringLiteral("password : "), "password");
    password->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    const int result = dialog->exec();
    // Null means the dialog was destroyed along with its parent while exec() ran. The fields are
    // gone too, so nothing is stored.
    if (!dialog)
        return;
    // The texts are copied before the dialog is deleted, because the line edits are its children
    // and die with it.
    const QString texts[] = {name->text(), url->text(), login->text(), password->text()};
    delete dialog;
    if (result != QDialog::Accepted)
        return;
    // The receiver may have gone while the dialog was open.
    register_manual(guarded_receiver.data(), reload, texts[0], texts[1], texts[2], texts[3]);
}
