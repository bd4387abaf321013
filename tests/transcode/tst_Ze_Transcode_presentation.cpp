#include "TransferFixture.h"

#include "support/FakeMountTable.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"
#include "transcode/ZeDialog_date.h"
#include "transcode/ZeFile_dialog.h"
#include "transcode/Ze_drop_enable.h"
#include "transcode/Ze_transcode_presentation_model.h"
#include "transcode/Ze_transcode_presentation_treeproxy_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QUrl>
#include <QtTest>

using namespace transfer_fixture;

namespace {
const QDateTime kModified(QDate(2023, 3, 4), QTime(5, 6, 7));

QString touch(const QString& path, const QDateTime& modified = kModified)
{
    write_file(path, QByteArray("x"));
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

QStringList queued_paths(const Ze_Transcode_presentation& page)
{
    QStringList out;
    for (const QFileInfo& info : page.get_file_infos())
        out.append(info.filePath());
    return out;
}

void drop_on(QWidget* target, QMimeData* data)
{
    // Straight to the widget's event handler, as the drag manager delivers it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(target)->event(&enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(target)->event(&event);
}

// The names the explorer shows under a folder, once the model has read it.
QStringList shown_names(Ze_Transcode_presentation& page, const QString& folder, int expected_count)
{
    Ze_transcode_presentation_model* files = page.get_file_model();
    Ze_transcode_presentation_treeproxy_model* proxy = page.get_tree_proxy_model();
    QStringList names;
    (void)QTest::qWaitFor(
        [&] {
            const QModelIndex source = files->index(folder);
            if (files->canFetchMore(source))
                files->fetchMore(source);
            const QModelIndex at = proxy->mapFromSource(source);
            names.clear();
            for (int i = 0; i < proxy->rowCount(at); ++i)
                names.append(proxy->index(i, 0, at).data().toString());
            return names.size() == expected_count;
        },
        10000);
    names.sort();
    return names;
}

} // namespace

class tst_Ze_Transcode_presentation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form_texts_and_combos_data();
    void form_texts_and_combos();
    void read_transmission_fields_data();
    void read_transmission_fields();
    void drop_texts_data();
    void drop_texts();
    void start_times_data();
    void start_times();
    void input_list_rows_and_titles();
    void folder_dialog_choices_data();
    void folder_dialog_choices();
    void folder_dialog_period_and_camera_change();
    void tree_filter_rules();
    void tree_day_folder_rule();
    void tree_usb_only_data();
    void tree_usb_only();
    void double_click_adds_one_row();
};

void tst_Ze_Transcode_presentation::init()
{
    Http_singleton::instance()->set_display_only_usb_device(false);
    QDir(TransmissionKey::transmission_root()).removeRecursively();
    QDir(test_tmp() + QStringLiteral("/files")).removeRecursively();
}

void tst_Ze_Transcode_presentation::cleanup()
{
    ZeFile_dialog::set_runner_for_tests({});
    remove_external_configuration();
    Http_singleton::instance()->set_display_only_usb_device(false);
}

void tst_Ze_Transcode_presentation::form_texts_and_combos_data()
{
    QTest::addColumn<QByteArray>("configuration");
    QTest::addColumn<QStringList>("servers");
    QTest::newRow("no external configuration") << QByteArray() << QStringList();
    QTest::newRow("two external servers")
        << QByteArray(R"({"zeserverlist":[{"name":"Nord","address":"127.0.0.1","port":"8443"},)"
                      R"({"name":"Sud","address":"127.0.0.2","port":"9443"}]})")
        << QStringList{QStringLiteral("Nord"), QStringLiteral("Sud")};
}

void tst_Ze_Transcode_presentation::form_texts_and_combos()
{
    QFETCH(QByteArray, configuration);
    QFETCH(QStringList, servers);
    if (!configuration.isEmpty())
        QVERIFY(write_external_configuration(configuration));
    LogCapture log;
    Ze_Transcode_presentation page;
    Ui_Ze_Transcode_presentation& ui = page.form();

    QCOMPARE(page.objectName(), QStringLiteral("Ze_Transcode_presentation"));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    QStringList items;
    for (int i = 0; i < ui.ui_comboBox_serveurs->count(); ++i)
        items.append(ui.ui_comboBox_serveurs->itemText(i));
    QCOMPARE(items, servers);
    QCOMPARE(ui.ui_comboBox_serveurs->isEditable(), servers.isEmpty());
    QCOMPARE(ui.txt_port->isHidden(), !servers.isEmpty());
    QCOMPARE(ui.label_7->isHidden(), !servers.isEmpty());
    QCOMPARE(log.any_contains(QStringLiteral("[INFO] ZeTranscode display :: externalserver_list not empty")),
             !servers.isEmpty());
    if (!servers.isEmpty()) {
        const int at = log.index_of(QStringLiteral("[INFO] ZeTranscode display :: externalserver_list not empty"));
        const QStringList after = log.lines().mid(at + 1, 6);
        QCOMPARE(after, QStringList({QStringLiteral("[INFO] ZeTranscode display :: server     Nord"),
                                     QStringLiteral("[INFO] ZeTranscode display :: address    127.0.0.1"),
                                     QStringLiteral("[INFO] ZeTranscode display :: port       8443"),
                                     QStringLiteral("[INFO] ZeTranscode display :: server     Sud"),
                                     QStringLiteral("[INFO] ZeTranscode display :: address    127.0.0.2"),
                                     QStringLiteral("[INFO] ZeTranscode display :: port       9443")}));
    }

    QCOMPARE(ui.ui_comboBox_profils_video->count(), 4);
    QCOMPARE(ui.ui_comboBox_profils_video->itemText(3), QStringLiteral("LOW (640x480)"));
    QCOMPARE(ui.ui_comboBox_profils_image->count(), 2);
    QCOMPARE(ui.ui_comboBox_profils_image->itemText(1), QStringLiteral("MEDIUM (1280x960)"));
    QCOMPARE(ui.ui_comboBox_profils_video->currentText(), QStringLiteral("Qualité originale"));
    QCOMPARE(ui.ui_comboBox_profils_image->currentText(), QStringLiteral("Qualité originale"));
    QVERIFY(ui.button_pause_transmit->isHidden());
    QCOMPARE(ui.txt_transmit_code->maxLength(), 8);
    QCOMPARE(ui.pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    QCOMPARE(ui.label->text(), QStringLiteral("Explorateur de fichiers"));
    QCOMPARE(ui.lbl_title_informations->text(), QStringLiteral("Liste des fichiers"));
    QCOMPARE(ui.label_2->text(), QStringLiteral("Informations de transmission"));
    QCOMPARE(ui.label_title_transcode->text(), QStringLiteral("Transcodages"));
    QCOMPARE(ui.label_title_transmission->text(), QStringLiteral("Transmissions"));
    QCOMPARE(ui.button_stop_transcode->text(), QStringLiteral("Annuler et supprimer les transcodages"));
    QCOMPARE(ui.button_stop_transmit->text(), QStringLiteral("Annuler et supprimer les transmissions"));
    QCOMPARE(ui.ui_clear_list_button->text(), QStringLiteral("Vider la liste"));
    QCOMPARE(ui.send_files_list_widget->toolTip(), QStringLiteral("Glisser & Déposer ici les fichiers à transmettre"));
    QCOMPARE(ui.label_warning_message->text(),
             QStringLiteral("Attention : un code de transmission doit être associé à une seule source caméra "
                            "(même résolution et encodage vidéo)"));
    // The header pictures came from the resources, 20 x 20.
    for (const Ui_Ze_Transcode_presentation::HeaderIcon& icon : ui.header_icons()) {
        QVERIFY2(!icon.label->pixmap().isNull(), icon.picture);
        QCOMPARE(icon.label->pixmap().size(), QSize(20, 20));
    }
    QCOMPARE(ui.treeView->model(), page.get_tree_proxy_model());
    QVERIFY(ui.treeView->isColumnHidden(1) && ui.treeView->isColumnHidden(3) && !ui.treeView->isColumnHidden(0));

    page.set_geometry(QRect(3, 4, 700, 500));
    QCOMPARE(page.geometry(), QRect(3, 4, 700, 500));
    QCOMPARE(page.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(page.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

void tst_Ze_Transcode_presentation::read_transmission_fields_data()
{
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("port_field");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("port_after");
    QTest::addColumn<QString>("combo_after");
    QTest::newRow("host, port from its field") << false << "host.lan" << "8443" << false << "host.lan" << "8443"
                                               << "8443" << "host.lan";
    QTest::newRow("https host and port, stripped") << false << "https://host.lan:9443" << "" << true << "host.lan"
                                                   << "9443" << "9443" << "host.lan:9443";
    QTest::newRow("http host without port") << false << "http://host.lan" << "" << true << "host.lan" << ""
                                            << "" << "host.lan";
    QTest::newRow("scheme kept without strip") << false << "https://host.lan" << "" << false << "https" << "//host.lan"
                                               << "//host.lan" << "https://host.lan";
    QTest::newRow("cut at the last colon") << false << "a:b:7000" << "1" << false << "a:b" << "7000" << "7000"
                                           << "a:b:7000";
    QTest::newRow("empty colon port keeps the field") << false << "host:" << "555" << false << "host" << ""
                                                      << "555" << "host:";
    QTest::newRow("empty server text") << false << "" << "8443" << false << "" << "" << "8443" << "";
    QTest::newRow("external server by name") << true << "Sud" << "" << false << "127.0.0.2" << "9443" << ""
                                             << "Sud";
    QTest::newRow("external server first name") << true << "Nord" << "" << true << "127.0.0.1" << "8443" << ""
                                                << "Nord";
}

void tst_Ze_Transcode_presentation::read_transmission_fields()
{
    QFETCH(bool, external);
    QFETCH(QString, combo);
    QFETCH(QString, port_field);
    QFETCH(bool, strip);
    if (external)
        QVERIFY(write_external_configuration(
            R"({"zeserverlist":[{"name":"Nord","address":"127.0.0.1","port":"8443"},)"
            R"({"name":"Sud","address":"127.0.0.2","port":"9443"}]})"));
    Ze_Transcode_presentation page;
    Ui_Ze_Transcode_presentation& ui = page.form();
    if (external)
        ui.ui_comboBox_serveurs->setCurrentText(combo);
    else
        ui.ui_comboBox_serveurs->setEditText(combo);
    ui.txt_port->setText(port_field);
    ui.txt_transmit_code->setText(QStringLiteral("Ab3dE6gH"));
    const TransmissionFields fields = page.read_transmission_fields(strip);
    QTEST(fields.server, "server");
    QTEST(fields.port, "port");
    QCOMPARE(fields.code, QStringLiteral("Ab3dE6gH"));
    QTEST(ui.txt_port->text(), "port_after");
    QTEST(ui.ui_comboBox_serveurs->currentText(), "combo_after");
}

void tst_Ze_Transcode_presentation::drop_texts_data()
{
    QTest::addColumn<bool>("as_urls");      // text/uri-list, as file managers send; else plain text
    QTest::addColumn<QString>("text");      // plain text, or the file paths one per line
    QTest::addColumn<int>("emitted");       // drop_event signals
    QTest::addColumn<QStringList>("queued");
    const QString dir = test_tmp() + QStringLiteral("/files/");
    QTest::newRow("one file, plain") << false << QStringLiteral("file://") + dir + QStringLiteral("a.mp4") << 1
                                     << QStringList{dir + QStringLiteral("a.mp4")};
    QTest::newRow("two lines ending in LF") << false
                                            << QStringLiteral("file://%1a.mp4\nfile://%1b.mp4\n").arg(dir) << 3
                                            << QStringList{dir + QStringLiteral("a.mp4"), dir + QStringLiteral("b.mp4")};
    QTest::newRow("lines ending in CRLF") << false
                                          << QStringLiteral("file://%1a.mp4\r\nfile://%1b.mp4\r\n").arg(dir) << 3
                                          << QStringList{dir + QStringLiteral("a.mp4"), dir + QStringLiteral("b.mp4")};
    QTest::newRow("percent-encoded blank") << false << QStringLiteral("file://%1my%20clip.mp4").arg(dir) << 1
                                           << QStringList{dir + QStringLiteral("my clip.mp4")};
    QTest::newRow("accents as a file manager encodes them")
        << true << dir + QStringLiteral("été/vidéo à voir.mp4") << 1
        << QStringList{dir + QStringLiteral("été/vidéo à voir.mp4")};
    QTest::newRow("two urls") << true << dir + QStringLiteral("a b.mp4\n") + dir + QStringLiteral("c.png") << 2
                              << QStringList{dir + QStringLiteral("a b.mp4"), dir + QStringLiteral("c.png")};
    QTest::newRow("not a file address") << false << QStringLiteral("https://127.0.0.1/a.mp4\nnotes") << 2
                                        << QStringList();
    QTest::newRow("empty drop") << false << QString() << 1 << QStringList();
}

void tst_Ze_Transcode_presentation::drop_texts()
{
    QFETCH(bool, as_urls);
    QFETCH(QString, text);
    QFETCH(int, emitted);
    QFETCH(QStringList, queued);
    Ze_Transcode_presentation page;
    QSignalSpy drops(page.form().send_files_list_widget, &Ze_drop_enable::drop_event);
    LogCapture log;
    auto* data = new QMimeData;
    if (as_urls) {
        QList<QUrl> urls;
        for (const QString& path : text.split(QLatin1Char('\n')))
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
    } else {
        data->setText(text);
    }
    drop_on(page.form().send_files_list_widget, data);
    delete data;
    QCOMPARE(drops.size(), emitted);
    QCOMPARE(queued_paths(page), queued);
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] ZeDrop enable :: dropEvent ")).size(), 1);
    QCOMPARE(log.lines_starting(QStringLiteral("[INFO] ZeDrop enable :: multi drop event :: ")).size(),
             emitted > 1 ? emitted : 0);
    QCOMPARE(page.form().lbl_title_informations->text(),
             queued.isEmpty() ? QStringLiteral("Listes de fichiers")
                              : QStringLiteral("Listes de fichiers ( %1 sélectionnés )").arg(queued.size()));
}

void tst_Ze_Transcode_presentation::start_times_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("seek");  // the ".zeseek" beside a ".zevideo"; empty: none
    QTest::addColumn<QDateTime>("shown");  // invalid: the file's modification time
    const QDateTime t(QDate(2024, 1, 15), QTime(10, 30, 0));
    QTest::newRow("prefix, date, time") << "IMG_20240115_103000.jpg" << QByteArray() << t;
    QTest::newRow("one part is the date and time") << "20240115103000_cam.png" << QByteArray() << t;
    QTest::newRow("a video's suffix does not spoil its time") << "VID_20240115_103000.mp4" << QByteArray() << t;
    QTest::newRow("four parts") << "CAM_01_20240115_103000.jpg" << QByteArray() << t;
    QTest::newRow("tif") << "x_20240115_103000.tif" << QByteArray() << t;
    QTest::newRow("nine-digit time gives milliseconds") << "x_20240115_103000123.png" << QByteArray()
                                                        << t.addMSecs(123);
    QTest::newRow("no underscore: modification time") << "clip.mp4" << QByteArray() << QDateTime();
    QTest::newRow("no valid time: modification time, not 2000") << "a_b_c_d_e.jpg" << QByteArray() << QDateTime();
    QTest::newRow("two parts only") << "a_b.mp4" << QByteArray() << QDateTime();
    QTest::newRow("recording file: its first frame")
        << "1_20240115_103000.zevideo"
        << QByteArray("20240115103000:video1:frame/h264:320x240:1\n"   // five fields: skipped
                      "20240115103001250:audio1:audio/aac:100\n"       // sound line: skipped
                      "20240115103002500:video1:frame/h264:320x240:1:300\n")
        << QDateTime(QDate(2024, 1, 15), QTime(10, 30, 2, 500));
    QTest::newRow("recording file without seek index") << "1_20240115_103000.zevideo" << QByteArray() << QDateTime();
    QTest::newRow("seek index without a line that counts")
        << "1_20240115_103000.zevideo" << QByteArray("x:video1:frame/h264:320x240:1:300\n") << QDateTime();
}

void tst_Ze_Transcode_presentation::start_times()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, seek);
    QFETCH(QDateTime, shown);
    const QString path = touch(test_tmp() + QStringLiteral("/files/") + name);
    if (!seek.isEmpty()) {
        QString seek_path = path;
        seek_path.replace(QStringLiteral("zevideo"), QStringLiteral("zeseek"));
        QVERIFY(write_file(seek_path, seek));
    }
    ZeFile_presentation_widget row(QFileInfo(path), 400);
    QCOMPARE(row.get_datetime_edit()->dateTime(), shown.isValid() ? shown : kModified);
    QCOMPARE(row.get_name_label()->text(), name);
    QCOMPARE(row.windowFilePath(), QFileInfo(path).absoluteFilePath());
}

void tst_Ze_Transcode_presentation::input_list_rows_and_titles()
{
    Ze_Transcode_presentation page;
    const QString a = touch(test_tmp() + QStringLiteral("/files/a.mp4"));
    const QString b = touch(test_tmp() + QStringLiteral("/files/b.png"));
    page.get_drop_event(QStringLiteral("file://") + a);
    page.get_drop_event(QStringLiteral("file://") + a);  // already queued: no second row
    page.insert_into_transmit_list(b);
    page.insert_into_transmit_list(test_tmp() + QStringLiteral("/files/missing_20240115_103000.jpg"));
    QCOMPARE(page.get_file_widgets().size(), 3);
    QCOMPARE(page.form().lbl_title_informations->text(), QStringLiteral("Listes de fichiers ( 1 sélectionnés )"));
    page.get_drop_event(QStringLiteral("notes"));
    QCOMPARE(page.form().lbl_title_informations->text(), QStringLiteral("Listes de fichiers ( 3 sélectionnés )"));

    // The row's delete button asks first; "Non" keeps the row.
    ScriptedPrompt prompt;
    prompt.answer(QStringLiteral("Non")).answer(QStringLiteral("Oui"));
    QPushButton* remove = rows_of(page).first()->findChild<QPushButton*>();
    remove->click();
    QCOMPARE(page.get_file_widgets().size(), 3);
    remove->click();
    QCOMPARE(page.get_file_widgets().size(), 2);
    QCOMPARE(prompt.texts(), QStringList(2, QStringLiteral("Confirmer la suppression ?")));
    QCOMPARE(page.form().lbl_title_informations->text(), QStringLiteral("Liste des fichiers ( 2 sélectionnés )"));
    QVERIFY(!queued_paths(page).contains(a));

    page.delete_zefile_presentation(QStringLiteral("/no/such/row"));
    QCOMPARE(page.get_file_widgets().size(), 2);
    page.clear_zefile_presentation();
    QVERIFY(page.get_file_widgets().isEmpty());
    QVERIFY(page.get_file_infos().isEmpty());
    QCOMPARE(page.form().lbl_title_informations->text(), QStringLiteral("Liste des fichiers"));
    QCOMPARE(prompt.count(), 2);  // clearing asks nothing
}

void tst_Ze_Transcode_presentation::folder_dialog_choices_data()
{
    QTest::addColumn<QStringList>("files");     // under the dropped folder
    QTest::addColumn<QStringList>("boxes");     // check box texts
    QTest::addColumn<QStringList>("days");      // day row texts
    QTest::addColumn<int>("rows_after_yes");    // input rows once accepted
    QTest::newRow("videos and pictures") << QStringList{"a.mp4", "b.mkv", "sub/c.avi", "d.jpg", "sub/e.png", "n.txt"}
                                         << QStringList{"3 vidéos", "2 images"} << QStringList() << 5;
    QTest::newRow("pictures only") << QStringList{"d.jpg", "e.tiff"} << QStringList{"2 images"} << QStringList() << 2;
    QTest::newRow("recordings and loose videos offer the days only")
        << QStringList{"a.mp4", "2024-01-15/080000/1_20240115_080000.zevideo"} << QStringList()
        << QStringList{"2024-01-15"} << 0;
    QTest::newRow("days without recording files")
        << QStringList{"2024-01-15/080000/notes.txt", "2024-01-16/x.mp4"} << QStringList{"1 vidéos"} << QStringList()
        << 1;
    QTest::newRow("nothing importable: no dialog") << QStringList{"n.txt"} << QStringList() << QStringList() << 0;
}

void tst_Ze_Transcode_presentation::folder_dialog_choices()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, days);
    QFETCH(int, rows_after_yes);
    const QString folder = test_tmp() + QStringLiteral("/files/dropped");
    for (const QString& f : files)
        touch(folder + QLatin1Char('/') + f);
    QStringList seen_boxes;
    QStringList seen_days;
    int runs = 0;
    bool boxes_checked = true;
    bool days_unchecked = true;
    ZeFile_dialog::set_runner_for_tests([&](ZeFile_dialog* dialog) {
        ++runs;
        for (QCheckBox* box : {dialog->get_video_checkbox(), dialog->get_image_checkbox()}) {
            if (box) {
                seen_boxes.append(box->text());
                boxes_checked = boxes_checked && box->isChecked();
            }
        }
        for (ZeDialog_date* row : dialog->get_dialog_date_list()) {
            seen_days.append(row->get_checkbox_day()->text());
            days_unchecked = days_unchecked && !row->get_checkbox_day()->isChecked();
        }
        return int(QDialog::Accepted);
    });
    Ze_Transcode_presentation page;
    page.insert_into_transmit_list(folder);
    QCOMPARE(runs, boxes.isEmpty() && days.isEmpty() ? 0 : 1);
    QCOMPARE(seen_boxes, boxes);
    QCOMPARE(seen_days, days);
    QVERIFY(boxes_checked && days_unchecked);
    QCOMPARE(page.get_file_widgets().size(), rows_after_yes);

    // "No" changes nothing.
    ZeFile_dialog::set_runner_for_tests([](ZeFile_dialog*) { return int(QDialog::Rejected); });
    page.clear_zefile_presentation();
    page.insert_into_transmit_list(folder);
    QVERIFY(page.get_file_widgets().isEmpty());
}

void tst_Ze_Transcode_presentation::folder_dialog_period_and_camera_change()
{
    // A day of camera 1 every half hour from 08:00 to 17:30, camera 2 first
    // at 07:59 and again at 12:00 without its seek index, an empty time
    // folder; a second day of camera 1.
    const QString folder = test_tmp() + QStringLiteral("/files/recordings");
    const QString day = folder + QStringLiteral("/2024-01-15");
    const QDate date(2024, 1, 15);
    write_minute(day, 2, QDateTime(date, QTime(7, 59, 0)), 31);
    for (int half = 0; half < 20; ++half) {
        const QTime t = QTime(8, 0).addSecs(half * 1800);
        write_minute(day, 1, QDateTime(date, t), 60, true, t == QTime(17, 30) ? 500 : 0);
    }
    write_minute(day, 2, QDateTime(date, QTime(12, 0, 0)), 20, false);
    QDir().mkpath(day + QStringLiteral("/090500"));
    write_minute(folder + QStringLiteral("/2024-01-16"), 1, QDateTime(date.addDays(1), QTime(9, 0)), 10);

    struct Seen {
        QStringList cameras;
        QString first, last, date;
    };
    QList<Seen> seen;
    Seen first_after_change;
    Seen second_after_change;
    ZeFile_dialog::set_runner_for_tests([&](ZeFile_dialog* dialog) {
        const QList<ZeDialog_date*> rows = dialog->get_dialog_date_list();
        for (ZeDialog_date* row : rows) {
            Seen s;
            for (int i = 0; i < row->get_combobox_camera()->count(); ++i)
                s.cameras.append(row->get_combobox_camera()->itemText(i));
            s.first = row->get_timeedit_first()->time().toString(QStringLiteral("HH:mm:ss"));
            s.last = row->get_timeedit_last()->time().toString(QStringLiteral("HH:mm:ss"));
            s.date = dialog->get_date(row);
            seen.append(s);
        }
        if (rows.size() != 2)
            return int(QDialog::Rejected);
        // The user's own period on the second row must survive a change on the first.
        rows.at(1)->get_timeedit_first()->setTime(QTime(9, 0, 3));
        rows.at(0)->get_combobox_camera()->setCurrentText(QStringLiteral("1"));
        first_after_change.first = rows.at(0)->get_timeedit_first()->time().toString(QStringLiteral("HH:mm:ss"));
        first_after_change.last = rows.at(0)->get_timeedit_last()->time().toString(QStringLiteral("HH:mm:ss"));
        first_after_change.date = dialog->get_date(rows.at(0));
        second_after_change.first = rows.at(1)->get_timeedit_first()->time().toString(QStringLiteral("HH:mm:ss"));
        second_after_change.date = dialog->get_date(rows.at(1));
        rows.at(0)->get_checkbox_day()->setChecked(true);
        return int(QDialog::Accepted);
    });
    Ze_Transcode_presentation page;
    page.insert_into_transmit_list(folder);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).cameras, QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    // Camera 2: its last file has no index, so the end comes from the one before.
    QCOMPARE(seen.at(0).first, QStringLiteral("07:59:00"));
    QCOMPARE(seen.at(0).last, QStringLiteral("07:59:30"));
    QCOMPARE(seen.at(1).cameras, QStringList({QStringLiteral("1")}));
    QCOMPARE(seen.at(1).first, QStringLiteral("09:00:00"));
    QCOMPARE(seen.at(1).last, QStringLiteral("09:00:09"));
    QCOMPARE(seen.at(1).date, QStringLiteral("20240116"));
    QCOMPARE(first_after_change.first, QStringLiteral("08:00:00"));
    QCOMPARE(first_after_change.last, QStringLiteral("17:30:59"));
    QCOMPARE(first_after_change.date, QStringLiteral("20240115"));
    QCOMPARE(second_after_change.first, QStringLiteral("09:00:03"));
    QCOMPARE(second_after_change.date, QStringLiteral("20240116"));

    // Only the ticked day became a row, with its camera and period.
    const QList<ZeFile_presentation_widget*> rows = rows_of(page);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()->get_camera_name(), QStringLiteral("1"));
    QCOMPARE(rows.first()->get_first_timestamp(), QStringLiteral("20240115080000"));
    QCOMPARE(rows.first()->get_last_timestamp(), QStringLiteral("20240115173059"));
    QVERIFY(!rows.first()->get_datetime_edit());
    QCOMPARE(rows.first()->get_name_label()->text(), QStringLiteral("Camera 1"));
    QVERIFY(page.get_file_infos().isEmpty());  // day rows are not counted

    // The listing the queue uses: every camera's minutes that have their index.
    const QList<QFileInfo> listed = page.get_fileinfo_list_from_dir(day);
    QCOMPARE(listed.size(), 21);
    for (const QFileInfo& f : listed)
        QVERIFY2(f.fileName() != QStringLiteral("2_20240115_120000.zevideo"), "a minute without its index");
}

void tst_Ze_Transcode_presentation::tree_filter_rules()
{
    const QString root = test_tmp() + QStringLiteral("/files/tree");
    for (const char* name : {"clip.mp4", "x.zevideo", "notes.txt", "clip.zeseek", "photo-thumb.jpg", "a.TIF",
                             "a-thumb/inner.mp4", "A-THUMB/inner.mp4", "zeseekdir/inner.mp4", "plain/inner.mp4"})
        touch(root + QLatin1Char('/') + QLatin1String(name));
    Ze_Transcode_presentation page;
    QCOMPARE(shown_names(page, root, 5), QStringList({"A-THUMB", "a.TIF", "clip.mp4", "plain", "x.zevideo"}));
    QCOMPARE(shown_names(page, root + QStringLiteral("/A-THUMB"), 1), QStringList({"inner.mp4"}));
}

void tst_Ze_Transcode_presentation::tree_day_folder_rule()
{
    // In a recording day only a second entry of the same name is hidden:
    // its time folders, its files and a folder named like what it holds all show.
    const QString root = test_tmp() + QStringLiteral("/files/days");
    for (const char* name : {"2024-05-01/101500/1_20240501_101500.zevideo", "2024-05-01/101500/1_20240501_101500.zeseek",
                             "2024-05-01/clip.mp4", "2024-05-01/x.mp4/x.mp4", "2024-02-30/101500/clip.mp4",
                             "2024-02-30/clip.mp4"})
        touch(root + QLatin1Char('/') + QLatin1String(name));
    Ze_Transcode_presentation page;
    QCOMPARE(shown_names(page, root, 2), QStringList({"2024-02-30", "2024-05-01"}));
    QCOMPARE(shown_names(page, root + QStringLiteral("/2024-05-01"), 3), QStringList({"101500", "clip.mp4", "x.mp4"}));
    QCOMPARE(shown_names(page, root + QStringLiteral("/2024-05-01/101500"), 1), QStringList({"1_20240501_101500.zevideo"}));
    QCOMPARE(shown_names(page, root + QStringLiteral("/2024-05-01/x.mp4"), 1), QStringList({"x.mp4"}));
    // A name that is no date (30 February) is an ordinary folder.
    QCOMPARE(shown_names(page, root + QStringLiteral("/2024-02-30"), 2), QStringList({"101500", "clip.mp4"}));
    QCOMPARE(shown_names(page, root + QStringLiteral("/2024-02-30/101500"), 1), QStringList({"clip.mp4"}));
}

void tst_Ze_Transcode_presentation::tree_usb_only_data()
{
    QTest::addColumn<bool>("usb_only");
    QTest::addColumn<QStringList>("removable");  // mount names of removable drives
    QTest::addColumn<QStringList>("shown");      // what shows under the table's root
    QTest::newRow("flag off: every drive") << false << QStringList{"usb1"} << QStringList{"disk", "other", "usb1"};
    QTest::newRow("one removable drive") << true << QStringList{"usb1"} << QStringList{"usb1"};
    QTest::newRow("two removable drives") << true << QStringList{"usb1", "usb2"} << QStringList{"usb1", "usb2"};
    QTest::newRow("no removable drive: nothing") << true << QStringList() << QStringList();
}

void tst_Ze_Transcode_presentation::tree_usb_only()
{
    QFETCH(bool, usb_only);
    QFETCH(QStringList, removable);
    QFETCH(QStringList, shown);
    FakeMountTable table;
    table.add_block(QStringLiteral("/dev/sda2"), QStringLiteral("sda"), QStringLiteral("disk"), QStringLiteral("ext4"),
                    false);
    QStringList sticks;
    int n = 0;
    for (const QString& mount : removable) {
        const QString disk = QStringLiteral("sd") + QChar(char16_t('b' + n++));
        sticks.append(table.add_block(QStringLiteral("/dev/") + disk + QStringLiteral("1"), disk, mount,
                                      QStringLiteral("vfat"), true));
        touch(sticks.last() + QStringLiteral("/DCIM/clip.mp4"));
    }
    touch(table.root() + QStringLiteral("/other/clip.mp4"));
    touch(table.root() + QStringLiteral("/disk/clip.mp4"));
    table.install();
    Http_singleton::instance()->set_display_only_usb_device(usb_only);
    Ze_Transcode_presentation page;
    Ze_transcode_presentation_treeproxy_model* proxy = page.get_tree_proxy_model();
    QCOMPARE(proxy->get_removable_drives(), sticks);
    // The tree starts at the file system's root, shown only when it leads somewhere.
    QTRY_COMPARE(proxy->rowCount(QModelIndex()), shown.isEmpty() ? 0 : 1);
    if (shown.isEmpty())
        return;
    QCOMPARE(shown_names(page, table.root(), int(shown.size())), shown);
    // A removable drive's contents show whole.
    QCOMPARE(shown_names(page, table.root() + QStringLiteral("/usb1/DCIM"), 1), QStringList({"clip.mp4"}));
}

void tst_Ze_Transcode_presentation::double_click_adds_one_row()
{
    const QString root = test_tmp() + QStringLiteral("/files/clicks");
    const QString clip = touch(root + QStringLiteral("/clip.mp4"));
    touch(root + QStringLiteral("/sub/inner.mp4"));
    Ze_Transcode_presentation page;
    QCOMPARE(shown_names(page, root, 2), QStringList({"clip.mp4", "sub"}));
    Ze_transcode_presentation_model* files = page.get_file_model();
    Ze_transcode_presentation_treeproxy_model* proxy = page.get_tree_proxy_model();
    LogCapture log;
    page.tree_doubleclicked(proxy->mapFromSource(files->index(root + QStringLiteral("/sub"))));
    QVERIFY(page.get_file_widgets().isEmpty());
    emit page.form().treeView->doubleClicked(proxy->mapFromSource(files->index(clip)));
    QCOMPARE(queued_paths(page), QStringList{clip});
    QCOMPARE(log.count(QStringLiteral("[INFO] ZeTranscode display :: Tree double clicked filename ::  ") + clip), 1);
    page.tree_doubleclicked(QModelIndex());
    QCOMPARE(page.get_file_widgets().size(), 1);
}

QTEST_MAIN(tst_Ze_Transcode_presentation)
#include "tst_Ze_Transcode_presentation.moc"
