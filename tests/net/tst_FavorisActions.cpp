#include "FavorisFixture.h"
#include "app/FavorisEntry.h"
#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"
#include "net/FavorisEditDialog.h"
#include "net/FavorisPopup.h"
#include "net/FavorisRegister.h"
#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

using namespace favoris_fixture;

namespace {

// The external-files key's built-in default.
constexpr quint64 kDefaultExternalKey = 0x5d17a3f06b9e2c48ULL;

FavorisTableView* view_of(MainConnectionWidget* page, const QString& group)
{
    for (FavorisTableView* v : page->sections())
        if (v->group_name() == group)
            return v;
    return nullptr;
}

// The favourite labels of a group, in their order.
QStringList labels_in(const QString& group)
{
    Settings s{QString()};
    QList<FavorisEntry> entries;
    for (const QString& key : s.get_favoris_list_for_group(group))
        entries << s.get_favoris(key);
    std::sort(entries.begin(), entries.end(),
              [](const FavorisEntry& a, const FavorisEntry& b) { return a.group_position < b.group_position; });
    QStringList out;
    for (const FavorisEntry& f : entries)
        out << f.label;
    return out;
}

// The labels a section's cards show, row by row.
QStringList shown_in(FavorisTableView* view)
{
    QStringList out;
    auto* model = view ? qobject_cast<FavorisModel*>(view->model()) : nullptr;
    if (!model)
        return out;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) {
            const QVariant label = model->data(model->index(r, c), Qt::DisplayRole);
            if (label.isValid())
                out << label.toString();
        }
    return out;
}

QStringList all_labels()
{
    Settings s{QString()};
    QStringList out;
    for (const QString& key : s.get_favoris_list())
        out << s.get_favoris(key).label;
    out.sort();
    return out;
}

// A section's title-bar button by its tooltip.
QPushButton* section_button(MainConnectionWidget* page, const QString& group, const QString& tooltip)
{
    for (QPushButton* b : page->central()->findChildren<QPushButton*>(group))
        if (b->toolTip() == tooltip)
            return b;
    return nullptr;
}

QAction* action_named(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Opens the option menu of the card showing label; the menu or null.
QMenu* open_menu(MainConnectionWidget* page, const QString& group, const QString& label)
{
    FavorisTableView* view = view_of(page, group);
    if (!view)
        return nullptr;
    auto* model = qobject_cast<FavorisModel*>(view->model());
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            if (model->data(index, Qt::DisplayRole).toString() != label)
                continue;
            page->customMenuRequested(view->visualRect(index).center(), model, view);
            return view->findChild<QMenu*>();
        }
    }
    return nullptr;
}

// Runs act on the next modal dialog of type T once it is shown.
template <typename T>
void when_shown(std::function<void(T*)> act)
{
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// The file question answered by a real modal chooser, parented to the
// window as the program's is, that the user leaves open for open_ms and
// then closes with Escape through the window system (as a key is typed: a
// window that another modal box blocks does not get it); its answer is
// then the scripted one. Notes every box that shows over it meanwhile.
class OpenChooser : public ScriptedPrompt
{
public:
    int open_ms = 0;
    QWidget* parent = nullptr;
    QStringList over;       // windows seen over the chooser
    bool answered = true;   // the chooser took the Escape typed after open_ms
    QStringList file(const PromptFileQuestion& q) override
    {
        QDialog chooser(parent);
        chooser.setWindowTitle(q.caption);
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &chooser, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != &chooser && w != parent && w->isVisible() && w->isModal())
                    over << QString::fromLatin1(w->metaObject()->className());
            // A box over it: it will not answer; the test knows enough.
            if (!over.isEmpty())
                chooser.reject();
        });
        watch.start();
        QTimer::singleShot(open_ms, &chooser, [&] {
            QTest::keyClick(chooser.windowHandle(), Qt::Key_Escape);
            // What the key did not close goes after a while, for the test to go on.
            QTimer::singleShot(2000, &chooser, [&] {
                if (chooser.isVisible()) {
                    answered = false;
                    chooser.reject();
                }
            });
        });
        chooser.exec();
        return ScriptedPrompt::file(q);
    }
};

QList<QProgressDialog*> progress_boxes()
{
    QList<QProgressDialog*> boxes;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QProgressDialog*>(w))
            boxes << box;
    return boxes;
}

} // namespace

// What the connection page does when the user acts on a favourite or a group.
class tst_FavorisActions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuEntries();
    void menuOnlyOnACard();
    void moveByMenu_data();
    void moveByMenu();
    void moveToAnotherSetByMenu();
    void autoConnectByMenu();
    void deletion_data();
    void deletion();
    void deletionOfAGoneKeyRemovesNothing();
    void enterInTheConfirmationKeepsTheFavourite();
    void wrongCodeInThePinDialog();
    void edit_data();
    void edit();
    void editIncompleteFavourite();
    void newGroup_data();
    void newGroup();
    void groupDeletionKeepsItsFavourites_data();
    void groupDeletionKeepsItsFavourites();
    void groupColour();
    void groupCollapse();
    void groupExport();
    void exportAllAndImport();
    void chooserLeftOpenGetsNoBoxOverIt();
    void largeImportKeepsTheWindowAnswering();
    void refusedImportIsToldAfterItsBox();
    void dragEnds();
    void manualLoginLinkNeverInTips();

private:
    void write_pin(const QString& pin);
    std::unique_ptr<Host> m_host;
    QString m_external;
};

void tst_FavorisActions::init()
{
    clear_store();
    m_external = test_tmp() + QStringLiteral("/site-") + QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/');
    QDir(m_external).removeRecursively();
    QDir().mkpath(m_external + QStringLiteral("external"));
    Http_singleton::instance()->set_external_path(m_external);
}

void tst_FavorisActions::cleanup()
{
    m_host.reset();
    Http_singleton::instance()->set_external_path(QString());
}

void tst_FavorisActions::write_pin(const QString& pin)
{
    QFile f(m_external + QStringLiteral("external/pin.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(StringScrambler(kDefaultExternalKey).encrypt_to_string(pin).toLatin1() + "\n");
}

void tst_FavorisActions::menuEntries()
{
    add(QStringLiteral("Site A"), QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("Nord"));
    add_group(QStringLiteral("Sud"));
    set_auto(key_of_label(QStringLiteral("Site A")));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QMenu* menu = open_menu(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Site A"));
    QVERIFY(menu);
    QCOMPARE(m_host->page->selected_favoris_key(), key_of_label(QStringLiteral("Site A")));

    QStringList entries;
    for (QAction* a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(entries, (QStringList{"Modifier", "Connexion automatique", "-", "Listes", "Groupes", "-", "Supprimer"}));
    QAction* automatic = action_named(menu, QStringLiteral("Connexion automatique"));
    QVERIFY(automatic->isCheckable() && automatic->isChecked());

    QMenu* lists = action_named(menu, QStringLiteral("Listes"))->menu();
    QStringList list_entries;
    for (QAction* a : lists->actions())
        list_entries << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
    QCOMPARE(list_entries, (QStringList{"Aucun", "Nord*", "Sud"}));
    QVERIFY(lists->actions().first()->actionGroup()->isExclusive());

    QMenu* sets = action_named(menu, QStringLiteral("Groupes"))->menu();
    QCOMPARE(sets->actions().size(), Settings(QString()).get_groupnames().size());
    QVERIFY(sets->actions().first()->isChecked());
    menu->close();
}

void tst_FavorisActions::menuOnlyOnACard()
{
    add(QStringLiteral("Seul"), QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("Nord"));
    QVERIFY(view);
    auto* model = qobject_cast<FavorisModel*>(view->model());
    QTRY_VERIFY(model->columnCount() > 1);
    // An empty cell, a point outside the view and no model: no menu.
    m_host->page->customMenuRequested(view->visualRect(model->index(0, 1)).center(), model, view);
    m_host->page->customMenuRequested(QPoint(-5, -5), model, view);
    m_host->page->customMenuRequested(view->visualRect(model->index(0, 0)).center(), nullptr, view);
    QVERIFY(!view->findChild<QMenu*>());
    QVERIFY(m_host->page->selected_favoris_key().isEmpty());
}

void tst_FavorisActions::moveByMenu_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("nord");
    QTest::addColumn<QStringList>("sud");
    QTest::addColumn<QStringList>("unnamed");

    QTest::newRow("to another group, at its end") << "Sud" << QStringList{"B"} << QStringList{"C", "A"}
                                                   << QStringList{"D"};
    QTest::newRow("its own group: to its end") << "Nord" << QStringList{"B", "A"} << QStringList{"C"}
                                               << QStringList{"D"};
    QTest::newRow("none: end of the unnamed group") << "Aucun" << QStringList{"B"} << QStringList{"C"}
                                                    << QStringList{"D", "A"};
}

void tst_FavorisActions::moveByMenu()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, nord);
    QFETCH(QStringList, sud);
    QFETCH(QStringList, unnamed);
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("Nord"));
    add(QStringLiteral("B"), QStringLiteral("https://127.0.0.1:9/b"), QStringLiteral("Nord"));
    add(QStringLiteral("C"), QStringLiteral("https://127.0.0.1:9/c"), QStringLiteral("Sud"));
    add(QStringLiteral("D"), QStringLiteral("https://127.0.0.1:9/d"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QMenu* menu = open_menu(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("A"));
    QVERIFY(menu);
    action_named(action_named(menu, QStringLiteral("Listes"))->menu(), choice)->trigger();
    QCOMPARE(labels_in(QStringLiteral("Nord")), nord);
    QCOMPARE(labels_in(QStringLiteral("Sud")), sud);
    QCOMPARE(labels_in(QString()), unnamed);
    // The page shows the move.
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QStringLiteral("Sud"))), sud);
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())), unnamed);
}

void tst_FavorisActions::moveToAnotherSetByMenu()
{
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"));
    add(QStringLiteral("B"), QStringLiteral("https://127.0.0.1:9/b"));
    Settings(QString()).set_groupnames(QStringList{QString::fromUtf8(Settings::kDefaultSetDisplayName),
                                                   QStringLiteral("Astreinte")});
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("A"));
    QVERIFY(menu);
    QMenu* sets = action_named(menu, QStringLiteral("Groupes"))->menu();
    QVERIFY(action_named(sets, QString::fromUtf8(Settings::kDefaultSetDisplayName))->isChecked());
    QVERIFY(!action_named(sets, QStringLiteral("Astreinte"))->isChecked());
    action_named(sets, QStringLiteral("Astreinte"))->trigger();

    QCOMPARE(all_labels(), QStringList{"B"});
    Settings other(QStringLiteral("Astreinte"));
    QStringList moved;
    for (const QString& key : other.get_favoris_list())
        moved << other.get_favoris(key).label;
    QCOMPARE(moved, QStringList{"A"});
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())), QStringList{"B"});
}

void tst_FavorisActions::autoConnectByMenu()
{
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"));
    add(QStringLiteral("B"), QStringLiteral("https://127.0.0.1:9/b"));
    set_auto(key_of_label(QStringLiteral("B")));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    LogCapture log;
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("A"));
    QVERIFY(menu);
    action_named(menu, QStringLiteral("Connexion automatique"))->trigger();
    Settings s{QString()};
    QCOMPARE(s.get_favoris(key_of_label(QStringLiteral("A"))).auto_connect, QStringLiteral("true"));
    QVERIFY(!s.get_favoris(key_of_label(QStringLiteral("B"))).auto_connect.contains(QLatin1String("true")));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Main connection page :: set favoris auto connect :: ")
                              + key_of_label(QStringLiteral("A"))));

    // Again: off, and none is left on.
    menu = open_menu(m_host->page.get(), QString(), QStringLiteral("A"));
    QVERIFY(menu);
    QVERIFY(action_named(menu, QStringLiteral("Connexion automatique"))->isChecked());
    action_named(menu, QStringLiteral("Connexion automatique"))->trigger();
    QVERIFY(!Settings(QString()).get_favoris(key_of_label(QStringLiteral("A"))).auto_connect.contains(QLatin1String("true")));
}

void tst_FavorisActions::deletion_data()
{
    QTest::addColumn<QString>("pin");      // empty: no pin.conf
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("answer");   // button text, "text:<code>" or "cancel"
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QStringList>("titles"); // of the questions asked, in order

    const QStringList confirm{"Supprimer le favori"};
    const QStringList protect{"Suppression protégée"};
    const QStringList wrong{"Suppression protégée", "Code incorrect"};
    QTest::newRow("confirmed") << "" << "Site A" << "Supprimer" << true << confirm;
    QTest::newRow("default button keeps it") << "" << "Site A" << "default" << false << confirm;
    QTest::newRow("closed keeps it") << "" << "Site A" << "cancel" << false << confirm;
    QTest::newRow("right code") << "2468" << "Site A" << "text:2468" << true << protect;
    QTest::newRow("wrong code") << "2468" << "Site A" << "text:1357" << false << wrong;
    QTest::newRow("empty code") << "2468" << "Site A" << "text:" << false << wrong;
    QTest::newRow("code in another case") << "abCD" << "Site A" << "text:ABcd" << false << wrong;
    QTest::newRow("code prompt cancelled") << "2468" << "Site A" << "cancel" << false << protect;
    QTest::newRow("no label, no pin") << "" << "   " << "Supprimer" << true << confirm;
    QTest::newRow("no label, pin") << "2468" << "" << "text:2468" << true << protect;
}

void tst_FavorisActions::deletion()
{
    QFETCH(QString, pin);
    QFETCH(QString, label);
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    QFETCH(QStringList, titles);
    if (!pin.isEmpty())
        write_pin(pin);
    {
        Settings s{QString()};
        s.set_favoris(label, QStringLiteral("127.0.0.1:9"), QStringLiteral("admin"),
                      QStringLiteral("https://127.0.0.1:9/x"), QString());
    }
    add(QStringLiteral("Autre"), QStringLiteral("https://127.0.0.1:9/y"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);

    ScriptedPrompt prompt;
    if (answer == QLatin1String("cancel"))
        prompt.cancel();
    else if (answer == QLatin1String("default"))
        prompt.answer_with([](const PromptQuestion& q) { return q.default_button; });
    else if (answer.startsWith(QLatin1String("text:")))
        prompt.answer_text(answer.mid(5));
    else
        prompt.answer(answer);
    prompt.set_default_answer(0);

    QMenu* menu = open_menu(m_host->page.get(), QString(), label);
    QVERIFY(menu);
    action_named(menu, QStringLiteral("Supprimer"))->trigger();

    QStringList asked;
    for (const PromptRecord& r : prompt.questions())
        asked << (r.kind == PromptRecord::Input ? r.input.title : r.message.title);
    QCOMPARE(asked, titles);
    QVERIFY(prompt.mismatches().isEmpty());

    const QString name = label.trimmed().isEmpty() ? QStringLiteral("ce favori")
                                                   : QStringLiteral("« ") + label.trimmed() + QStringLiteral(" »");
    const PromptRecord first = prompt.questions().first();
    if (pin.isEmpty()) {
        QCOMPARE(first.message.text, QStringLiteral("Supprimer %1 ?").arg(name));
        QCOMPARE(first.message.informative_text, QStringLiteral("Cette action est définitive."));
        QCOMPARE(first.message.buttons, (QStringList{"Annuler", "Supprimer"}));
        QCOMPARE(first.message.default_button, 0);
        QCOMPARE(first.message.button_names.value(1), QStringLiteral("danger"));
        QCOMPARE(first.message.roles.value(1), QMessageBox::DestructiveRole);
        QVERIFY(!first.message.style_sheet.isEmpty());
    } else {
        QCOMPARE(first.input.label, QStringLiteral("Saisissez le code de sécurité pour supprimer %1.").arg(name));
        QCOMPARE(first.input.echo, QLineEdit::Password);
        QCOMPARE(first.input.ok_text, QStringLiteral("Supprimer"));
        QCOMPARE(first.input.cancel_text, QStringLiteral("Annuler"));
    }
    if (titles.size() > 1) {
        const PromptRecord second = prompt.questions().at(1);
        QCOMPARE(second.message.text, QStringLiteral("Le code de sécurité est incorrect."));
        QCOMPARE(second.message.informative_text, QStringLiteral("Contactez votre administrateur."));
        QCOMPARE(second.message.buttons, QStringList{"Fermer"});
    }

    QStringList remaining{QStringLiteral("Autre")};
    if (!deleted) {
        remaining << label;
        remaining.sort();
    }
    QCOMPARE(all_labels(), remaining);
    // The page shows what the store holds.
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())).size(), remaining.size());
}

void tst_FavorisActions::deletionOfAGoneKeyRemovesNothing()
{
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"));
    add(QStringLiteral("B"), QStringLiteral("https://127.0.0.1:9/b"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("A"));
    QVERIFY(menu);
    const QString id = m_host->page->selected_favoris_id();
    // Meanwhile A goes and B takes its number.
    {
        Settings s{QString()};
        QVERIFY(s.remove_favoris(key_of_label(QStringLiteral("A"))));
        s.renumber_favoris_ids();
        QCOMPARE(QString::number(s.read_favoris_id(key_of_label(QStringLiteral("B")))), id);
    }
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Supprimer"));
    LogCapture log;
    action_named(menu, QStringLiteral("Supprimer"))->trigger();
    QCOMPARE(all_labels(), QStringList{"B"});
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.questions().at(1).message.title, QStringLiteral("Favori introuvable"));
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Main connection page :: reloadFavoris")));
    QVERIFY(m_host->page->selected_favoris_key().isEmpty());
}

void tst_FavorisActions::enterInTheConfirmationKeepsTheFavourite()
{
    add(QStringLiteral("Site A"), QStringLiteral("https://127.0.0.1:9/a"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    // The real box: Return takes its default button.
    QString default_text, danger_text, text;
    bool styled = false;
    QWidget* parent = nullptr;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (auto* danger = box->findChild<QPushButton*>(QStringLiteral("danger")))
            danger_text = danger->text();
        text = box->text();
        styled = box->styleSheet().contains(QLatin1String("QPushButton#danger"));
        parent = box->parentWidget();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("Site A"));
    QVERIFY(menu);
    action_named(menu, QStringLiteral("Supprimer"))->trigger();
    QCOMPARE(default_text, QStringLiteral("Annuler"));
    QCOMPARE(danger_text, QStringLiteral("Supprimer"));
    QCOMPARE(text, QStringLiteral("Supprimer « Site A » ?"));
    QVERIFY(styled);
    QCOMPARE(parent, &m_host->window);
    QCOMPARE(all_labels(), QStringList{"Site A"});
}

void tst_FavorisActions::wrongCodeInThePinDialog()
{
    write_pin(QStringLiteral("2468"));
    add(QStringLiteral("Site A"), QStringLiteral("https://127.0.0.1:9/a"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QString ok_text, cancel_text, box_title;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    when_shown<QInputDialog>([&](QInputDialog* dialog) {
        ok_text = dialog->okButtonText();
        cancel_text = dialog->cancelButtonText();
        echo = dialog->textEchoMode();
        when_shown<QMessageBox>([&](QMessageBox* box) {
            box_title = box->windowTitle();
            box->buttons().first()->click();
        });
        dialog->setTextValue(QStringLiteral("1357"));
        dialog->accept();
    });
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("Site A"));
    QVERIFY(menu);
    action_named(menu, QStringLiteral("Supprimer"))->trigger();
    QCOMPARE(ok_text, QStringLiteral("Supprimer"));
    QCOMPARE(cancel_text, QStringLiteral("Annuler"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(box_title, QStringLiteral("Code incorrect"));
    QCOMPARE(all_labels(), QStringList{"Site A"});
}

void tst_FavorisActions::edit_data()
{
    QTest::addColumn<QString>("name");     // typed name, null: unchanged
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("group");    // entry text, null: unchanged
    QTest::addColumn<bool>("toggle_auto");
    QTest::addColumn<QString>("expected_label");
    QTest::addColumn<QString>("expected_url");
    QTest::addColumn<QString>("expected_group");
    QTest::addColumn<QStringList>("messages");

    const QString url = QStringLiteral("https://127.0.0.1:8443/index.php?key=K1");
    QTest::newRow("name") << "Poste central" << QString() << QString() << QString() << false << "Poste central" << url
                          << "Nord" << QStringList{};
    QTest::newRow("group") << QString() << QString() << QString() << "Sud" << false << "Site A" << url << "Sud"
                           << QStringList{};
    QTest::newRow("no group") << QString() << QString() << QString() << "Aucune" << false << "Site A" << url << ""
                              << QStringList{};
    QTest::newRow("endpoint and group") << QString() << "127.0.0.2" << "9443" << "Sud" << false << "Site A"
                                        << "https://127.0.0.2:9443/index.php?key=K1" << "Sud" << QStringList{};
    QTest::newRow("address refused by the store, group still changed")
        << QString() << "serveur invalide" << "443" << "Sud" << false << "Site A" << url << "Sud"
        << QStringList{"Adresse non enregistrée"};
    QTest::newRow("auto connect") << QString() << QString() << QString() << QString() << true << "Site A" << url
                                  << "Nord" << QStringList{};
}

void tst_FavorisActions::edit()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, group);
    QFETCH(bool, toggle_auto);
    QFETCH(QString, expected_label);
    QFETCH(QString, expected_url);
    QFETCH(QString, expected_group);
    QFETCH(QStringList, messages);

    add(QStringLiteral("Site A"), QStringLiteral("https://127.0.0.1:8443/index.php?key=K1"), QStringLiteral("Nord"));
    add(QStringLiteral("Occupant"), QStringLiteral("https://127.0.0.3:443/index.php?key=K2"));
    add_group(QStringLiteral("Sud"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    ScriptedPrompt prompt;

    FavorisEditInput seen;
    bool had_dialog = false;
    when_shown<FavorisEditDialog>([&](FavorisEditDialog* d) {
        had_dialog = true;
        seen.host = d->host_field()->text();
        seen.port = d->port_field()->text();
        seen.group = d->get_group();
        if (!name.isNull())
            d->name_field()->setText(name);
        if (!host.isNull())
            d->host_field()->setText(host);
        if (!port.isNull())
            d->port_field()->setText(port);
        if (!group.isNull())
            d->group_list()->setCurrentIndex(d->group_list()->findText(group));
        if (toggle_auto)
            d->auto_connect_box()->toggle();
        d->updateState();
        QVERIFY(d->save_button()->isEnabled());
        d->save_button()->click();
    });
    QMenu* menu = open_menu(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Site A"));
    QVERIFY(menu);
    action_named(menu, QStringLiteral("Modifier"))->trigger();
    QVERIFY(had_dialog);
    QCOMPARE(seen.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(seen.port, QStringLiteral("8443"));
    QCOMPARE(seen.group, QStringLiteral("Nord"));

    QStringList titles;
    for (const PromptRecord& r : prompt.questions())
        titles << r.message.title;
    QCOMPARE(titles, messages);

    Settings s{QString()};
    FavorisEntry edited;
    for (const QString& key : s.get_favoris_list()) {
        const FavorisEntry f = s.get_favoris(key);
        if (f.label == expected_label)
            edited = f;
    }
    QVERIFY(!edited.key.isEmpty());
    QCOMPARE(edited.connection_url, expected_url);
    QCOMPARE(s.get_favoris_group(edited.key), expected_group);
    QCOMPARE(edited.auto_connect == QLatin1String("true"), toggle_auto);
    QVERIFY(m_host->page->selected_favoris_key().isEmpty());
    if (!expected_group.isEmpty())
        QCOMPARE(s.get_favoris_list_for_group(expected_group).last(), edited.key);
}

void tst_FavorisActions::editIncompleteFavourite()
{
    const QString key = add(QStringLiteral("Site A"), QStringLiteral("https://127.0.0.1:9/a"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QMenu* menu = open_menu(m_host->page.get(), QString(), QStringLiteral("Site A"));
    QVERIFY(menu);
    {
        Settings s{QString()};
        s.store().remove(s.favoris_group() + QLatin1Char('/') + key + QStringLiteral("/4"));
    }
    ScriptedPrompt prompt;
    LogCapture log;
    action_named(menu, QStringLiteral("Modifier"))->trigger();
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Favori incomplet"));
    QCOMPARE(prompt.last().message.text,
             QStringLiteral("Ce favori ne contient pas d'adresse de connexion valide.\nIl ne peut pas être modifié ; "
                            "supprimez-le puis reconnectez-vous au serveur."));
    QVERIFY(log.contains_line(QStringLiteral("[ERROR] Main connection page :: favoris_modify :: favori illisible ou sans URL")));
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_FavorisActions::newGroup_data()
{
    QTest::addColumn<QString>("answer"); // null: cancelled
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("new") << "Bureau" << QStringList{"Nord", "Bureau"} << QStringList{"Nouvelle liste"};
    QTest::newRow("name in use") << "Nord" << QStringList{"Nord"} << QStringList{"Nouvelle liste", "Nom déjà utilisé"};
    QTest::newRow("other case is another name") << "nord" << QStringList{"Nord", "nord"}
                                                << QStringList{"Nouvelle liste"};
    QTest::newRow("empty") << "" << QStringList{"Nord"} << QStringList{"Nouvelle liste"};
    QTest::newRow("cancelled") << QString() << QStringList{"Nord"} << QStringList{"Nouvelle liste"};
}

void tst_FavorisActions::newGroup()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, messages);
    add_group(QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    ScriptedPrompt prompt;
    if (answer.isNull())
        prompt.cancel();
    else
        prompt.answer_text(answer);
    prompt.set_default_answer(0);
    m_host->page->create_new_group();

    QStringList titles;
    for (const PromptRecord& r : prompt.questions())
        titles << (r.kind == PromptRecord::Input ? r.input.title : r.message.title);
    QCOMPARE(titles, messages);
    QCOMPARE(prompt.questions().first().input.label, QStringLiteral("Nom de la liste"));
    Settings s{QString()};
    QCOMPARE(s.get_favoris_group_names(), groups);
    if (groups.size() > 1) {
        QCOMPARE(s.get_group_color(s.get_favoris_group_key(groups.last())), QStringLiteral("#00000000"));
        QTRY_VERIFY(view_of(m_host->page.get(), groups.last()));
    }
}

void tst_FavorisActions::groupDeletionKeepsItsFavourites_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("unnamed");
    QTest::newRow("yes") << "Oui" << QStringList{"Sud"} << QStringList{"U1", "U2", "N1", "N2", "N3"};
    QTest::newRow("no") << "Non" << QStringList{"Nord", "Sud"} << QStringList{"U1", "U2"};
}

void tst_FavorisActions::groupDeletionKeepsItsFavourites()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, unnamed);
    add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    add(QStringLiteral("N1"), QStringLiteral("https://127.0.0.1:9/n1"), QStringLiteral("Nord"));
    add(QStringLiteral("U2"), QStringLiteral("https://127.0.0.1:9/u2"));
    add(QStringLiteral("N2"), QStringLiteral("https://127.0.0.1:9/n2"), QStringLiteral("Nord"));
    add(QStringLiteral("S1"), QStringLiteral("https://127.0.0.1:9/s1"), QStringLiteral("Sud"));
    add(QStringLiteral("N3"), QStringLiteral("https://127.0.0.1:9/n3"), QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    ScriptedPrompt prompt;
    prompt.answer(answer);
    QPushButton* button = section_button(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Supprimer la liste"));
    QVERIFY(button);
    button->click();

    QCOMPARE(prompt.count(), 1);
    const PromptQuestion q = prompt.last().message;
    QCOMPARE(q.title, QStringLiteral("Confirmation"));
    QCOMPARE(q.text, QStringLiteral("Souhaitez-vous vraiment supprimer la liste \"Nord\" ?"));
    QCOMPARE(q.buttons.value(q.default_button), QStringLiteral("Non"));

    Settings s{QString()};
    QCOMPARE(s.get_favoris_group_names(), groups);
    QCOMPARE(labels_in(QString()), unnamed);
    QCOMPARE(labels_in(QStringLiteral("Sud")), QStringList{"S1"});
    QCOMPARE(all_labels().size(), 6);
    QTRY_COMPARE(view_of(m_host->page.get(), QStringLiteral("Nord")) != nullptr, groups.contains(QStringLiteral("Nord")));
}

void tst_FavorisActions::groupColour()
{
    add(QStringLiteral("N1"), QStringLiteral("https://127.0.0.1:9/n1"), QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QPushButton* button = section_button(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Coloriser la liste"));
    QVERIFY(button);
    button->click();
    auto* dialog = m_host->window.findChild<QColorDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("Nord"));
    QVERIFY(!dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    dialog->setCurrentColor(QColor(QStringLiteral("#FF8800")));
    dialog->accept();
    Settings s{QString()};
    QCOMPARE(s.get_group_color(s.get_favoris_group_key(QStringLiteral("Nord"))), QStringLiteral("#00ff8800"));
    QTRY_VERIFY(view_of(m_host->page.get(), QStringLiteral("Nord")));
    QWidget* box = view_of(m_host->page.get(), QStringLiteral("Nord"))->property("groupWidget").value<QPointer<QWidget>>();
    QVERIFY(box->styleSheet().contains(QLatin1String("#ff8800")));
}

void tst_FavorisActions::groupCollapse()
{
    add(QStringLiteral("N1"), QStringLiteral("https://127.0.0.1:9/n1"), QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    QPushButton* chevron = section_button(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Replier la liste"));
    QVERIFY(chevron);
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("Nord"));
    QVERIFY(view->isVisible());
    chevron->click();
    Settings s{QString()};
    const QString id = s.get_favoris_group_key(QStringLiteral("Nord"));
    QVERIFY(Settings(QString()).get_group_collapsed(id));
    QCOMPARE(chevron->toolTip(), QStringLiteral("Déplier la liste"));
    QVERIFY(view->isHidden());
    chevron->click();
    QVERIFY(!Settings(QString()).get_group_collapsed(id));
    QCOMPARE(chevron->toolTip(), QStringLiteral("Replier la liste"));
    QVERIFY(view->isVisible());
}

void tst_FavorisActions::groupExport()
{
    const QString n1 = add(QStringLiteral("N1"), QStringLiteral("https://127.0.0.1:9/n1"), QStringLiteral("Nord"));
    const QString s1 = add(QStringLiteral("S1"), QStringLiteral("https://127.0.0.1:9/s1"), QStringLiteral("Sud"));
    const QString u1 = add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    const QString path = test_tmp() + QStringLiteral("/nord.zefav");
    QFile::remove(path);
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    LogCapture log;
    section_button(m_host->page.get(), QStringLiteral("Nord"), QStringLiteral("Exporter la liste"))->click();
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Main connection page :: export group :: Nord")));
    QCOMPARE(prompt.count(), 1);
    QVERIFY(prompt.last().file.directory.contains(QLatin1String("_Nord.zefav")));

    QVERIFY(QFile::exists(path));
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("favoris"));
    QCOMPARE(file.childGroups(), QStringList{n1});
    file.endGroup();
    file.beginGroup(QStringLiteral("favoris_group"));
    const QStringList groups = file.childGroups();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(file.value(groups.first() + QStringLiteral("/group_name")).toString(), QStringLiteral("Nord"));
    Q_UNUSED(s1);
    Q_UNUSED(u1);
}

void tst_FavorisActions::exportAllAndImport()
{
    add(QStringLiteral("N1"), QStringLiteral("https://127.0.0.1:9/n1"), QStringLiteral("Nord"));
    add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    const QString path = test_tmp() + QStringLiteral("/tous.zefav");
    QFile::remove(path);
    {
        ScriptedPrompt prompt;
        prompt.answer_text(QStringLiteral("Tous les groupes")).answer_file(path);
        m_host->page->favoris_export();
        QCOMPARE(prompt.count(), 2);
        const PromptInputQuestion q = prompt.questions().first().input;
        QCOMPARE(q.kind, PromptInputQuestion::Item);
        QCOMPARE(q.title, QStringLiteral("Sélectionnez un groupe à exporter"));
        QCOMPARE(q.label, QStringLiteral("Groupes disponibles :"));
        QCOMPARE(q.items.value(0), QStringLiteral("Tous les groupes"));
        QVERIFY(q.list_view);
    }
    QVERIFY(QFile::exists(path));
    {
        QSettings file(path, QSettings::IniFormat);
        QVERIFY(file.childGroups().contains(QStringLiteral("favoris")));
        QVERIFY(file.childGroups().contains(QStringLiteral("favoris_group")));
        // Every set: no single set named in the file.
        QVERIFY(!file.contains(QStringLiteral("global_favorites/global_favorites_groupname")));
    }

    // Back into an empty store.
    clear_store();
    m_host->page->reloadFavoris();
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    QSignalSpy imported(m_host->page.get(), &MainConnectionWidget::import_finished);
    m_host->page->favoris_import();
    QVERIFY(imported.wait(20000));
    QCOMPARE(all_labels(), (QStringList{"N1", "U1"}));
    QCOMPARE(labels_in(QStringLiteral("Nord")), QStringList{"N1"});
    QTRY_VERIFY(view_of(m_host->page.get(), QStringLiteral("Nord")));
}

void tst_FavorisActions::chooserLeftOpenGetsNoBoxOverIt()
{
    add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    const QString path = test_tmp() + QStringLiteral("/nord.zefav");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupname"), QStringLiteral("Nord"));
        file.setValue(QStringLiteral("favorisNord/0-n-x/0"), 0);
        const StringScrambler scrambler(secret_key64(Secret::FavorisKey));
        file.setValue(QStringLiteral("favorisNord/0-n-x/2"), scrambler.encrypt_to_string(QStringLiteral("N1")));
        file.setValue(QStringLiteral("favorisNord/0-n-x/4"),
                      scrambler.encrypt_to_string(QStringLiteral("https://127.0.0.1:9/n1")));
    }
    OpenChooser chooser;
    chooser.parent = &m_host->window;
    chooser.open_ms = 10000;
    chooser.cancel();
    QSignalSpy imported(m_host->page.get(), &MainConnectionWidget::import_finished);
    m_host->page->favoris_import();
    // Ten seconds open, then cancelled: nothing over it, it took the key,
    // nothing imported and no box left.
    QCOMPARE(chooser.over, QStringList());
    QVERIFY(chooser.answered);
    QVERIFY(progress_boxes().isEmpty());
    QCOMPARE(imported.size(), 0);
    QCOMPARE(Settings{QString()}.get_groupnames(), QStringList{"Défaut"});

    // Then used: the import runs once the file is chosen, and its box goes.
    chooser.open_ms = 0;
    chooser.answer_file(path);
    m_host->page->favoris_import();
    QCOMPARE(chooser.over, QStringList());
    QVERIFY(imported.wait(20000));
    QCOMPARE(imported.first().first().toBool(), true);
    QCOMPARE(Settings{QString()}.get_current_groupname(), QStringLiteral("Nord"));
    QTRY_VERIFY(progress_boxes().isEmpty());
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())), QStringList{"N1"});
}

void tst_FavorisActions::largeImportKeepsTheWindowAnswering()
{
    // 100,000 group records through the page, between a favourite that
    // comes first in the file and a group record of another set that comes
    // last: the window's timer is never late by more than 100 ms, a store
    // read meanwhile finds the store as it was or whole, never one of the
    // two without the other, and the page shows the new lists at the end.
    add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    const QString path = test_tmp() + QStringLiteral("/records.zefav");
    const QString first = QStringLiteral("favoris/9-t-x/2");
    const QString last = QStringLiteral("favoris_groupZone/0/group_name");
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(first, StringScrambler(secret_key64(Secret::FavorisKey)).encrypt_to_string(QStringLiteral("T")));
        for (int g = 0; g < 100000; ++g)
            file.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), QStringLiteral("Liste %1").arg(g));
        file.setValue(last, QStringLiteral("Quai"));
    }
    QSet<int> seen;
    qint64 latest = 0;
    QElapsedTimer clock;
    qint64 last_tick = -1;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (last_tick >= 0)
            latest = std::max(latest, now - last_tick - tick.interval());
        last_tick = now;
        Settings s{QString()};
        seen.insert((s.store().contains(first) ? 1 : 0) + (s.store().contains(last) ? 2 : 0));
    });
    ScriptedPrompt prompt;
    prompt.answer_file(path);
    QSignalSpy imported(m_host->page.get(), &MainConnectionWidget::import_finished);
    clock.start();
    tick.start();
    m_host->page->favoris_import();
    // The progress shows once the import has taken its second, over the window.
    QElapsedTimer since;
    since.start();
    QVERIFY(QTest::qWaitFor([] { return !progress_boxes().isEmpty() && progress_boxes().first()->isVisible(); },
                            5000));
    QVERIFY2(since.elapsed() < 1300, qPrintable(QStringLiteral("shown after %1 ms").arg(since.elapsed())));
    QVERIFY(imported.wait(60000));
    QTRY_VERIFY(seen.contains(3));
    tick.stop();
    QCOMPARE(imported.first().first().toBool(), true);
    QVERIFY2(seen.contains(0), "no read before the end");
    QVERIFY2(!seen.contains(1) && !seen.contains(2), "a read saw part of the import");
    QVERIFY2(latest <= 100, qPrintable(QStringLiteral("the window's timer was %1 ms late").arg(latest)));
    QTRY_VERIFY(progress_boxes().isEmpty());
    QCOMPARE(m_host->page->section_groups().size(), 100001);
    // The next action goes as usual.
    ScriptedPrompt next;
    next.answer_text(QStringLiteral("Après"));
    m_host->page->create_new_group();
    QCOMPARE(m_host->page->section_groups().size(), 100002);
    QVERIFY(m_host->page->section_groups().contains(QStringLiteral("Après")));
}

void tst_FavorisActions::refusedImportIsToldAfterItsBox()
{
    add(QStringLiteral("U1"), QStringLiteral("https://127.0.0.1:9/u1"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    const QString big = test_tmp() + QStringLiteral("/big-list.zefav");
    {
        QSettings file(big, QSettings::IniFormat);
        QStringList names;
        for (int i = 0; i < 2500; ++i)
            names << QString::number(i) + QString(4090, QLatin1Char('n'));
        file.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), names);
    }
    ScriptedPrompt prompt;
    prompt.answer_file(big);
    bool box_meanwhile = true;
    prompt.answer_with([&](const PromptQuestion&) {
        box_meanwhile = false;
        for (QProgressDialog* box : progress_boxes())
            box_meanwhile = box_meanwhile || box->isVisible();
        return 0;
    });
    QSignalSpy imported(m_host->page.get(), &MainConnectionWidget::import_finished);
    m_host->page->favoris_import();
    QVERIFY(imported.wait(20000));
    QCOMPARE(imported.first().first().toBool(), false);
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(prompt.last().message.title, QStringLiteral("Importer des favoris"));
    QVERIFY2(prompt.last().message.text.startsWith(
                 QStringLiteral("La liste global_favorites/global_favorites_groupnames du fichier compte 2500 éléments")),
             qPrintable(prompt.last().message.text));
    QVERIFY(!box_meanwhile);
    QCOMPARE(Settings{QString()}.get_groupnames(), QStringList{"Défaut"});
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())), QStringList{"U1"});
}

void tst_FavorisActions::dragEnds()
{
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("Nord"));
    add(QStringLiteral("B"), QStringLiteral("https://127.0.0.1:9/b"), QStringLiteral("Nord"));
    add(QStringLiteral("U"), QStringLiteral("https://127.0.0.1:9/u"));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    LogCapture log;
    m_host->page->change_favoris_group(key_of_label(QStringLiteral("B")), QString(), 0);
    QVERIFY(log.contains_line(QStringLiteral("[INFO] Main connection page ::change favoris group to new 0")));
    QCOMPARE(labels_in(QString()), (QStringList{"B", "U"}));
    QCOMPARE(labels_in(QStringLiteral("Nord")), QStringList{"A"});
    QTRY_COMPARE(shown_in(view_of(m_host->page.get(), QString())), (QStringList{"B", "U"}));
}

void tst_FavorisActions::manualLoginLinkNeverInTips()
{
    const QString link = FavorisPopup::login_link(
        FavorisPopup::account_text(FavorisPopup::make_nonce(), QStringLiteral("admin"), QStringLiteral("secret")));
    FavorisRegister reg;
    QVERIFY(reg.register_manual_favorite(QStringLiteral("Manuel"), QStringLiteral("admin"),
                                         QStringLiteral("127.0.0.1:9"), link));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QString());
    QVERIFY(view);
    auto* model = qobject_cast<FavorisModel*>(view->model());
    QTRY_COMPARE(shown_in(view), QStringList{"Manuel"});
    const QModelIndex index = model->index(0, 0);
    QVERIFY(model->get_connection_url(index).endsWith(link));
    for (int role : {int(Qt::ToolTipRole), int(Qt::StatusTipRole), int(Qt::DisplayRole), int(Qt::BackgroundRole)})
        QVERIFY2(!model->data(index, role).toString().contains(QLatin1String("zeaccount64")), qPrintable(QString::number(role)));
    QCOMPARE(model->data(index, Qt::ToolTipRole).toString(), QStringLiteral("https://127.0.0.1:9"));
    QVERIFY(!view->toolTip().contains(QLatin1String("zeaccount64")));
}

QTEST_MAIN(tst_FavorisActions)
#include "tst_FavorisActions.moc"
