#include "PlayerPagesFixture.h"
#include "player/Ze_Player_qmlpresentation.h"
#include "resources/Resources.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRect>
#include <QSignalSpy>
#include <QTest>

using namespace player_pages;

// The export model as the window sees it, recording what the window
// writes and calls, in order.
class ExportModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList cameraModel MEMBER camera_model NOTIFY changed)
    Q_PROPERTY(int cameraIndex READ cameraIndex WRITE setCameraIndex NOTIFY changed)
    Q_PROPERTY(QStringList streamModel MEMBER stream_model NOTIFY changed)
    Q_PROPERTY(int streamIndex READ streamIndex WRITE setStreamIndex NOTIFY changed)
    Q_PROPERTY(QString date MEMBER date NOTIFY changed)
    Q_PROPERTY(QString beginTime READ beginTime WRITE setBeginTime NOTIFY changed)
    Q_PROPERTY(QString endTime READ endTime WRITE setEndTime NOTIFY changed)
    Q_PROPERTY(QString durationText MEMBER duration_text NOTIFY changed)
    Q_PROPERTY(bool rangeValid MEMBER range_valid NOTIFY changed)
    Q_PROPERTY(QStringList formatModel MEMBER format_model NOTIFY changed)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY changed)
    Q_PROPERTY(bool audioAvailable MEMBER audio_available NOTIFY changed)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY changed)
    Q_PROPERTY(bool overlayEnabled READ overlayEnabled WRITE setOverlayEnabled NOTIFY changed)
    Q_PROPERTY(QStringList overlaySizeModel MEMBER overlay_size_model NOTIFY changed)
    Q_PROPERTY(int overlaySizeIndex READ overlaySizeIndex WRITE setOverlaySizeIndex NOTIFY changed)
    Q_PROPERTY(QString directory MEMBER directory NOTIFY changed)
    Q_PROPERTY(QString fileBaseName READ fileBaseName WRITE setFileBaseName NOTIFY fileBaseNameChanged)
    Q_PROPERTY(QString extension MEMBER extension NOTIFY changed)

public:
    QStringList camera_model{QStringLiteral("Entrée Nord"), QStringLiteral("Quai")};
    int camera_index = 1;
    QStringList stream_model{QStringLiteral("1")};
    int stream_index = 0;
    QString date = QStringLiteral("2026-03-17");
    QString begin = QStringLiteral("10:15:00");
    QString end = QStringLiteral("10:16:00");
    QString duration_text = QStringLiteral("Durée : 00:01:00");
    bool range_valid = true;
    QStringList format_model{QStringLiteral("MP4"), QStringLiteral("AVI")};
    int format_index = 0;
    bool audio_available = true;
    bool audio = true;
    bool overlay = false;
    QStringList overlay_size_model{QStringLiteral("Petite"), QStringLiteral("Moyenne")};
    int overlay_size_index = 1;
    QString directory = QStringLiteral("/home/op/Vidéos");
    QString base_name = QStringLiteral("Quai_2026-03-17_101500");
    QString extension = QStringLiteral(".mp4");
    QStringList calls;

    int cameraIndex() const { return camera_index; }
    void setCameraIndex(int v) { camera_index = v; calls << QStringLiteral("cameraIndex=%1").arg(v); stream_index = 0; }
    int streamIndex() const { return stream_index; }
    void setStreamIndex(int v) { stream_index = v; calls << QStringLiteral("streamIndex=%1").arg(v); }
    QString beginTime() const { return begin; }
    void setBeginTime(const QString& v) { begin = v; calls << "beginTime=" + v; }
    QString endTime() const { return end; }
    void setEndTime(const QString& v) { end = v; calls << "endTime=" + v; }
    int formatIndex() const { return format_index; }
    void setFormatIndex(int v) { format_index = v; calls << QStringLiteral("formatIndex=%1").arg(v); }
    bool audioEnabled() const { return audio; }
    void setAudioEnabled(bool v) { audio = v; calls << QStringLiteral("audioEnabled=%1").arg(v); }
    bool overlayEnabled() const { return overlay; }
    void setOverlayEnabled(bool v) { overlay = v; calls << QStringLiteral("overlayEnabled=%1").arg(v); }
    int overlaySizeIndex() const { return overlay_size_index; }
    void setOverlaySizeIndex(int v) { overlay_size_index = v; calls << QStringLiteral("overlaySizeIndex=%1").arg(v); }
    QString fileBaseName() const { return base_name; }
    void setFileBaseName(const QString& v) { base_name = v; calls << "fileBaseName=" + v; }

    Q_INVOKABLE void chooseDirectory() { calls << QStringLiteral("chooseDirectory"); }
    Q_INVOKABLE bool doExport() { calls << QStringLiteral("doExport"); return true; }
    // As the player controller: the free area of the player's screen.
    QRect area;
    Q_INVOKABLE QRect available_area() const { return area; }

signals:
    void changed();
    void fileBaseNameChanged();
    void requestClose();
    void openExportRequested();
};

namespace {
QQuickItem* child(QQuickWindow* w, const char* name)
{
    QList<QQuickItem*> found;
    collect_items(w->contentItem(), QString::fromLatin1(name), &found);
    return found.value(0);
}
void click_in(QQuickWindow* w, QQuickItem* item)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}
} // namespace

// The export window over a model of its own: what it shows at each
// showing, what "Exporter" writes and in which order, when it closes.
class tst_ExportPopup : public QObject
{
    Q_OBJECT

    struct Page {
        QQmlEngine engine;
        ExportModel model;
        std::unique_ptr<QQuickWidget> view;
        QQuickWindow* popup = nullptr;
        Page()
        {
            engine.addImportPath(QStringLiteral("qrc:/qml/Viviviva/"));
            engine.rootContext()->setContextProperty("exportController", &model);
            engine.rootContext()->setContextProperty("videoController", &model);
            view = std::make_unique<QQuickWidget>(&engine, nullptr);
            view->setSource(QUrl(QStringLiteral("qrc:/qml/Viviviva/PlayerBrivane/TimelineView.qml")));
            if (view->rootObject())
                popup = view->rootObject()->property("exportPopup").value<QQuickWindow*>();
        }
        // As shown: the time fields' blanks are zeros, which their text drops.
        QString text(const char* name) { return child(popup, name)->property("displayText").toString(); }
        void open()
        {
            emit model.openExportRequested();
        }
    };

private slots:
    void initTestCase()
    {
        ostrel_init_resources();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The pages' resources come with the host.
        Ze_Player_qmlpresentation host;
    }

    void fieldsFollowTheModelAtEachShowing()
    {
        LogCapture log;
        Page p;
        QVERIFY(p.popup);
        QVERIFY(!p.popup->isVisible());
        p.open();
        QTRY_VERIFY(p.popup->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return p.popup->isExposed(); }, 10000));
        QCOMPARE(p.popup->width(), 472);
        QCOMPARE(p.popup->modality(), Qt::ApplicationModal);
        QCOMPARE(p.popup->title(), QStringLiteral("Exportation"));
        QCOMPARE(p.text("beginField"), QStringLiteral("10:15:00"));
        QCOMPARE(p.text("endField"), QStringLiteral("10:16:00"));
        QCOMPARE(p.text("nameField"), QStringLiteral("Quai_2026-03-17_101500"));
        QCOMPARE(child(p.popup, "cameraBox")->property("currentIndex").toInt(), 1);
        QCOMPARE(child(p.popup, "cameraBox")->property("displayText").toString(), QStringLiteral("Quai"));
        QCOMPARE(child(p.popup, "sizeBox")->property("currentIndex").toInt(), 1);
        QVERIFY(child(p.popup, "audioSwitch")->property("checked").toBool());
        QVERIFY(!child(p.popup, "overlaySwitch")->property("checked").toBool());
        // A single stream: its box is greyed out; the size follows the overlay switch.
        QVERIFY(!child(p.popup, "streamBox")->isEnabled());
        QVERIFY(!child(p.popup, "sizeBox")->isEnabled());
        QVERIFY(child(p.popup, "exportButton")->isEnabled());
        // Changed while hidden: shown again, the window reads the model again.
        click_in(p.popup, child(p.popup, "cancelButton"));
        QTRY_VERIFY(!p.popup->isVisible());
        p.model.begin = QStringLiteral("11:00:00");
        p.model.base_name = QStringLiteral("autre");
        p.model.overlay = true;
        p.model.range_valid = false;
        emit p.model.changed();
        p.open();
        QTRY_VERIFY(p.popup->isVisible());
        QCOMPARE(p.text("beginField"), QStringLiteral("11:00:00"));
        QCOMPARE(p.text("nameField"), QStringLiteral("autre"));
        QVERIFY(child(p.popup, "overlaySwitch")->property("checked").toBool());
        QVERIFY(child(p.popup, "sizeBox")->isEnabled());
        QVERIFY(!child(p.popup, "exportButton")->isEnabled());
        QCOMPARE(child(p.popup, "durationText")->property("color").value<QColor>(), QColor(0xFF, 0x55, 0x55));
        QCOMPARE(p.model.calls, QStringList());
        QVERIFY(log.lines_starting(QStringLiteral("[QML]")).isEmpty());
    }

    void exportSendsTheDisplayedTimesThenTheNameThenExports()
    {
        Page p;
        p.open();
        QTRY_VERIFY(p.popup->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return p.popup->isExposed(); }, 10000));
        p.popup->requestActivate();
        QTRY_VERIFY(p.popup->isActive());
        // Half a time typed over the begin field, without leaving it.
        QQuickItem* begin = child(p.popup, "beginField");
        click_in(p.popup, begin);
        QTRY_VERIFY(begin->hasActiveFocus());
        QTest::keyClick(p.popup, Qt::Key_Home);
        QTest::keyClick(p.popup, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(p.popup, Qt::Key_Delete);
        QCOMPARE(begin->property("text").toString(), QStringLiteral("::"));
        for (char ch : {'1', '3', '2'})
            QTest::keyClick(p.popup, ch);
        QCOMPARE(begin->property("displayText").toString(), QStringLiteral("13:20:00"));
        p.model.calls.clear();
        click_in(p.popup, child(p.popup, "exportButton"));
        // The button taking the focus may end the field's edit first, which
        // writes the same displayed time.
        QStringList calls = p.model.calls;
        if (calls.size() == 5 && calls.first() == QStringLiteral("beginTime=13:20:00"))
            calls.removeFirst();
        QCOMPARE(calls, (QStringList{QStringLiteral("beginTime=13:20:00"), QStringLiteral("endTime=10:16:00"),
                                     QStringLiteral("fileBaseName=Quai_2026-03-17_101500"),
                                     QStringLiteral("doExport")}));
        // It stays open until the model says the export has started.
        QTest::qWait(100);
        QVERIFY(p.popup->isVisible());
        emit p.model.requestClose();
        QTRY_VERIFY(!p.popup->isVisible());
    }

    void editsReachTheModel()
    {
        Page p;
        p.model.stream_model = {QStringLiteral("1"), QStringLiteral("2")};
        emit p.model.changed();
        p.open();
        QTRY_VERIFY(p.popup->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return p.popup->isExposed(); }, 10000));
        click_in(p.popup, child(p.popup, "overlaySwitch"));
        QTRY_VERIFY(p.model.calls.contains(QStringLiteral("overlayEnabled=1")));
        QVERIFY(child(p.popup, "streamBox")->isEnabled());
        click_in(p.popup, child(p.popup, "browseButton"));
        QVERIFY(p.model.calls.contains(QStringLiteral("chooseDirectory")));
        // A new name from the model reaches the field.
        p.model.base_name = QStringLiteral("renommé");
        emit p.model.fileBaseNameChanged();
        QCOMPARE(p.text("nameField"), QStringLiteral("renommé"));
        // Escape closes.
        p.popup->requestActivate();
        QTRY_VERIFY(p.popup->isActive());
        QTest::keyClick(p.popup, Qt::Key_Escape);
        QTRY_VERIFY(!p.popup->isVisible());
    }

    void windowFitsTheScreenArea_data()
    {
        QTest::addColumn<QRect>("area");   // the player's screen, free for windows
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1080) << false;
        QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 768) << false;
        QTest::newRow("1366 x 768 under a 40 px panel") << QRect(0, 40, 1366, 728) << false;
        QTest::newRow("a second screen, 1366 x 768") << QRect(1920, 0, 1366, 768) << false;
        QTest::newRow("a screen 600 px high") << QRect(0, 0, 1024, 600) << true;
    }

    // The window opens inside the free area of the player's screen, centred
    // on it; on a low screen its sections scroll between the title bar and
    // the buttons, which always show.
    void windowFitsTheScreenArea()
    {
        QFETCH(QRect, area);
        QFETCH(bool, scrolls);
        Page p;
        p.model.area = area;
        p.open();
        QTRY_VERIFY(p.popup->isVisible());
        // Laid out at the window's height on the next polish.
        QQuickItem* footer = child(p.popup, "exportButton");
        QTRY_VERIFY(footer && footer->mapRectToScene(QRectF(0, 0, footer->width(), footer->height())).bottom()
                                  <= p.popup->height());
        const QRect frame = p.popup->geometry();
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
        QQuickItem* sections = child(p.popup, "sectionsArea");
        QVERIFY(sections);
        QCOMPARE(sections->property("contentHeight").toDouble() > sections->height() + 0.5, scrolls);
        QCOMPARE(child(p.popup, "sectionsScrollBar") != nullptr, scrolls);
        for (const char* name : {"exportButton", "cancelButton", "closeButton"}) {
            QQuickItem* it = child(p.popup, name);
            QVERIFY2(it, name);
            const QRectF r = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
            QVERIFY2(QRectF(0, 0, frame.width(), frame.height()).contains(r), name);
        }
        p.popup->close();
    }
};

QTEST_MAIN(tst_ExportPopup)
#include "tst_ExportPopup.moc"
