/*
 * Drives the favourite edit dialog through its widgets and checks what it shows, when saving is
 * enabled and what its getters return. Each case starts from base_input(), changes the fields that
 * matter and builds a fresh dialog; user edits are replayed with act() and retype(). Table-driven
 * tests get their rows from the method of the same name plus _data, where values must be streamed
 * in the order the columns were added. The colour test also swaps the external path held by
 * Http_singleton while its dialog is constructed, then puts it back.
 */
#include "app/Http_singleton.h"
#include "net/FavorisEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A complete input that opens without any message but the hint. Tests overwrite single fields and
// their expected texts repeat these values, so a change here affects many rows. The auto connect
// and user key flags keep their struct defaults.
FavorisEditInput base_input()
{
    FavorisEditInput in;
    in.label = QStringLiteral("Site A");
    in.host = QStringLiteral("10.0.0.5");
    in.port = QStringLiteral("8443");
    in.login = QStringLiteral("admin");
    in.scheme = QStringLiteral("https");
    in.group = QStringLiteral("Nord");
    // The order counts: groupList() expects Bureau at index 2, after the entry for no group and
    // Nord.
    in.group_names = QStringList{QStringLiteral("Nord"), QStringLiteral("Bureau")};
    // Site B is the name the duplicate rows collide with. If the label above were in this list,
    // the unchanged row would show the duplicate message instead of the hint.
    in.other_labels = QStringList{QStringLiteral("Site B"), QStringLiteral("Entrepôt")};
    return in;
}

// Replaces a field's text as the user would: select all, then type or erase.
void retype(QLineEdit* field, const QString& text)
{
    // Real key events are used because QLineEdit::setText() bypasses the validator, and the port
    // rows depend on refused keys. The selection is replaced only by an accepted key: 0 typed over
    // 8443 leaves 8443.
    field->setFocus();
    field->selectAll();
    // keyClicks() with an empty string sends no key and would leave the old text in place;
    // Backspace deletes the selection.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// One user step: "name=…", "host=…", "port=…", "port+…" (typed at the end),
// "group=…" (entry text), "auto" (toggle).
void act(FavorisEditDialog& d, const QString& step)
{
    // Cuts after the first = or + and keeps blanks, so "port+x" yields "x". For "auto" indexOf()
    // gives -1, the start becomes 0 and value is the whole step, which that branch does not use.
    const QString value = step.mid(step.indexOf(QRegularExpression(QStringLiteral("[=+]"))) + 1);
    if (step.startsWith(QLatin1String("name=")))
        retype(d.name_field(), value);
    else if (step.startsWith(QLatin1String("host=")))
        retype(d.host_field(), value);
    else if (step.startsWith(QLatin1String("port=")))
        retype(d.port_field(), value);
    else if (step.startsWith(QLatin1String("port+"))) {
        // Appends instead of replacing: end(false) clears any selection and puts the cursor last,
        // so a refused letter cannot disturb the existing digits.
        d.port_field()->setFocus();
        d.port_field()->end(false);
        QTest::keyClicks(d.port_field(), value);
    } else if (step.startsWith(QLatin1String("group=")))
        d.group_list()->setCurrentIndex(d.group_list()->findText(value));
    else if (step == QLatin1String("auto"))
        d.auto_connect_box()->toggle();
    else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
}

// Expected texts of the message line. The hint goes with the object name "hint", the other two
// with "error".
const QString kHint = QStringLiteral("Ce nom n'est utilisé que par Ostrel.");
const QString kEmpty = QStringLiteral("Saisissez un nom.");
const QString kDuplicate = QStringLiteral("Un autre favori porte déjà ce nom.");

} // namespace

// Qt Test runs the private slots in declaration order and calls a test once per row of its _data
// method. No dialog outlives its test.
class tst_FavorisEditDialog : public QObject
{
    Q_OBJECT
private slots:
    void states_data();
    void states();
    void results();
    void groupList();
    void loginShown_data();
    void loginShown();
    void subtitle_data();
    void subtitle();
    void returnAcceptsOnlyWhenSaveIsEnabled();
    void primaryColour_data();
    void primaryColour();
};

// The rows follow one rule: saving is possible when some value differs from the initial one and
// neither name nor host is invalid. A duplicate name changes the message but does not block
// saving.
void tst_FavorisEditDialog::states_data()
{
    QTest::addColumn<QString>("label");     // initial label
    QTest::addColumn<QString>("group");     // initial group
    // Replayed by act() in this order once the dialog is shown; an empty list checks the state at
    // opening.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("style");     // message line object name
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("name_invalid");
    QTest::addColumn<bool>("host_invalid");
    QTest::addColumn<QString>("port");      // port field text afterwards

    const QString l = QStringLiteral("Site A");
    const QString g = QStringLiteral("Nord");
    QTest::newRow("unchanged") << l << g << QStringList{} << kHint << "hint" << false << false << false << "8443";
    QTest::newRow("group changed") << l << g << QStringList{"group=Bureau"} << kHint << "hint" << true << false
                                   << false << "8443";
    // Returning to Nord disables saving again, because values are compared with the initial ones;
    // having been touched is not enough.
    QTest::newRow("group changed back") << l << g << QStringList{"group=Bureau", "group=Nord"} << kHint << "hint"
                                        << false << false << false << "8443";
    QTest::newRow("group to none") << l << g << QStringList{"group=Aucune"} << kHint << "hint" << true << false
                                   << false << "8443";
    QTest::newRow("auto connect toggled") << l << g << QStringList{"auto"} << kHint << "hint" << true << false
                                          << false << "8443";
    QTest::newRow("auto connect toggled back") << l << g << QStringList{"auto", "auto"} << kHint << "hint" << false
                                               << false << false << "8443";
    QTest::newRow("name changed") << l << g << QStringList{"name=Site C"} << kHint << "hint" << true << false
                                  << false << "8443";
    QTest::newRow("name typed back to the initial one") << l << g << QStringList{"name=Site C", "name=Site A"}
                                                        << kHint << "hint" << false << false << false << "8443";
    QTest::newRow("empty name is an error") << l << g << QStringList{"name="} << kEmpty << "error" << false << true
                                            << false << "8443";
    // Three blanks trim to nothing and count as an empty name.
    QTest::newRow("blank name is an error") << l << g << QStringList{"name=   "} << kEmpty << "error" << false
                                            << true << false << "8443";
    // The group change alone would enable saving; the invalid name keeps it off and its message
    // stays.
    QTest::newRow("empty name, then group changed") << l << g << QStringList{"name=", "group=Bureau"} << kEmpty
                                                    << "error" << false << true << false << "8443";
    // Trimmed and compared without case, "  site b " equals "Site B". The line takes the error
    // style, yet the field is not marked invalid.
    QTest::newRow("duplicate apart from case and blanks is a warning only")
        << l << g << QStringList{"name=  site b "} << kDuplicate << "error" << true << false << false << "8443";
    QTest::newRow("duplicate at opening, nothing changed")
        << "Site B" << g << QStringList{} << kDuplicate << "error" << false << false << false << "8443";
    // No step is needed: the name is read trimmed as "Site A", which already differs from the
    // initial " Site A " with its blanks.
    QTest::newRow("initial name with blanks counts as changed")
        << " Site A " << g << QStringList{} << kHint << "hint" << true << false << false << "8443";
    // An empty name is reported when the user empties the field, not when the favourite was opened
    // without one.
    QTest::newRow("empty initial name untouched is not reported")
        << "" << g << QStringList{} << kHint << "hint" << false << false << false << "8443";
    QTest::newRow("host cleared") << l << g << QStringList{"host="} << "Saisissez une adresse." << "error" << false
                                  << false << true << "8443";
    QTest::newRow("host cleared, then group changed")
        << l << g << QStringList{"host=", "group=Bureau"} << "Saisissez une adresse." << "error" << false << false
        << true << "8443";
    QTest::newRow("host changed") << l << g << QStringList{"host=srv.example"} << kHint << "hint" << true << false
                                  << false << "8443";
    QTest::newRow("port letters refused") << l << g << QStringList{"port=8a0b"} << kHint << "hint" << true << false
                                          << false << "80";
    QTest::newRow("port letters only leave it as it was") << l << g << QStringList{"port+x"} << kHint << "hint"
                                                          << false << false << false << "8443";
    // 7000 is in range, but the last 0 would make 70000 and is refused. The remaining 7000 differs
    // from 8443, so saving is enabled.
    QTest::newRow("port above 65535 refused") << l << g << QStringList{"port=70000"} << kHint << "hint" << true
                                              << false << false << "7000";
    // The 0 is refused while the old text is still selected, so 8443 survives and nothing has
    // changed.
    QTest::newRow("port zero refused") << l << g << QStringList{"port=0"} << kHint << "hint" << false << false
                                       << false << "8443";
    QTest::newRow("empty port allowed") << l << g << QStringList{"port="} << kHint << "hint" << true << false
                                        << false << "";
    // Ancienne is not in group_names, so the dialog falls back to no group. That fallback does not
    // count as a change.
    QTest::newRow("unknown group selects none") << l << "Ancienne" << QStringList{} << kHint << "hint" << false
                                                << false << false << "8443";
}

void tst_FavorisEditDialog::states()
{
    QFETCH(QString, label);
    QFETCH(QString, group);
    QFETCH(QStringList, steps);
    QFETCH(QString, message);
    QFETCH(QString, style);
    QFETCH(bool, save);
    QFETCH(bool, name_invalid);
    QFETCH(bool, host_invalid);
    QFETCH(QString, port);

    FavorisEditInput in = base_input();
    in.label = label;
    in.group = group;
    FavorisEditDialog d(in);
    d.show();
    // The steps set focus and type, so they wait until the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // QFAIL in act() returns from act() only: the row is marked as failed, but the remaining steps
    // still run.
    for (const QString& step : steps)
        act(d, step);

    QCOMPARE(d.message_line()->text(), message);
    QCOMPARE(d.message_line()->objectName(), style);
    QCOMPARE(d.save_button()->isEnabled(), save);
    // A property that was never set reads as an invalid QVariant, whose toBool() is false, so an
    // unflagged field passes here too.
    QCOMPARE(d.name_field()->property("invalid").toBool(), name_invalid);
    QCOMPARE(d.host_field()->property("invalid").toBool(), host_invalid);
    QCOMPARE(d.port_field()->text(), port);
}

void tst_FavorisEditDialog::results()
{
    FavorisEditInput in = base_input();
    // Starts checked so that unchecking it below is a change.
    in.auto_connect = true;
    FavorisEditDialog d(in);
    QCOMPARE(d.objectName(), QStringLiteral("FavorisEditDialog"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Modifier le favori"));
    QVERIFY(d.isModal());
    QVERIFY(!d.is_name_changed() && !d.is_endpoint_changed() && !d.is_auto_connect_changed() && !d.is_group_changed());
    QCOMPARE(d.get_group(), QStringLiteral("Nord"));

    retype(d.name_field(), QStringLiteral("  Poste central "));
    retype(d.host_field(), QStringLiteral(" srv.example "));
    d.auto_connect_box()->setChecked(false);
    // Index 0 shows Aucune but carries empty data, which is why get_group() below returns an empty
    // string and not the shown text.
    d.group_list()->setCurrentIndex(0);
    QCOMPARE(d.get_name(), QStringLiteral("Poste central"));
    QVERIFY(d.is_name_changed());
    QCOMPARE(d.get_host(), QStringLiteral("srv.example"));
    QCOMPARE(d.get_port(), QStringLiteral("8443"));
    // The host alone is enough to change the endpoint; the port is still 8443.
    QVERIFY(d.is_endpoint_changed());
    QVERIFY(d.is_auto_connect_changed());
    QCOMPARE(d.get_group(), QString());
    QVERIFY(d.is_group_changed());

    // A spy records only what is emitted after its construction, so it has to exist before the
    // click.
    QSignalSpy accepted(&d, &QDialog::accepted);
    QTest::mouseClick(d.save_button(), Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(d.result(), int(QDialog::Accepted));

    FavorisEditDialog other(base_input());
    // Looked up by object name; the check that follows ends the test before a null pointer could
    // be used.
    auto* cancel = other.findChild<QPushButton*>(QStringLiteral("secondary"));
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(other.result(), int(QDialog::Rejected));
}

void tst_FavorisEditDialog::groupList()
{
    FavorisEditInput in = base_input();
    in.group = QStringLiteral("bureau"); // exact case only
    FavorisEditDialog d(in);
    QComboBox* list = d.group_list();
    // The entry for no group comes first, then the two names in the order given.
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemText(0), QStringLiteral("Aucune"));
    QCOMPARE(list->itemData(0).toString(), QString());
    QCOMPARE(list->itemText(2), QStringLiteral("Bureau"));
    QCOMPARE(list->itemData(2).toString(), QStringLiteral("Bureau"));
    // "bureau" and "Bureau" differ in case, so no group is selected, and this fallback is not
    // reported as a change.
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!d.is_group_changed());
    list->setCurrentIndex(2);
    QVERIFY(d.is_group_changed());
}

void tst_FavorisEditDialog::loginShown_data()
{
    QTest::addColumn<bool>("user_key");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user key: label") << true << "jdupont" << "jdupont";
    QTest::newRow("user key, no login: dash") << true << "" << "—";
    QTest::newRow("no user key: read-only field") << false << "admin" << "admin";
}

void tst_FavorisEditDialog::loginShown()
{
    QFETCH(bool, user_key);
    QFETCH(QString, login);
    QFETCH(QString, shown);
    FavorisEditInput in = base_input();
    in.has_user_key = user_key;
    in.login = login;
    FavorisEditDialog d(in);
    // findChildren() searches the whole widget tree, so the counts below would also include the
    // line edit of an editable combo box.
    const QList<QLineEdit*> edits = d.findChildren<QLineEdit*>();
    if (user_key) {
        QCOMPARE(edits.size(), 3);
        auto* value = d.findChild<QLabel*>(QStringLiteral("infoValue"));
        QVERIFY(value);
        QCOMPARE(value->text(), shown);
    } else {
        QCOMPARE(edits.size(), 4);
        QLineEdit* field = nullptr;
        // The login field is found by elimination: it is the fourth line edit, the one that is not
        // name, host or port.
        for (QLineEdit* e : edits) {
            if (e != d.name_field() && e != d.host_field() && e != d.port_field())
                field = e;
        }
        QVERIFY(field);
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->text(), shown);
        QVERIFY(!d.findChild<QLabel*>(QStringLiteral("infoValue")));
    }
}

void tst_FavorisEditDialog::subtitle_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("text");
    QTest::newRow("full") << "https" << "8443" << "admin" << "https://10.0.0.5:8443 — admin";
    // Without a scheme the port is left out as well, although it is 8443 here.
    QTest::newRow("no scheme") << "" << "8443" << "admin" << "10.0.0.5 — admin";
    QTest::newRow("no login") << "https" << "8443" << "" << "https://10.0.0.5:8443";
    QTest::newRow("no port") << "http" << "" << "admin" << "http://10.0.0.5 — admin";
}

void tst_FavorisEditDialog::subtitle()
{
    QFETCH(QString, scheme);
    QFETCH(QString, port);
    QFETCH(QString, login);
    QFETCH(QString, text);
    FavorisEditInput in = base_input();
    in.scheme = scheme;
    in.port = port;
    in.login = login;
    // The static function is checked before the label, so a wrong text and a wrong display fail at
    // different places.
    QCOMPARE(FavorisEditDialog::subtitle_text(in), text);
    FavorisEditDialog d(in);
    auto* shown = d.findChild<QLabel*>(QStringLiteral("headerSubtitle"));
    QVERIFY(shown);
    QCOMPARE(shown->text(), text);
}

void tst_FavorisEditDialog::returnAcceptsOnlyWhenSaveIsEnabled()
{
    FavorisEditDialog d(base_input());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QSignalSpy accepted(&d, &QDialog::accepted);
    d.name_field()->setFocus();
    // Nothing has changed yet, so saving is disabled and Return must neither accept nor close the
    // dialog.
    QTest::keyClick(d.name_field(), Qt::Key_Return);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(d.isVisible());
    retype(d.name_field(), QStringLiteral("Site Z"));
    QTest::keyClick(d.name_field(), Qt::Key_Return);
    // At least one rather than exactly one, so a Return that triggers acceptance more than once
    // still passes.
    QVERIFY(accepted.count() >= 1);
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void tst_FavorisEditDialog::primaryColour_data()
{
    QTest::addColumn<QString>("configured"); // line-favorite of app.conf; empty: no file
    // Written in lower case as QColor::name() does; the text colour is matched in the sheet with
    // its exact case.
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::newRow("default white") << "" << "#ffffff" << "#1A1A1A";
    QTest::newRow("dark colour") << "#1565C0" << "#1565c0" << "#FFFFFF";
    // A file with an unusable value must give the same colours as no file.
    QTest::newRow("not a colour") << "violet-ish" << "#ffffff" << "#1A1A1A";
}

void tst_FavorisEditDialog::primaryColour()
{
    QFETCH(QString, configured);
    QFETCH(QString, background);
    QFETCH(QString, text);
    QTemporaryDir root;
    const QString previous = Http_singleton::instance()->get_external_path();
    // The file goes into external/ below the root, while the singleton receives the root itself.
    // Leaving this block destroys the QFile, which flushes and closes it before the dialog is
    // built.
    if (!configured.isEmpty()) {
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/external")));
        QFile conf(root.path() + QStringLiteral("/external/app.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nline-favorite=\"" + configured.toUtf8() + "\"\n");
    }
    Http_singleton::instance()->set_external_path(root.path() + QLatin1Char('/'));
    FavorisEditDialog d(base_input());
    // Restored before the first check on the dialog: a failing check returns at once and would
    // leave later tests with the path of a deleted directory.
    Http_singleton::instance()->set_external_path(previous);

    const QString sheet = d.styleSheet();
    const QColor colour(background);
    QVERIFY2(sheet.contains("QPushButton#primary { background:" + background + "; color:" + text + ";"),
             qPrintable(sheet.right(500)));
    // Hover and pressed shades derive from the base colour. darker(125) divides the HSV value by
    // 1.25, so white goes from 255 to 204 when pressed.
    QVERIFY(sheet.contains("QPushButton#primary:hover { background:" + colour.darker(112).name() + "; }"));
    QVERIFY(sheet.contains("QPushButton#primary:pressed { background:" + colour.darker(125).name() + "; }"));
    // Every role reference was replaced by its colour.
    QVERIFY2(!sheet.contains(QLatin1Char('@')), qPrintable(sheet));
    QVERIFY(sheet.startsWith(QStringLiteral("QDialog#FavorisEditDialog { background:#262626;")));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_FavorisEditDialog)
#include "tst_FavorisEditDialog.moc"
