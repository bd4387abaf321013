#include "FavorisFixture.h"
#include "app/Http_singleton.h"
#include "net/AcceptedCertificates.h"
#include "net/ComboCurrentCheckDelegate.h"
#include "net/ConnectionTest.h"
#include "net/DropableScrollArea.h"
#include "net/FavorisItemDelegate.h"
#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"
#include "net/NetworkAccessManager.h"
#include "net/ServeurConnectionWidget.h"
#include "support/FixtureServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "support/TestCerts.h"
#include "support/TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QSslConfiguration>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

using namespace favoris_fixture;

namespace {

const QString kCheckPath = QStringLiteral("/bin/zeservercheck.php");
const QString kApiPath = QStringLiteral("/cgi-bin/zeapictrl");
const QString kErrorStyle =
    QStringLiteral("border:0px; color:#E53935; border-image: transparent; background:transparent;");

QWidget* prop(QObject* o, const char* name)
{
    return o->property(name).value<QPointer<QWidget>>().data();
}

FavorisTableView* view_of(MainConnectionWidget* page, const QString& group)
{
    for (FavorisTableView* v : page->sections())
        if (v->group_name() == group)
            return v;
    return nullptr;
}

// What the page told its window.
struct Outcome {
    explicit Outcome(MainConnectionWidget* page)
        : three(page, qOverload<QString, QString, bool>(&MainConnectionWidget::connection))
        , five(page, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connection))
        , stop(page, &MainConnectionWidget::stopConnect)
    {
    }
    bool wait_end(int timeout_ms = 8000)
    {
        QElapsedTimer t;
        t.start();
        while (three.isEmpty() && five.isEmpty() && stop.isEmpty() && t.elapsed() < timeout_ms)
            QTest::qWait(20);
        QTest::qWait(30);  // nothing more follows at once
        return !(three.isEmpty() && five.isEmpty() && stop.isEmpty());
    }
    QString text() const
    {
        QStringList parts;
        for (const QList<QVariant>& a : three)
            parts << QStringLiteral("connection %1 %2 vpn=%3")
                         .arg(a.at(0).toString(), a.at(1).toString(), a.at(2).toBool() ? "1" : "0");
        for (const QList<QVariant>& a : five)
            parts << QStringLiteral("connection %1 %2 vpn=%3 %4 protection=%5")
                         .arg(a.at(0).toString(), a.at(1).toString(), a.at(2).toBool() ? "1" : "0",
                              a.at(3).toString(), a.at(4).toBool() ? "1" : "0");
        if (!stop.isEmpty())
            parts << QStringLiteral("stop");
        return parts.join(QLatin1String(" | "));
    }
    QSignalSpy three;
    QSignalSpy five;
    QSignalSpy stop;
};

FixtureReply reply_named(const QString& name)
{
    if (name == QLatin1String("ok"))
        return FixtureReply::json(R"({"state":"ok"})");
    if (name == QLatin1String("protection only"))
        return FixtureReply::json(R"({"state":"ok","zeappprotection":"1"})");
    if (name == QLatin1String("vpn"))
        return FixtureReply::json(R"({"connection_type":"portal","vpn_domain":"d.example","zeappprotection":"1"})");
    if (name == QLatin1String("silent"))
        return FixtureReply::no_reply();
    return FixtureReply::text("<html>Not Found</html>", 404, "text/html");
}

QString external_folder(const QString& name, const QString& background)
{
    const QString root = test_tmp() + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("external"));
    if (!background.isNull()) {
        QSettings ini(root + QStringLiteral("external/app.conf"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("background"), background);
    }
    return root;
}

} // namespace

// The connection page: its widgets, the group sections laid out for a width,
// the search, the sets selector, the update card, and connecting to a
// server from a typed address, a card, the scanner or at start.
class tst_MainConnectionWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void structure();
    void backgroundColour_data();
    void backgroundColour();
    void nonVerticalLayoutIsRefused();
    void hiddenParametersLine();
    void pageGoesWithTheWindowThatHoldsItsWidget();
    void columnsForWidth_data();
    void columnsForWidth();
    void sectionFigures();
    void sectionsOrderAndEmptyGroup();
    void emptyState();
    void groupColours_data();
    void groupColours();
    void searchHidesBoxesAfterItsPause();
    void largeStoresShowEveryGroup_data();
    void largeStoresShowEveryGroup();
    void switchingSetClearsTheSearch();
    void setsSelector();
    void updateCard();

    void typedAddress_data();
    void typedAddress();
    void cardClick_data();
    void cardClick();
    void secureFlagFromScheme_data();
    void secureFlagFromScheme();
    void repeatedCheckReactsOnce();
    void newCheckAfterFailureUsesBothStages();
    void firstAutomaticFavouriteAloneConnects();
    void noAutomaticFavourite();
    void rememberedCertificateBelongsToItsFavourite();
    void automaticConnectionRemembersForItsOwnFavourite();
    void savingOfferedOnlyForFavourites_data();
    void savingOfferedOnlyForFavourites();

private:
    QSslConfiguration m_system;
    std::unique_ptr<Host> m_host;
};

void tst_MainConnectionWidget::initTestCase()
{
    m_system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = m_system;
    trusting.setCaCertificates({TestCerts::instance().ca().certificate()});
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(TestCerts::instance().ip_leaf().is_valid());
    QVERIFY(TestCerts::instance().self_signed().is_valid());
}

void tst_MainConnectionWidget::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(m_system);
}

void tst_MainConnectionWidget::init()
{
    clear_store();
    AcceptedCertificates::clear_for_tests();
    ConnectionTest::set_timeout_override_for_tests(400);
    Http_singleton::instance()->set_external_path(QString());
}

void tst_MainConnectionWidget::cleanup()
{
    m_host.reset();
    ConnectionTest::set_timeout_override_for_tests(0);
}

// ------------------------------------------------------------------ structure

void tst_MainConnectionWidget::structure()
{
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    QWidget* central = page->central();
    QCOMPARE(central->objectName(), QStringLiteral("central"));
    QVERIFY(central->acceptDrops());
    QCOMPARE(central->contextMenuPolicy(), Qt::CustomContextMenu);

    auto* layout = qobject_cast<QVBoxLayout*>(central->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), page->server_entry());
    QCOMPARE(layout->itemAt(1)->widget(), page->scroll_area());
    QCOMPARE(layout->itemAt(2)->widget(), page->tools_bar());
    QCOMPARE(layout->stretch(1), 1);
    QCOMPARE(page->server_entry()->height(), 125);
    QCOMPARE(page->server_entry()->findChild<QLineEdit*>(QStringLiteral("inServeur"))->geometry(),
             QRect(140, 46, 231, 32));

    QWidget* bar = page->tools_bar();
    QCOMPARE(bar->objectName(), QStringLiteral("favButtonsBar"));
    QCOMPARE(bar->styleSheet(), QStringLiteral("QWidget#favButtonsBar { background:#1B1B1B; border-top:1px solid #2D2D2D; }"));
    QCOMPARE(bar->height(), 60);
    QCOMPARE(page->search_field()->placeholderText(), QStringLiteral("Rechercher un serveur…"));
    QVERIFY(page->search_field()->isClearButtonEnabled());
    QStringList texts;
    QStringList tips;
    for (QPushButton* b : bar->findChildren<QPushButton*>()) {
        if (!b->text().isEmpty())
            texts << b->text();
        else
            tips << b->toolTip();
        QVERIFY2(!b->icon().pixmap(16, 16).isNull(), qPrintable(b->text() + b->toolTip()));
    }
    QCOMPARE(texts, (QStringList{"  Créer une liste...", "  Exporter les favoris", "  Importer les favoris"}));
    QCOMPARE(tips, (QStringList{"Créer un nouveau groupe", "Supprimer le groupe"}));
    QVERIFY(qobject_cast<ComboCurrentCheckDelegate*>(page->sets_selector()->itemDelegate()));

    DropableScrollArea* area = page->scroll_area();
    QVERIFY(area->widgetResizable());
    QVERIFY(area->acceptDrops());
    QCOMPARE(area->widget(), page->content_widget());
    auto* sections = qobject_cast<QVBoxLayout*>(page->content_widget()->layout());
    QCOMPARE(sections->spacing(), 10);
    QCOMPARE(sections->alignment(), Qt::AlignTop);
    QVERIFY(page->update_card());
    QVERIFY(page->update_card()->isHidden());
}

void tst_MainConnectionWidget::backgroundColour_data()
{
    QTest::addColumn<QString>("configured");  // null: no app.conf
    QTest::addColumn<QString>("used");
    QTest::newRow("no configuration: the default") << QString() << "#555555";
    QTest::newRow("a colour") << "#123456" << "#123456";
    QTest::newRow("a colour name") << "darkslategray" << "darkslategray";
    QTest::newRow("not a colour: the default") << "pas une couleur" << "#555555";
    QTest::newRow("style sheet text: the default") << "red; } QWidget { color:red" << "#555555";
}

void tst_MainConnectionWidget::backgroundColour()
{
    QFETCH(QString, configured);
    QFETCH(QString, used);
    static int folders = 0;
    const QString root = external_folder(QStringLiteral("background%1").arg(++folders), configured);
    Http_singleton::instance()->set_external_path(root);
    MainConnectionWidget page(800, 600);
    QCOMPARE(page.central()->styleSheet(),
             QStringLiteral("QWidget#central{background:") + used + QStringLiteral(" url(") + root
                 + QStringLiteral("external/logo.png); background-repeat: no-repeat; background-position: center; }"));
}

void tst_MainConnectionWidget::nonVerticalLayoutIsRefused()
{
    MainConnectionWidget page(800, 600);
    delete page.central()->layout();
    new QHBoxLayout(page.central());
    LogCapture log;
    page.ensureUiBuilt(-1, -1, false);
    QVERIFY(log.contains_line(QStringLiteral("[ERROR] centralWidget already has a non-VBox layout (QHBoxLayout). "
                                             "Refusing to delete it. Fix caller/constructor invariants.")));
    QVERIFY(qobject_cast<QHBoxLayout*>(page.central()->layout()));
}

void tst_MainConnectionWidget::hiddenParametersLine()
{
    MainConnectionWidget page(800, 600);
    QLineEdit* line = page.server_entry()->params_line();
    QVERIFY(line->isHidden());
    page.display_hidden_textbox();
    QVERIFY(!line->isHidden());
    page.display_hidden_textbox();
    QVERIFY(line->isHidden());
}

void tst_MainConnectionWidget::pageGoesWithTheWindowThatHoldsItsWidget()
{
    QPointer<MainConnectionWidget> page = new MainConnectionWidget(800, 600);
    QPointer<ConnectionTest> probe = page->probe();
    auto* window = new QWidget;
    (new QHBoxLayout(window))->addWidget(page->central());
    QCOMPARE(page->central()->parentWidget(), window);
    delete window;
    QTRY_VERIFY(page.isNull());
    QVERIFY(probe.isNull());
}

// ------------------------------------------------------------ group sections

void tst_MainConnectionWidget::columnsForWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("539: one") << 539 << 1;
    QTest::newRow("540: two") << 540 << 2;
    QTest::newRow("799: two") << 799 << 2;
    QTest::newRow("800: three") << 800 << 3;
    QTest::newRow("1059: three") << 1059 << 3;
    QTest::newRow("1060: four") << 1060 << 4;
    QTest::newRow("0: one") << 0 << 1;
    QTest::newRow("negative: one") << -40 << 1;
}

void tst_MainConnectionWidget::columnsForWidth()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("S%1").arg(i), QStringLiteral("https://127.0.0.1:9/%1").arg(i), QStringLiteral("G"));
    // "central" wider than every width given: the page lays out on the given
    // one. High enough for no vertical scroll bar at any of these widths.
    m_host = std::make_unique<Host>(1200, 1000);
    QVERIFY(m_host->ok);
    m_host->page->apply_window_size(QSize(width, 600));
    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QVERIFY(view);
    QTRY_COMPARE(view->model()->columnCount(), columns);
    QCOMPARE(view->model()->rowCount(), (5 + columns - 1) / columns);
}

void tst_MainConnectionWidget::sectionFigures()
{
    // Width 800: (800 - 20) / 260 = 3 columns; 7 favourites make 3 rows.
    // High enough for no vertical scroll bar.
    for (int i = 0; i < 7; ++i)
        add(QStringLiteral("S%1").arg(i), QStringLiteral("https://127.0.0.1:9/%1").arg(i), QStringLiteral("G"));
    add_group(QStringLiteral("Repliée"), QString(), true);
    add(QStringLiteral("R"), QStringLiteral("https://127.0.0.1:9/r"), QStringLiteral("Repliée"));
    m_host = std::make_unique<Host>(800, 900);
    QVERIFY(m_host->ok);

    FavorisTableView* view = view_of(m_host->page.get(), QStringLiteral("G"));
    QVERIFY(view);
    QTRY_COMPARE(view->model()->columnCount(), 3);
    QCOMPARE(view->model()->rowCount(), 3);
    QVERIFY(view->horizontalHeader()->isHidden());
    const int table = 3 * 100 + 2 * view->frameWidth();
    QCOMPARE(view->height(), table);
    QCOMPARE(view->sizeHint().height(), table);
    QCOMPARE(view->horizontalHeader()->defaultSectionSize(), 260);
    QWidget* box = prop(view, "groupWidget");
    QCOMPARE(box->objectName(), QStringLiteral("favGroupBox"));
    QCOMPARE(box->property("groupName").toString(), QStringLiteral("G"));
    QCOMPARE(box->height(), 36 + table + 20);
    QCOMPARE(prop(view, "titleWidget")->height(), 36);
    QCOMPARE(qobject_cast<QLabel*>(prop(view, "countLabel"))->text(), QStringLiteral("7"));

    // Collapsed: the table hidden, the box as high as its bar and margins.
    FavorisTableView* folded = view_of(m_host->page.get(), QStringLiteral("Repliée"));
    QVERIFY(folded->isHidden());
    QWidget* folded_box = prop(folded, "groupWidget");
    const QMargins m = folded_box->layout()->contentsMargins();
    QCOMPARE(folded_box->height(), 36 + m.top() + m.bottom());
    auto* chevron = qobject_cast<QPushButton*>(prop(folded, "chevronBtn"));
    QCOMPARE(chevron->toolTip(), QStringLiteral("Déplier la liste"));
    QCOMPARE(chevron->objectName(), QStringLiteral("Repliée"));
    QCOMPARE(qobject_cast<QPushButton*>(prop(view, "chevronBtn"))->toolTip(), QStringLiteral("Replier la liste"));

    // Under 540 px: one column, seven rows.
    m_host->page->apply_window_size(QSize(539, 700));
    QTRY_COMPARE(view->model()->columnCount(), 1);
    QCOMPARE(view->height(), 7 * 100 + 2 * view->frameWidth());
    QCOMPARE(box->height(), 36 + view->height() + 20);
}

void tst_MainConnectionWidget::sectionsOrderAndEmptyGroup()
{
    add(QStringLiteral("Libre"), QStringLiteral("https://127.0.0.1:9/l"));
    add_group(QStringLiteral("Vide"));
    add(QStringLiteral("Nord 1"), QStringLiteral("https://127.0.0.1:9/n"), QStringLiteral("Nord"));
    m_host = std::make_unique<Host>(800, 700);
    QVERIFY(m_host->ok);
    const QList<FavorisTableView*> views = m_host->page->sections();
    QStringList order;
    for (FavorisTableView* v : views)
        order << v->group_name();
    QCOMPARE(order, (QStringList{"", "Vide", "Nord"}));

    // The unnamed group comes first, without a title bar.
    FavorisTableView* unnamed = views.first();
    QVERIFY(prop(unnamed, "titleWidget")->isHidden());
    QVERIFY(!prop(unnamed, "chevronBtn"));
    QTRY_COMPARE(unnamed->model()->columnCount(), 3);
    QCOMPARE(prop(unnamed, "groupWidget")->height(), 36 + unnamed->height() + 20);

    // A named group without favourites keeps one empty row, its bar and the count 0.
    FavorisTableView* empty = views.at(1);
    QCOMPARE(empty->model()->rowCount(), 1);
    QVERIFY(!empty->model()->data(empty->model()->index(0, 0)).isValid());
    QVERIFY(!prop(empty, "titleWidget")->isHidden());
    QCOMPARE(qobject_cast<QLabel*>(prop(empty, "countLabel"))->text(), QStringLiteral("0"));
    QVERIFY(!m_host->page->content_widget()->findChild<QWidget*>(QStringLiteral("favEmptyState")));
}

void tst_MainConnectionWidget::emptyState()
{
    m_host = std::make_unique<Host>(800, 700);
    QVERIFY(m_host->ok);
    QTest::qWait(50);
    QVERIFY(m_host->page->sections().isEmpty());
    auto* empty = m_host->page->content_widget()->findChild<QWidget*>(QStringLiteral("favEmptyState"));
    QVERIFY(empty);
    QStringList texts;
    for (QLabel* l : empty->findChildren<QLabel*>())
        texts << l->text();
    QCOMPARE(texts, (QStringList{"Aucun serveur enregistré",
                                 "Connectez-vous à un serveur ci-dessus pour créer votre premier favori."}));

    // A first favourite replaces the empty state with a section.
    add(QStringLiteral("Premier"), QStringLiteral("https://127.0.0.1:9/p"));
    m_host->page->reloadFavoris();
    QCOMPARE(m_host->page->sections().size(), 1);
    QTRY_VERIFY(!m_host->page->content_widget()->findChild<QWidget*>(QStringLiteral("favEmptyState")));
}

void tst_MainConnectionWidget::groupColours_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("dot");
    QTest::addColumn<QColor>("accent");

    QTest::newRow("a colour: tinted box, coloured border, dot and cards")
        << "#00ff8800"
        << "QWidget#favGroupBox { background:#33ff8800; border:0px; border-left:3px solid #ff8800; border-radius:8px; }"
        << "background:#ff8800; border-radius:4px;" << QColor("#ff8800");
    QTest::newRow("black: border and dot black, cards keep the default")
        << "#00000000"
        << "QWidget#favGroupBox { background:#33000000; border:0px; border-left:3px solid #000000; border-radius:8px; }"
        << "background:#000000; border-radius:4px;" << QColor();
    QTest::newRow("no colour")
        << "" << "QWidget#favGroupBox { background:rgba(255,255,255,0.05); border:0px; border-radius:8px; }"
        << "background:#5A5A5A; border-radius:4px;" << QColor();
}

void tst_MainConnectionWidget::groupColours()
{
    QFETCH(QString, stored);
    QFETCH(QString, box);
    QFETCH(QString, dot);
    QFETCH(QColor, accent);
    add_group(QStringLiteral("G"), stored);
    add(QStringLiteral("S"), QStringLiteral("https://127.0.0.1:9/s"), QStringLiteral("G"));
    MainConnectionWidget page(800, 600);
    FavorisTableView* view = nullptr;
    QTRY_VERIFY((view = view_of(&page, QStringLiteral("G"))) != nullptr);
    QCOMPARE(prop(view, "groupWidget")->styleSheet(), box);
    QStringList dots;
    for (QLabel* l : prop(view, "titleWidget")->findChildren<QLabel*>())
        if (l->size() == QSize(8, 8))
            dots << l->styleSheet();
    QCOMPARE(dots, QStringList{dot});
    QCOMPARE(qobject_cast<FavorisItemDelegate*>(view->itemDelegate())->accent_color(), accent);
}

void tst_MainConnectionWidget::searchHidesBoxesAfterItsPause()
{
    add(QStringLiteral("Alpha"), QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("Nord"));
    add(QStringLiteral("Beta"), QStringLiteral("https://127.0.0.1:9/b"), QStringLiteral("Nord"));
    add(QStringLiteral("Gamma"), QStringLiteral("https://127.0.0.1:9/g"), QStringLiteral("Sud"));
    add_group(QStringLiteral("Sud"), QString(), true);
    m_host = std::make_unique<Host>(800, 700);
    QVERIFY(m_host->ok);
    FavorisTableView* nord = view_of(m_host->page.get(), QStringLiteral("Nord"));
    FavorisTableView* sud = view_of(m_host->page.get(), QStringLiteral("Sud"));
    FavorisTableView* unnamed = view_of(m_host->page.get(), QString());
    QWidget* nord_box = prop(nord, "groupWidget");
    QWidget* sud_box = prop(sud, "groupWidget");
    QWidget* unnamed_box = prop(unnamed, "groupWidget");
    QTRY_COMPARE(nord->model()->columnCount(), 3);
    QVERIFY(sud->isHidden());

    QTest::keyClicks(m_host->page->search_field(), QStringLiteral(" gam"));
    // Gathered for 250 ms: nothing changes at once, the filter waits on its timer.
    QTimer* gather = nullptr;
    for (QTimer* t : m_host->page->findChildren<QTimer*>()) {
        if (t->isSingleShot() && t->isActive() && t->interval() == 250)
            gather = t;
    }
    QVERIFY(gather);
    QVERIFY(!nord_box->isHidden());
    QSignalSpy gathered(gather, &QTimer::timeout);
    QVERIFY(gathered.wait(5000));
    QVERIFY(nord_box->isHidden());
    QVERIFY(unnamed_box->isHidden());
    QVERIFY(!sud_box->isHidden());
    QVERIFY(!sud->isHidden());  // a search shows the tables of folded groups
    QCOMPARE(qobject_cast<QLabel*>(prop(sud, "countLabel"))->text(), QStringLiteral("1"));

    m_host->page->search_field()->clear();
    QTRY_VERIFY(!nord_box->isHidden());
    QVERIFY(!unnamed_box->isHidden());
    QVERIFY(sud->isHidden());  // folded again
    QCOMPARE(qobject_cast<QLabel*>(prop(nord, "countLabel"))->text(), QStringLiteral("2"));
}

void tst_MainConnectionWidget::largeStoresShowEveryGroup_data()
{
    QTest::addColumn<int>("favourites");
    QTest::addColumn<int>("groups");  // 0: all in the unnamed group
    QTest::addColumn<bool>("positions");
    QTest::newRow("1000 in 200 groups") << 1000 << 200 << true;
    QTest::newRow("5000 in 2000 groups") << 5000 << 2000 << true;
    QTest::newRow("5000 in 2000 groups, no positions stored") << 5000 << 2000 << false;
    QTest::newRow("20000 in 4000 groups") << 20000 << 4000 << true;
    QTest::newRow("20000 without a group") << 20000 << 0 << true;
}

void tst_MainConnectionWidget::largeStoresShowEveryGroup()
{
    QFETCH(int, favourites);
    QFETCH(int, groups);
    QFETCH(bool, positions);
    large_store(favourites, groups, positions);
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    const QStringList names = Settings{QString()}.get_favoris_group_names();
    QCOMPARE(names.size(), groups);
    QTRY_COMPARE(page->section_groups(), QStringList{QString()} + names);

    // Every built section shows its group whole, in position order.
    auto shows_its_group = [&](FavorisTableView* view) {
        Settings s{QString()};
        QList<FavorisEntry> entries;
        for (const QString& key : s.get_favoris_list_for_group(view->group_name()))
            entries << s.get_favoris(key);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const FavorisEntry& a, const FavorisEntry& b) { return a.group_position < b.group_position; });
        auto* model = qobject_cast<FavorisModel*>(view->model());
        if (!model || model->columnCount() < 1)
            return false;
        QStringList labels;
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                if (const QString label = model->data(model->index(r, c)).toString(); !label.isEmpty())
                    labels << label;
        QStringList expected;
        for (const FavorisEntry& e : entries)
            expected << e.label;
        const int g = view->group_name().isEmpty() ? -1 : view->group_name().section(' ', 1).toInt();
        const int count = g < 0 ? (groups == 0 ? favourites : 0)
                                : favourites / groups + (g < favourites % groups ? 1 : 0);
        auto* badge = qobject_cast<QLabel*>(prop(view, "countLabel"));
        return labels == expected && labels.size() == count && (!badge || badge->text() == QString::number(count));
    };
    QTRY_VERIFY(!page->sections().isEmpty());
    // Only what is near the visible part is built.
    QVERIFY(page->sections().size() < 40);
    for (FavorisTableView* view : page->sections())
        QVERIFY2(shows_its_group(view), qPrintable(view->group_name()));

    // Scrolled to the end, the last group is built and shown there.
    QScrollBar* bar = page->scroll_area()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QString last = names.isEmpty() ? QString() : names.last();
    FavorisTableView* view = nullptr;
    auto seen_at_the_end = [&] {
        view = view_of(page, last);
        if (!view || !view->isVisible() || bar->value() != bar->maximum())
            return false;
        QWidget* viewport = page->scroll_area()->viewport();
        return viewport->rect().intersects(QRect(view->mapTo(viewport, QPoint(0, 0)), view->size()));
    };
    QTRY_VERIFY(seen_at_the_end());
    QVERIFY2(shows_its_group(view), qPrintable(last));
    // However far it went, only what is near the visible part stays built.
    if (groups > 0 && groups <= 400) {
        bar->setValue(0);
        for (int value = 0; value < bar->maximum(); value += page->scroll_area()->viewport()->height()) {
            bar->setValue(value);
            QCoreApplication::processEvents();
        }
        bar->setValue(bar->maximum());
        QTRY_VERIFY(seen_at_the_end());
    }
    QVERIFY2(page->sections().size() < 40, qPrintable(QString::number(page->sections().size())));

    // Positions repaired once, in the store, and kept by the next rebuild.
    if (!positions) {
        Settings s{QString()};
        for (const QString& key : s.get_favoris_list())
            QVERIFY(s.get_favoris(key).group_position >= 0);
    }
    page->refreshUi();
    QCOMPARE(page->section_groups(), QStringList{QString()} + names);

    // A search finds one favourite among all and shows its group alone.
    page->search_field()->setText(QStringLiteral("10.0.1.65"));
    const QString group = groups ? QStringLiteral("Groupe %1").arg(321 % groups) : QString();
    QTRY_VERIFY((view = view_of(page, group)) != nullptr && view->isVisible() && view->model()->rowCount() == 1);
    QCOMPARE(view->model()->data(view->model()->index(0, 0)).toString(), QStringLiteral("Serveur 321"));
    int boxes = 0;
    for (FavorisTableView* v : page->sections())
        if (prop(v, "groupWidget")->isVisible())
            ++boxes;
    QCOMPARE(boxes, 1);
    page->search_field()->clear();
    QTRY_VERIFY(!page->sections().isEmpty() && prop(page->sections().first(), "groupWidget")->isVisible());

    // Exported and imported again through the page: the same groups, the
    // same favourites, shown again.
    const QString path = QDir::temp().filePath(QStringLiteral("large.zefav"));
    QFile::remove(path);
    ScriptedPrompt prompt;
    prompt.answer_file(path).answer_file(path);
    Settings::export_settings(QStringLiteral("all"), QStringLiteral("favoris"));
    QSignalSpy imported(page, &MainConnectionWidget::import_finished);
    page->favoris_import();
    QVERIFY(imported.wait(60000));
    QCOMPARE(imported.first().first().toBool(), true);
    QCOMPARE(prompt.count(), 2);
    QCOMPARE(page->section_groups(), QStringList{QString()} + names);
    QCOMPARE(Settings{QString()}.get_favoris_list().size(), favourites);
    QTRY_VERIFY(!page->sections().isEmpty());
    for (FavorisTableView* v : page->sections())
        QVERIFY2(shows_its_group(v), qPrintable(v->group_name()));
}

void tst_MainConnectionWidget::switchingSetClearsTheSearch()
{
    {
        Settings s{QString()};
        s.set_groupnames(QStringList{"Défaut", "Nord"});
    }
    add(QStringLiteral("Alpha"), QStringLiteral("https://127.0.0.1:9/a"));
    m_host = std::make_unique<Host>(800, 700);
    QVERIFY(m_host->ok);
    QLineEdit* search = m_host->page->search_field();
    QTest::keyClicks(search, QStringLiteral("alp"));
    QSignalSpy edits(search, &QLineEdit::textChanged);

    QComboBox* sets = m_host->page->sets_selector();
    sets->setCurrentIndex(sets->findText(QStringLiteral("Nord")));
    QCOMPARE(Settings{QString()}.get_current_groupname(), QStringLiteral("Nord"));
    QVERIFY(search->text().isEmpty());
    QCOMPARE(edits.count(), 0);  // cleared with its signals blocked
    // The Nord set is empty: the empty state.
    QTRY_VERIFY(m_host->page->sections().isEmpty());
    QVERIFY(m_host->page->content_widget()->findChild<QWidget*>(QStringLiteral("favEmptyState")));
}

void tst_MainConnectionWidget::setsSelector()
{
    {
        Settings s{QString()};
        s.set_groupnames(QStringList{"Nord", "Sud"});
        s.set_current_groupname(QStringLiteral("Sud"));
    }
    MainConnectionWidget page(800, 600);
    QComboBox* sets = page.sets_selector();
    QStringList items;
    for (int i = 0; i < sets->count(); ++i)
        items << sets->itemText(i);
    QCOMPARE(items, (QStringList{"Défaut", "Nord", "Sud"}));
    QCOMPARE(sets->currentText(), QStringLiteral("Sud"));

    // A current set no longer listed falls back to the default set.
    {
        Settings s{QString()};
        s.set_current_groupname(QStringLiteral("Ouest"));
    }
    {
        LogCapture log;
        page.refreshGlobalFavoritesCombo();
        QVERIFY(log.contains_line(QStringLiteral("[INFO] Main connection page :: refreshGlobalFavoritesCombo :: "
                                                 "item selected Ouest")));
    }
    QCOMPARE(Settings{QString()}.get_current_groupname(), QString());
    QCOMPARE(sets->currentIndex(), 0);

    // Creating a set from the bar's button makes it current and selected.
    ScriptedPrompt prompt;
    prompt.answer_text(QStringLiteral("Est"));
    for (QPushButton* b : page.tools_bar()->findChildren<QPushButton*>())
        if (b->toolTip() == QStringLiteral("Créer un nouveau groupe"))
            b->click();
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(Settings{QString()}.get_current_groupname(), QStringLiteral("Est"));
    QCOMPARE(sets->currentText(), QStringLiteral("Est"));
}

void tst_MainConnectionWidget::updateCard()
{
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    QFrame* card = page->update_card();
    QCOMPARE(card->objectName(), QStringLiteral("updateBannerWrap"));
    QVERIFY(card->isHidden());

    page->show_update_banner(QStringLiteral("Version 3.6.0"));
    QVERIFY(!card->isHidden());
    auto* sub = card->findChild<QLabel*>(QStringLiteral("bannerSub"));
    QCOMPARE(sub->text(), QStringLiteral("Version 3.6.0"));
    QVERIFY(!sub->isHidden());
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("bannerTitle"))->text(),
             QStringLiteral("Une mise à jour est disponible"));
    QCOMPARE(card->pos(), QPoint(std::max(14, page->central()->width() - card->width() - 14), 14));

    QSignalSpy clicked(page, &MainConnectionWidget::update_banner_clicked);
    card->findChild<QPushButton*>(QStringLiteral("bannerUpdate"))->click();
    QCOMPARE(clicked.count(), 1);

    QVERIFY(!page->update_banner_dismissed);
    card->findChild<QPushButton*>(QStringLiteral("bannerClose"))->click();
    QVERIFY(page->update_banner_dismissed);
    QTRY_VERIFY(card->isHidden());  // after its fade

    page->show_update_banner(QString());
    QVERIFY(!card->isHidden());
    QVERIFY(sub->isHidden());

    // A new page shows the card again.
    MainConnectionWidget other(800, 600);
    QVERIFY(!other.update_banner_dismissed);
}

// ------------------------------------------------------------ connecting

void tst_MainConnectionWidget::typedAddress_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("api");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("outcome");  // URL: https://127.0.0.1:port

    QTest::newRow("check path answers") << "ok" << "404" << QStringList{kCheckPath}
                                        << "connection URL URL vpn=0";
    QTest::newRow("API path after an error") << "404" << "ok" << QStringList{kCheckPath, kApiPath}
                                             << "connection URL URL vpn=0";
    QTest::newRow("VPN domain: the long form") << "vpn" << "404" << QStringList{kCheckPath}
                                               << "connection URL URL vpn=1 d.example protection=1";
    QTest::newRow("neither answers") << "404" << "404" << QStringList{kCheckPath, kApiPath} << "stop";
}

void tst_MainConnectionWidget::typedAddress()
{
    QFETCH(QString, check);
    QFETCH(QString, api);
    QFETCH(QStringList, paths);
    QFETCH(QString, outcome);
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, reply_named(check));
    server.route(QStringLiteral("POST"), kApiPath, reply_named(api));
    QVERIFY(server.start());

    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    Outcome result(page);
    QSignalSpy begin(page, &MainConnectionWidget::beginConnect);
    ServeurConnectionWidget* entry = page->server_entry();
    entry->findChild<QLineEdit*>(QStringLiteral("inServeur"))->setText(QStringLiteral("127.0.0.1"));
    entry->findChild<QLineEdit*>(QStringLiteral("inPort"))->setText(QString::number(server.port()));
    QTest::mouseClick(entry->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    QCOMPARE(begin.count(), 1);

    QVERIFY(result.wait_end());
    const QString url = QStringLiteral("https://127.0.0.1:") + QString::number(server.port());
    QCOMPARE(result.text(), QString(outcome).replace(QStringLiteral("URL"), url));
    QStringList got;
    for (const RecordedRequest& r : server.requests())
        got << r.path;
    QCOMPARE(got, paths);
    auto* status = entry->findChild<QLabel*>(QStringLiteral("label_error"));
    if (outcome == QLatin1String("stop")) {
        QCOMPARE(status->text(), QStringLiteral("Serveur injoignable, connexion impossible."));
        QCOMPARE(status->styleSheet(), kErrorStyle);
    }
}

void tst_MainConnectionWidget::cardClick_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("api");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("outcome");  // SERVER: scheme, host and port; URL: the favourite's whole address

    const QStringList both{kCheckPath, kApiPath};
    QTest::newRow("https, port and path: the check path answers")
        << "ok" << "404" << true << QStringList{kCheckPath} << "connection SERVER URL vpn=0";
    QTest::newRow("protection without VPN domain: the short form")
        << "protection only" << "404" << true << QStringList{kCheckPath} << "connection SERVER URL vpn=0";
    QTest::newRow("VPN domain: the long form") << "vpn" << "404" << true << QStringList{kCheckPath}
                                               << "connection SERVER URL vpn=1 d.example protection=1";
    QTest::newRow("API path after an error") << "404" << "ok" << true << both << "connection SERVER URL vpn=0";
    QTest::newRow("plain http") << "404" << "ok" << false << both << "connection SERVER URL vpn=0";
    QTest::newRow("both fail: Connexion impossible.") << "404" << "404" << true << both << "stop";
    QTest::newRow("no answer: Connexion impossible.") << "silent" << "ok" << true << QStringList{kCheckPath}
                                                      << "stop";
    QTest::newRow("no answer on the API path") << "404" << "silent" << true << both << "stop";
}

void tst_MainConnectionWidget::cardClick()
{
    QFETCH(QString, check);
    QFETCH(QString, api);
    QFETCH(bool, tls);
    QFETCH(QStringList, paths);
    QFETCH(QString, outcome);
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(tls ? FixtureServer::Options::https(cert.chain_path, cert.key_path)
                             : FixtureServer::Options());
    server.route(QStringLiteral("POST"), kCheckPath, reply_named(check));
    server.route(QStringLiteral("POST"), kApiPath, reply_named(api));
    QVERIFY(server.start());
    const QString url = server.url(QStringLiteral("/index.php?key=0123abcd"));
    const QString key = add(QStringLiteral("Entrepôt"), url);

    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    FavorisTableView* view = view_of(page, QString());
    QTRY_COMPARE(view->model()->columnCount(), 3);
    Outcome result(page);
    LogCapture log;

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    auto* status = page->server_entry()->findChild<QLabel*>(QStringLiteral("label_error"));
    QCOMPARE(status->text(), QStringLiteral("Connexion en cours ..."));
    QCOMPARE(page->selected_favoris_key(), key);
    QCOMPARE(page->selected_favoris_id(), QString::number(Settings{QString()}.read_favoris_id(key)));

    QVERIFY(result.wait_end());
    QCOMPARE(result.text(), QString(outcome).replace(QStringLiteral("SERVER"), server.url(QString()))
                                .replace(QStringLiteral("URL"), url));
    QStringList got;
    for (const RecordedRequest& r : server.requests()) {
        got << r.path;
        QCOMPARE(r.method, QStringLiteral("POST"));
        QCOMPARE(r.tls, tls);
        QVERIFY(r.body.contains("zectrl=apicheck"));
    }
    QCOMPARE(got, paths);
    if (outcome == QLatin1String("stop")) {
        QCOMPARE(status->text(), QStringLiteral("Connexion impossible."));
        QCOMPARE(status->styleSheet(), kErrorStyle);
    } else {
        QVERIFY(status->text().isEmpty());
    }
    // The user key never reaches the log.
    QVERIFY(log.any_contains(QStringLiteral("[INFO] Main connection page :: connect favoris ")));
    QVERIFY(log.any_contains(QStringLiteral("[INFO] Main connection page :: checkConnect url :: ")
                             + server.url(QString())));
    QVERIFY(!log.any_contains(QStringLiteral("0123abcd")));
}

void tst_MainConnectionWidget::secureFlagFromScheme_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("address");  // ROOT: the server's scheme-less authority
    QTest::addColumn<bool>("https");
    QTest::newRow("http with \"https\" in its path") << false << "http://ROOT/https/index.php?key=k" << false;
    QTest::newRow("scheme written in capitals") << true << "HTTPS://ROOT/index.php?key=k" << true;
    QTest::newRow("plain https") << true << "https://ROOT/index.php?key=k" << true;
}

void tst_MainConnectionWidget::secureFlagFromScheme()
{
    QFETCH(bool, tls);
    QFETCH(QString, address);
    QFETCH(bool, https);
    const TestCert& cert = TestCerts::instance().ip_leaf();
    FixtureServer server(tls ? FixtureServer::Options::https(cert.chain_path, cert.key_path)
                             : FixtureServer::Options());
    QVERIFY(server.start());  // 404: the probe reports the error with the flag it was given
    add(QStringLiteral("S"), QString(address).replace(QStringLiteral("ROOT"),
                                                      QStringLiteral("127.0.0.1:") + QString::number(server.port())));
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    FavorisTableView* view = view_of(m_host->page.get(), QString());
    QTRY_COMPARE(view->model()->columnCount(), 3);
    QSignalSpy errors(m_host->page->probe(),
                      qOverload<const QString&, const QString&, bool>(&ConnectionTest::connectError));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    QVERIFY(errors.wait());
    QCOMPARE(errors.first().at(2).toBool(), https);
}

void tst_MainConnectionWidget::repeatedCheckReactsOnce()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    MainConnectionWidget page(800, 600);
    Outcome result(&page);
    page.checkConnect(server.url(QStringLiteral("/")), false);
    page.checkConnect(server.url(QStringLiteral("/")), false);
    QVERIFY(result.wait_end());
    QTest::qWait(100);
    QCOMPARE(result.text(), QStringLiteral("connection %1 %2 vpn=0").arg(server.url(QString()), server.url("/")));
}

void tst_MainConnectionWidget::newCheckAfterFailureUsesBothStages()
{
    FixtureServer server;
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::status_only(404));
    server.route_sequence(QStringLiteral("POST"), kApiPath,
                          {FixtureReply::status_only(404), FixtureReply::json(R"({"state":"ok"})")});
    QVERIFY(server.start());
    MainConnectionWidget page(800, 600);
    {
        Outcome first(&page);
        page.checkConnect(server.url(QStringLiteral("/")), false);
        QVERIFY(first.wait_end());
        QCOMPARE(first.text(), QStringLiteral("stop"));
    }
    Outcome second(&page);
    page.checkConnect(server.url(QStringLiteral("/")), false);
    QVERIFY(second.wait_end());
    QCOMPARE(second.text(), QStringLiteral("connection %1 %2 vpn=0").arg(server.url(QString()), server.url("/")));
    QStringList got;
    for (const RecordedRequest& r : server.requests())
        got << r.path;
    QCOMPARE(got, (QStringList{kCheckPath, kApiPath, kCheckPath, kApiPath}));
}

void tst_MainConnectionWidget::firstAutomaticFavouriteAloneConnects()
{
    FixtureServer first;
    FixtureServer second(FixtureServer::Options::on(QStringLiteral("127.0.0.2")));
    for (FixtureServer* s : {&first, &second}) {
        s->route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
        QVERIFY(s->start());
    }
    const QString b = add(QStringLiteral("B"), second.url(QStringLiteral("/index.php?key=bb")));
    const QString a = add(QStringLiteral("A"), first.url(QStringLiteral("/index.php?key=aa")));
    add(QStringLiteral("C"), first.url(QStringLiteral("/c")));
    set_auto(a);
    set_auto(b);
    // The store's order decides: B was added first.
    QCOMPARE(Settings{QString()}.get_favoris_list().first(), b);

    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    Outcome result(m_host->page.get());
    m_host->page->auto_connect_favoris();
    QCOMPARE(m_host->page->server_entry()->findChild<QLabel*>(QStringLiteral("label_error"))->text(),
             QStringLiteral("Connexion en cours ..."));
    QVERIFY(result.wait_end());
    QCOMPARE(result.text(), QStringLiteral("connection %1 %2 vpn=0")
                                .arg(second.url(QString()), second.url(QStringLiteral("/index.php?key=bb"))));
    QCOMPARE(second.request_count(), 1);
    QCOMPARE(first.request_count(), 0);
    // The selection is the user's: the automatic connection leaves it alone.
    QVERIFY(m_host->page->selected_favoris_key().isEmpty());
}

void tst_MainConnectionWidget::noAutomaticFavourite()
{
    add(QStringLiteral("A"), QStringLiteral("https://127.0.0.1:9/a"));
    MainConnectionWidget page(800, 600);
    Outcome result(&page);
    LogCapture log;
    page.auto_connect_favoris();
    QVERIFY(log.contains_line(QStringLiteral("[WARN] auto connect favoris :: none found")));
    QTest::qWait(50);
    QCOMPARE(result.text(), QString());
}

// ------------------------------------------------- remembered certificates

void tst_MainConnectionWidget::rememberedCertificateBelongsToItsFavourite()
{
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    const QString a = add(QStringLiteral("A"), server.url(QStringLiteral("/a/index.php?key=aa")));
    const QString b = add(QStringLiteral("B"), server.url(QStringLiteral("/b/index.php?key=bb")));
    const QString identity = NetworkAccessManager::certificate_identity(cert.certificate());

    const auto click = [](MainConnectionWidget* page, int column) {
        FavorisTableView* view = view_of(page, QString());
        QTRY_COMPARE(view->model()->columnCount(), 3);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, column)).center());
    };

    {
        m_host = std::make_unique<Host>(1000, 700);
        QVERIFY(m_host->ok);
        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("Oui et sauvegarder"));
        Outcome result(m_host->page.get());
        click(m_host->page.get(), 0);
        QVERIFY(result.wait_end());
        QVERIFY(result.text().startsWith(QLatin1String("connection")));
        QCOMPARE(prompt.count(), 1);
        QCOMPARE(prompt.last().message.buttons, (QStringList{"Oui", "Non", "Oui et sauvegarder"}));
        QVERIFY(prompt.mismatches().isEmpty());
        Settings s{QString()};
        QCOMPARE(s.get_favoris(a).ssl_expiration_date, identity);
        QVERIFY(s.get_favoris(b).ssl_expiration_date.isEmpty());
    }

    // Next run: nothing accepted yet, the favourite's own certificate lets it through.
    m_host.reset();
    AcceptedCertificates::clear_for_tests();
    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non"));
    {
        Outcome result(m_host->page.get());
        click(m_host->page.get(), 0);
        QVERIFY(result.wait_end());
        QVERIFY(result.text().startsWith(QLatin1String("connection")));
        QCOMPARE(prompt.count(), 0);
    }
    // The other favourite on the same server does not inherit it: the question comes.
    Outcome result(m_host->page.get());
    click(m_host->page.get(), 1);
    QVERIFY(result.wait_end());
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(result.text(), QStringLiteral("stop"));
    QCOMPARE(m_host->page->server_entry()->findChild<QLabel*>(QStringLiteral("label_error"))->text(),
             QStringLiteral("Echec de connexion sécurisée"));
    QVERIFY(Settings{QString()}.get_favoris(b).ssl_expiration_date.isEmpty());
}

void tst_MainConnectionWidget::automaticConnectionRemembersForItsOwnFavourite()
{
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    FixtureServer plain;
    plain.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(plain.start());
    const QString automatic = add(QStringLiteral("Auto"), server.url(QStringLiteral("/index.php?key=aa")));
    const QString clicked = add(QStringLiteral("Cliqué"), plain.url(QStringLiteral("/index.php?key=cc")));
    set_auto(automatic);

    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    FavorisTableView* view = view_of(page, QString());
    QTRY_COMPARE(view->model()->columnCount(), 3);
    {
        Outcome result(page);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
        QVERIFY(result.wait_end());
    }
    QCOMPARE(page->selected_favoris_key(), clicked);

    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui et sauvegarder"));
    Outcome result(page);
    page->auto_connect_favoris();
    QVERIFY(result.wait_end());
    QCOMPARE(prompt.count(), 1);
    Settings s{QString()};
    QCOMPARE(s.get_favoris(automatic).ssl_expiration_date,
             NetworkAccessManager::certificate_identity(cert.certificate()));
    QVERIFY(s.get_favoris(clicked).ssl_expiration_date.isEmpty());
}

void tst_MainConnectionWidget::savingOfferedOnlyForFavourites_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("favourite card") << "card" << QStringList{"Oui", "Non", "Oui et sauvegarder"};
    QTest::newRow("scanned server, after a favourite") << "scanner" << QStringList{"Oui", "Non"};
    QTest::newRow("typed address") << "typed" << QStringList{"Oui", "Non"};
}

void tst_MainConnectionWidget::savingOfferedOnlyForFavourites()
{
    QFETCH(QString, source);
    QFETCH(QStringList, buttons);
    const TestCert& cert = TestCerts::instance().self_signed();
    FixtureServer server(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    server.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(server.start());
    FixtureServer other(FixtureServer::Options::https(cert.chain_path, cert.key_path));
    other.route(QStringLiteral("POST"), kCheckPath, FixtureReply::json(R"({"state":"ok"})"));
    QVERIFY(other.start());
    const QString key = add(QStringLiteral("A"), server.url(QStringLiteral("/index.php?key=aa")));

    m_host = std::make_unique<Host>(1000, 700);
    QVERIFY(m_host->ok);
    MainConnectionWidget* page = m_host->page.get();
    FavorisTableView* view = view_of(page, QString());
    QTRY_COMPARE(view->model()->columnCount(), 3);
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Oui"));
    {
        // A favourite first: the probe offered saving then.
        Outcome result(page);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        QVERIFY(result.wait_end());
    }
    AcceptedCertificates::clear_for_tests();
    prompt.clear();
    prompt.answer(QStringLiteral("Oui"));

    Outcome result(page);
    if (source == QLatin1String("card")) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    } else if (source == QLatin1String("scanner")) {
        page->checkConnect(other.url(QStringLiteral("/")), true);
    } else {
        ServeurConnectionWidget* entry = page->server_entry();
        entry->findChild<QLineEdit*>(QStringLiteral("inServeur"))->setText(QStringLiteral("127.0.0.1"));
        entry->findChild<QLineEdit*>(QStringLiteral("inPort"))->setText(QString::number(other.port()));
        entry->connection();
    }
    QVERIFY(result.wait_end());
    QVERIFY2(result.text().startsWith(QLatin1String("connection")), qPrintable(result.text()));
    QCOMPARE(prompt.count(), 1);
    QCOMPARE(prompt.last().message.buttons, buttons);
    QVERIFY(Settings{QString()}.get_favoris(key).ssl_expiration_date.isEmpty());
}

QTEST_MAIN(tst_MainConnectionWidget)
#include "tst_MainConnectionWidget.moc"
