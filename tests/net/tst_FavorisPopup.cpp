/*
 * Checks the dialog that saves a hand-typed favourite, the helpers that build its login link, and
 * the masking of that link in log lines. create_manual_favoris blocks in a modal loop, so a test
 * has to call when_dialog_shown first; its timer then fires inside that loop and fills, closes or
 * destroys the dialog. Afterwards the result is read back with stored(), the account text is taken
 * out of the link by account_of() and split by kAccount. The settings store is shared by the
 * tests, and init() empties it before each one.
 */
#include "app/FavorisEntry.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "net/FavorisPopup.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

// Stands for the connection page: counts its reloads.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int reloads = 0;
public slots:
    // Reached through the callback handed to create_manual_favoris; the tests connect no signal to
    // it.
    void reloadFavoris() { ++reloads; }
};

// Builds a new Settings on each call, so the entries come back through the program's own reader
// and not from an object the dialog used.
QList<FavorisEntry> stored()
{
    Settings settings;
    QList<FavorisEntry> out;
    for (const QString& key : settings.get_favoris_list())
        out.append(settings.get_favoris(key));
    return out;
}

// The account text carried by a connection address, or empty.
QString account_of(const QString& connection_url)
{
    // The question mark belongs to the search text, so the parameter is found only as the first
    // query item. The text is 13 characters long, hence at + 13 below.
    const qsizetype at = connection_url.indexOf(QLatin1String("?zeaccount64="));
    if (at < 0)
        return QString();
    const QString value = connection_url.mid(at + 13);
    // With this option a character outside base64 gives an empty result, which kAccount then
    // rejects. Without it Qt would skip the bad character and decode the rest.
    return QString::fromUtf8(QByteArray::fromBase64(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
}

// Runs act on the manual dialog once it is shown.
void when_dialog_shown(std::function<void(QDialog*)> act)
{
    // The timer has no parent and removes itself after the first dialog it meets. It must not
    // belong to the dialog, since act may destroy that dialog while the timer's slot is still
    // running.
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The dialog may not be up yet at this tick; the next one, 10 ms later, looks again.
        if (!dialog)
            return;
        // The timer is retired before act runs, because act may process events and a further tick
        // would run it twice. deleteLater, unlike delete, keeps this lambda and its copy of act
        // alive until they return.
        timer->deleteLater();
        timer->stop();
        act(dialog);
    });
    timer->start();
}

// Captures the nonce, the login and the encoded password. The login may hold any text on one line,
// even a '|', because the last group accepts base64 characters only and is anchored at the end.
const QRegularExpression kAccount(
    QStringLiteral("^nonce=([0-9a-f]{32})\\|user_login=(.*)\\|user_password=([A-Za-z0-9+/=]*)$"));

} // namespace

class tst_FavorisPopup : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void accountText_data();
    void accountText();
    void noncesDiffer();
    void dialogLayout();
    void dialog_data();
    void dialog();
    void sameDataTwiceGivesDifferentLinks();
    void parentClosedWhileOpen();
    void linkValuesMaskedInLogLines_data();
    void linkValuesMaskedInLogLines();
};

void tst_FavorisPopup::init()
{
    // Qt Test calls init() before each data row too, so the counts of stored favourites start from
    // zero every time.
    QSettings s(QStringLiteral("config"), QStringLiteral("ZeApp"));
    s.clear();
    s.sync();
}

void tst_FavorisPopup::accountText_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("admin") << "admin" << "secret" << "c2VjcmV0";
    // The password holds a '|', the separator of the account text. Encoding it first keeps that
    // character out of the text, while the login goes in as it is, outer spaces included.
    QTest::newRow("login kept untrimmed, password as UTF-8") << " chef de poste " << "mot dé passe|x"
                                                            << "bW90IGTDqSBwYXNzZXx4";
}

void tst_FavorisPopup::accountText()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, encoded);
    // A fixed nonce makes the whole text predictable; the random one is tested in noncesDiffer.
    const QString nonce = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString text = FavorisPopup::account_text(nonce, login, password);
    QCOMPARE(text, "nonce=" + nonce + "|user_login=" + login + "|user_password=" + encoded);
    // The link encodes the whole text once more, so the password ends up in base64 twice: "secret"
    // becomes c2VjcmV0, and that is encoded again with the rest.
    QCOMPARE(FavorisPopup::login_link(text),
             "/index.php?zeaccount64=" + QString::fromLatin1(text.toUtf8().toBase64()));
}

void tst_FavorisPopup::noncesDiffer()
{
    // A set drops duplicates, so a size of 20 after 20 inserts means no value came twice.
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString nonce = FavorisPopup::make_nonce();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(nonce).hasMatch(), qPrintable(nonce));
        seen.insert(nonce);
    }
    QCOMPARE(seen.size(), 20);
}

void tst_FavorisPopup::dialogLayout()
{
    QStringList labels;
    QLineEdit::EchoMode password_echo = QLineEdit::Normal;
    bool has_ok_cancel = false;
    QWidget parent;
    // Capturing by reference works because create_manual_favoris returns only after the dialog has
    // closed, while these locals still exist.
    when_dialog_shown([&](QDialog* dialog) {
        QVERIFY(dialog->parentWidget() == &parent);
        auto* form = qobject_cast<QFormLayout*>(dialog->layout());
        QVERIFY(form);
        for (int row = 0; row < form->rowCount(); ++row) {
            // A title that spans both columns has no item in the label column, so the spanning
            // item is tried next. Rows without a QLabel, such as the button row, add nothing to
            // the list.
            QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
            if (!item)
                item = form->itemAt(row, QFormLayout::SpanningRole);
            if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr)
                labels << label->text();
        }
        password_echo = dialog->findChild<QLineEdit*>(QStringLiteral("password"))->echoMode();
        auto* box = dialog->findChild<QDialogButtonBox*>();
        has_ok_cancel = box && box->button(QDialogButtonBox::Ok) && box->button(QDialogButtonBox::Cancel);
        // Closes the modal loop; without it the call below would not return.
        dialog->reject();
    });
    FavorisPopup::create_manual_favoris(nullptr, &parent, {});
    QCOMPARE(labels, (QStringList{"Création d'un favoris manuel", "Nom du favoris : ", "url : ", "login : ",
                                  "password : "}));
    QCOMPARE(password_echo, QLineEdit::Password);
    QVERIFY(has_ok_cancel);
}

void tst_FavorisPopup::dialog_data()
{
    QTest::addColumn<QStringList>("fields"); // name, url, login, password
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("connection_prefix"); // empty: nothing stored

    const QStringList full{"Dépôt nord", "192.168.0.10", "admin", "p@ss wörd"};
    QTest::newRow("stored with https in front") << full << true << "https://192.168.0.10/index.php?zeaccount64=";
    QTest::newRow("scheme as typed") << QStringList{"Dépôt", "http://127.0.0.1:8080", "admin", "x"} << true
                                     << "http://127.0.0.1:8080/index.php?zeaccount64=";
    QTest::newRow("cancelled") << full << false << "";
    // In this row and the three below one field is empty and Ok is pressed. The call must still
    // return, with nothing stored and no reload.
    QTest::newRow("empty password") << QStringList{"Dépôt", "192.168.0.10", "admin", ""} << true << "";
    QTest::newRow("empty name") << QStringList{"", "192.168.0.10", "admin", "x"} << true << "";
    QTest::newRow("empty address") << QStringList{"Dépôt", "", "admin", "x"} << true << "";
    QTest::newRow("empty login") << QStringList{"Dépôt", "192.168.0.10", "", "x"} << true << "";
}

void tst_FavorisPopup::dialog()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, accept);
    QFETCH(QString, connection_prefix);

    Receiver page;
    LogCapture log;
    when_dialog_shown([&](QDialog* dialog) {
        // These are the object names of the line edits, in the same order as the entries of
        // fields.
        const char* names[] = {"name", "url", "login", "password"};
        for (int i = 0; i < 4; ++i)
            dialog->findChild<QLineEdit*>(QLatin1String(names[i]))->insert(fields.at(i));
        auto* box = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    FavorisPopup::create_manual_favoris(&page, nullptr, [&page] { page.reloadFavoris(); });

    const QList<FavorisEntry> favourites = stored();
    // An empty prefix covers both the cancelled row and the incomplete ones: the store stays empty
    // and the callback is not run.
    if (connection_prefix.isEmpty()) {
        QVERIFY(favourites.isEmpty());
        QCOMPARE(page.reloads, 0);
        return;
    }
    QCOMPARE(page.reloads, 1);
    QCOMPARE(favourites.size(), 1);
    const FavorisEntry& f = favourites.first();
    QCOMPARE(f.label, fields.at(0));
    QCOMPARE(f.address, fields.at(1));
    QCOMPARE(f.login, fields.at(2));
    // The password field stays empty because the password travels inside the link, where it is
    // checked below.
    QCOMPARE(f.password, QString());
    QVERIFY2(f.connection_url.startsWith(connection_prefix), qPrintable(f.connection_url));
    const QRegularExpressionMatch m = kAccount.match(account_of(f.connection_url));
    QVERIFY2(m.hasMatch(), qPrintable(account_of(f.connection_url)));
    QCOMPARE(m.captured(2), fields.at(2));
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(m.captured(3).toLatin1())), fields.at(3));

    // The password and the link are in no log line and nowhere in the store as typed.
    const QString link_value = f.connection_url.mid(f.connection_url.indexOf(QLatin1String("zeaccount64=")) + 12);
    QVERIFY(!log.any_contains(fields.at(3)));
    QVERIFY(!log.any_contains(link_value));
    QSettings s(QStringLiteral("config"), QStringLiteral("ZeApp"));
    for (const QString& k : s.allKeys()) {
        QVERIFY2(!s.value(k).toString().contains(link_value), qPrintable(k));
        // The parameter name is searched for as well, so an address written in plain form is
        // caught even if its value were altered.
        QVERIFY2(!s.value(k).toString().contains(QLatin1String("zeaccount64")), qPrintable(k));
    }
}

void tst_FavorisPopup::sameDataTwiceGivesDifferentLinks()
{
    Receiver page;
    for (int i = 0; i < 2; ++i) {
        // Armed again on each pass, since one timer serves one dialog.
        when_dialog_shown([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Même"));
            dialog->findChild<QLineEdit*>(QStringLiteral("url"))->setText(QStringLiteral("site.example"));
            dialog->findChild<QLineEdit*>(QStringLiteral("login"))->setText(QStringLiteral("admin"));
            dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("secret"));
            dialog->accept();
        });
        FavorisPopup::create_manual_favoris(&page, nullptr, [&page] { page.reloadFavoris(); });
    }
    QCOMPARE(page.reloads, 2);
    const QList<FavorisEntry> favourites = stored();
    QCOMPARE(favourites.size(), 2);
    const QRegularExpressionMatch a = kAccount.match(account_of(favourites.at(0).connection_url));
    const QRegularExpressionMatch b = kAccount.match(account_of(favourites.at(1).connection_url));
    QVERIFY(a.hasMatch() && b.hasMatch());
    // The typed data is identical, so the nonce is what makes the two links differ.
    QVERIFY(a.captured(1) != b.captured(1));
    QVERIFY(favourites.at(0).connection_url != favourites.at(1).connection_url);
    // Distinct keys keep the second favourite from overwriting the first.
    QVERIFY(favourites.at(0).key != favourites.at(1).key);
}

void tst_FavorisPopup::parentClosedWhileOpen()
{
    auto* parent = new QWidget();
    Receiver page;
    // Qt deletes children with their parent, so the dialog vanishes inside its own modal loop. The
    // call has to notice this and return without touching the dialog, the store or the callback.
    when_dialog_shown([parent](QDialog*) { delete parent; });
    FavorisPopup::create_manual_favoris(&page, parent, [&page] { page.reloadFavoris(); });
    QCOMPARE(page.reloads, 0);
    QVERIFY(stored().isEmpty());
}

void tst_FavorisPopup::linkValuesMaskedInLogLines_data()
{
    QTest::addColumn<QString>("line");
    // Cutting 23 characters removes "/index.php?zeaccount64=" and leaves the bare value, which the
    // rows place in different surroundings.
    const QString value = FavorisPopup::login_link(
                              FavorisPopup::account_text(FavorisPopup::make_nonce(), QStringLiteral("admin"),
                                                         QStringLiteral("secret")))
                              .mid(23);
    QTest::newRow("address") << "[INFO] Main Window :: url :: https://10.0.0.1/index.php?zeaccount64=" + value;
    QTest::newRow("second query item") << "[INFO] x :: https://h/index.php?a=1&zeaccount64=" + value + "&b=2";
    QTest::newRow("bare") << "[INFO] x :: zeaccount64=" + value;
    // Here the closing quote is preceded by a backslash, so the value ends at a backslash instead
    // of a plain quote, a space or an ampersand.
    QTest::newRow("debug quoting") << "\"[INFO] x :: \\\"https://h/index.php?zeaccount64=" + value + "\\\"\"";
    QTest::newRow("json") << "{\"url\":\"https://h/index.php?zeaccount64=" + value + "\"}";
}

void tst_FavorisPopup::linkValuesMaskedInLogLines()
{
    QFETCH(QString, line);
    // Takes the first 24 characters of the value, which has 104 for this account, so a mask that
    // leaves the beginning readable fails.
    const QString value = line.mid(line.indexOf(QLatin1String("zeaccount64=")) + 12, 24);
    const QString masked = mask_secrets(line);
    QVERIFY2(!masked.contains(value), qPrintable(masked));
    // The asterisks show that the value was replaced and the line was not simply emptied.
    QVERIFY2(masked.contains(QLatin1String("***")), qPrintable(masked));
}

QTEST_MAIN(tst_FavorisPopup)
#include "tst_FavorisPopup.moc"
