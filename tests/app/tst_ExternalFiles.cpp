#include "app/ExternalPincode.h"
#include "app/ExternalShortcuts.h"
#include "app/ExternalUrls.h"
#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/Shortcut.h"
#include "app/StringScrambler.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The site's PIN, external links and shortcuts files under "external/".
class tst_ExternalFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pin_data();
    void pin();
    void pinKeyIsASetting();
    void urls_data();
    void urls();
    void shortcuts_data();
    void shortcuts();
    void shortcutsAppendAtEachCall();
    void noExternalPathMeansTheWorkingDirectory();

private:
    void write(const QString& name, const QByteArray& data);
    static QStringList s_log;
    static void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { s_log.append(LogCapture::unquote(msg)); }
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_external;
    QString m_previous_cwd;
};

QStringList tst_ExternalFiles::s_log;

namespace {
// The external-files key's built-in default.
constexpr quint64 kDefaultExternalKey = 0x5d17a3f06b9e2c48ULL;
QByteArray scr(const QString& text, quint64 key = kDefaultExternalKey)
{
    return StringScrambler(key).encrypt_to_string(text).toLatin1();
}
} // namespace

void tst_ExternalFiles::write(const QString& name, const QByteArray& data)
{
    QVERIFY(QDir().mkpath(m_external + QStringLiteral("external")));
    QFile f(m_external + QStringLiteral("external/") + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

void tst_ExternalFiles::initTestCase()
{
    Http_singleton::instance()->set_log_level(1);
    m_previous_cwd = QDir::currentPath();
}

void tst_ExternalFiles::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_external = m_root->path() + QStringLiteral("/site/");
    Http_singleton::instance()->set_external_path(m_external);
    QSettings(QStringLiteral("config"), QStringLiteral("ZeApp")).remove(QStringLiteral("deployment"));
    secret_reload();
    s_log.clear();
    qInstallMessageHandler(capture);
}

void tst_ExternalFiles::cleanup()
{
    qInstallMessageHandler(nullptr);
    QDir::setCurrent(m_previous_cwd);
    Http_singleton::instance()->set_external_path(QString(""));
    m_root.reset();
}

void tst_ExternalFiles::pin_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("pin");
    const QByteArray code = scr(QStringLiteral("AbC-4821"));
    QTest::newRow("no file") << false << QByteArray() << "";
    QTest::newRow("empty file") << true << QByteArray() << "";
    QTest::newRow("first line") << true << code + "\n" << "AbC-4821";
    QTest::newRow("no line end") << true << code << "AbC-4821";
    QTest::newRow("windows line end") << true << code + "\r\n" << "AbC-4821";
    QTest::newRow("later lines ignored") << true << code + "\n" + scr(QStringLiteral("9999")) + "\n" << "AbC-4821";
    QTest::newRow("empty first line") << true << "\n" + code + "\n" << "";
    QTest::newRow("another key") << true << scr(QStringLiteral("AbC-4821"), 0x0102030405060708ULL) + "\n" << "";
    QTest::newRow("not scrambled") << true << QByteArray("AbC-4821\n") << "";
}

void tst_ExternalFiles::pin()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, pin);
    if (present)
        write(QStringLiteral("pin.conf"), content);
    ExternalPincode code;
    QCOMPARE(code.get_pin(), pin);
    // The callers compare exactly: another case is another code.
    if (!pin.isEmpty())
        QVERIFY(code.get_pin() != pin.toLower());
    for (const QString& line : s_log) {
        QVERIFY(!line.contains(QLatin1String("AbC-4821")));
        if (!content.isEmpty())
            QVERIFY(!line.contains(QString::fromLatin1(content.left(12))));
    }
    code.set_pin(QString());
    QCOMPARE(code.get_pin(), QString());
    code.set_pin(QString::fromLatin1(scr(QStringLiteral("7"))));
    QCOMPARE(code.get_pin(), QStringLiteral("7"));
}

void tst_ExternalFiles::pinKeyIsASetting()
{
    const quint64 site_key = 0x1a2b3c4d5e6f7081ULL;
    write(QStringLiteral("pin.conf"), scr(QStringLiteral("2468"), site_key) + "\n");
    write(QStringLiteral("ext.conf"), scr(QStringLiteral("https://intranet.site/"), site_key) + "\n");
    QCOMPARE(ExternalPincode().get_pin(), QString());
    {
        QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
        store.setValue(secret_setting_name(Secret::ExternalKey), QStringLiteral("0x1a2b3c4d5e6f7081"));
    }
    secret_reload();
    QCOMPARE(ExternalPincode().get_pin(), QStringLiteral("2468"));
    QCOMPARE(ExternalUrls().get_urls(), std::optional<QStringList>(QStringList{"https://intranet.site/"}));
}

void tst_ExternalFiles::urls_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("no file") << false << QByteArray() << true << QStringList{};
    QTest::newRow("empty file") << true << QByteArray() << false << QStringList{};
    QTest::newRow("second line damaged")
        << true
        << scr(QStringLiteral("https://intranet.site/")) + "\n" + "Zm9vYmFy\n" + scr(QStringLiteral("http://wiki.site/x?token=abc")) + "\n"
        << false << QStringList{"https://intranet.site/", "", "http://wiki.site/x?token=abc"};
}

void tst_ExternalFiles::urls()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(bool, absent);
    QFETCH(QStringList, urls);
    if (present)
        write(QStringLiteral("ext.conf"), content);
    ExternalUrls list;
    QCOMPARE(list.get_urls().has_value(), !absent);
    QCOMPARE(list.get_lines().has_value(), !absent);
    if (absent) {
        QVERIFY(s_log.isEmpty());
        return;
    }
    QCOMPARE(*list.get_urls(), urls);
    QCOMPARE(list.get_lines()->size(), urls.size());
    const QString n = QString::number(urls.size());
    QVERIFY(s_log.contains(QStringLiteral("ExternalUrls:: get_list_from_file :: ") + n));
    QVERIFY(s_log.contains(QStringLiteral("ExternalUrls:: decrypted :: ") + n));
    // Counts only: neither the lines nor the links.
    for (const QString& line : s_log)
        QVERIFY2(!line.contains(QLatin1String(".site")) && !line.contains(QLatin1String("Zm9v")), qPrintable(line));
}

void tst_ExternalFiles::shortcuts_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");  // icon|name|url|type|software
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no file") << false << QByteArray() << QStringList{}
                             << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed";
    QTest::newRow("not JSON") << true << QByteArray("shortcuts") << QStringList{}
                              << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size 0";
    QTest::newRow("no list") << true << QByteArray(R"({"other":[]})") << QStringList{}
                             << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size 0";
    const QByteArray list = R"({"shortcuts_list":[
        {"name":"Plan","icon":"logo.png","url":"https://plan.site/","type":"onglet"},
        {"name":"Registre","url":"C:/reg.txt","type":"logiciel","software":"notepad.exe"},
        {"name":42,"icon":7,"url":["x"]}]})";
    QTest::newRow("three shortcuts") << true << list
                                     << QStringList{"@external/logo.png|Plan|https://plan.site/|onglet|",
                                                    "|Registre|C:/reg.txt|logiciel|notepad.exe",
                                                    "@external/||||"}
                                     << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size 3";
}

void tst_ExternalFiles::shortcuts()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QFETCH(QString, logLine);
    if (present)
        write(QStringLiteral("shortcuts.conf"), content);
    ExternalShortcuts holder;
    const QList<Shortcut*> list = holder.get_shortcuts();
    QStringList got;
    for (const Shortcut* s : list) {
        QCOMPARE(s->parent(), &holder);
        got.append(s->get_icon() + '|' + s->get_name() + '|' + s->get_url() + '|' + s->get_type() + '|'
                   + s->get_software());
    }
    // "@" stands for the external path: the icon lies beside the file.
    for (QString& e : expected)
        e.replace(QLatin1Char('@'), m_external);
    QCOMPARE(got, expected);
    QVERIFY(s_log.contains(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file")));
    QVERIFY2(s_log.contains(logLine), qPrintable(s_log.join('\n')));
    if (!expected.isEmpty())
        QVERIFY(s_log.contains(QStringLiteral("ExternalShortcuts:: name :: Plan")));
}

void tst_ExternalFiles::shortcutsAppendAtEachCall()
{
    write(QStringLiteral("shortcuts.conf"), R"({"shortcuts_list":[{"name":"A"},{"name":"B"}]})");
    ExternalShortcuts holder;
    QCOMPARE(holder.get_shortcuts().size(), 2);
    const QList<Shortcut*> twice = holder.get_shortcuts();
    QCOMPARE(twice.size(), 4);
    QCOMPARE(twice.at(2)->get_name(), QStringLiteral("A"));
    QCOMPARE(twice.at(3)->get_name(), QStringLiteral("B"));
}

void tst_ExternalFiles::noExternalPathMeansTheWorkingDirectory()
{
    write(QStringLiteral("pin.conf"), scr(QStringLiteral("1357")) + "\n");
    write(QStringLiteral("shortcuts.conf"), R"({"shortcuts_list":[{"name":"A","icon":"a.png"}]})");
    Http_singleton::instance()->set_external_path(QString(""));
    QCOMPARE(ExternalPincode().get_pin(), QString());
    QVERIFY(QDir::setCurrent(m_external));
    QCOMPARE(ExternalPincode().get_pin(), QStringLiteral("1357"));
    ExternalShortcuts holder;
    QCOMPARE(holder.get_shortcuts().value(0)->get_icon(), QStringLiteral("external/a.png"));
}

QTEST_GUILESS_MAIN(tst_ExternalFiles)
#include "tst_ExternalFiles.moc"
