/*
 * Builds a small recording tree on disk, then finds and clicks items in the Qt Quick page that a
 * QQuickWidget shows. PlayerTree::make() comes first: it writes minutes, camera names, alarm
 * pictures, tags and previews, has ZeIndexManager index the three days, and keeps the alarm paths
 * for tests to compare with. The free functions hold no state: find_item() and find_items() look
 * an item up by name, page_point() turns it into widget coordinates, and click() sends the mouse
 * event there.
 */
#pragma once

// A recording tree for the player's pages, and helpers to reach the pages'
// items. Days in January and March 2026 (February empty; March starts on a
// Sunday and has 31 days), two cameras, a second stream, alarms with and
// without thumbnails, tags with and without names, previews.

#include "player/ZeIndexManager.h"
#include "support/QuickItems.h"
#include "support/RecordingTree.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QString>
#include <QTest>

namespace player_pages {

inline const QString kNord = QStringLiteral("Entrée Nord");
inline const QString kQuai = QStringLiteral("Quai");
inline const QString kParking = QStringLiteral("Parking");
inline const QDate kJanuaryDay(2026, 1, 12);
inline const QDate kEarlyMarch(2026, 3, 3);
inline const QDate kLastDay(2026, 3, 17);

// The tree is null and the alarm paths are empty until make() has run, so root() must not be
// called before it.
struct PlayerTree {
    std::unique_ptr<RecordingTree> tree;
    QStringList alarm_full;   // 10:15:20 on the last day, camera 1: picture, thumbnail
    QString alarm_thumb_only; // 10:16:10, camera 1
    QString alarm_no_thumb;   // 10:15:50, camera 1: picture only

    QDateTime at(const QDate& day, QTime t) const { return QDateTime(day, t); }

    // Playable minutes on the last day for camera 1 (00:00; 10:15 and 10:16
    // with two streams) and camera 2 (10:15); placeholders elsewhere.
    bool make(const QString& base)
    {
        tree = std::make_unique<RecordingTree>(base);
        const auto minute = [&](int camera, const QDate& day, QTime start, QStringList streams) {
            // The recipe takes only a time of day, so the full date is set on the next line. The
            // 60 * 5 and the fps of 5 belong together: 300 frames at 5 a second fill one minute,
            // so change both or neither.
            MinuteRecipe s = MinuteRecipe::at(camera, start, 60 * 5);
            s.start = QDateTime(day, start);
            s.media.fps = 5;
            s.streams = streams;
            return tree->add_minute(s);
        };
        minute(1, kLastDay, QTime(10, 15), {QStringLiteral("1"), QStringLiteral("2")});
        minute(1, kLastDay, QTime(10, 16), {QStringLiteral("1"), QStringLiteral("2")});
        minute(2, kLastDay, QTime(10, 15), {QStringLiteral("1")});
        minute(1, kLastDay, QTime(0, 0), {QStringLiteral("1")});
        tree->add_placeholder_minute(1, at(kLastDay, QTime(12, 0)));
        tree->add_placeholder_minute(1, at(kEarlyMarch, QTime(8, 0)));
        // Camera 3 records on this day alone, so January's camera list shares nothing with
        // March's.
        tree->add_placeholder_minute(3, at(kJanuaryDay, QTime(9, 30)));
        for (const QDate& d : {kLastDay, kEarlyMarch}) {
            // Both March days name cameras 1 and 2, although the early one has a minute of camera
            // 1 only.
            const QString day = tree->day_folder(d);
            if (!RecordingTree::write_camera_file(day + "/1_camera.zenfo", 1, kNord)
                || !RecordingTree::write_camera_file(day + "/2_camera.zenfo", 2, kQuai)
                || !RecordingTree::write_camera_index(day + "/index.zenfo", {{1, kNord}, {2, kQuai}}))
                return false;
        }
        const QString january = tree->day_folder(kJanuaryDay);
        if (!RecordingTree::write_camera_file(january + "/3_camera.zenfo", 3, kParking)
            || !RecordingTree::write_camera_index(january + "/index.zenfo", {{3, kParking}}))
            return false;

        alarm_full = tree->add_alarm_picture(1, 7, at(kLastDay, QTime(10, 15, 20)));
        const QStringList thumb_only = tree->add_alarm_picture(1, 9, at(kLastDay, QTime(10, 16, 10)));
        // The returned list starts with the full picture and ends with its thumbnail; deleting one
        // of the two files gives each incomplete alarm.
        QFile::remove(thumb_only.first());
        alarm_thumb_only = thumb_only.last();
        const QStringList no_thumb = tree->add_alarm_picture(1, 8, at(kLastDay, QTime(10, 15, 50)));
        QFile::remove(no_thumb.last());
        alarm_no_thumb = no_thumb.first();

        tree->add_tag(1, at(kLastDay, QTime(10, 15, 40)),
                      {{QStringLiteral("tag_name"), QStringLiteral("Livraison")},
                       {QStringLiteral("tag_description"), QStringLiteral("Camion au quai")}});
        tree->add_tag(1, at(kLastDay, QTime(10, 16, 30)));
        tree->add_preview(1, at(kLastDay, QTime(10, 15)));
        tree->add_preview(1, at(kLastDay, QTime(10, 16)));

        // Indexing comes last because it works on what the day folders already hold; anything
        // added to the tree belongs above this.
        ZeIndexManager manager;
        for (const QDate& d : {kJanuaryDay, kEarlyMarch, kLastDay})
            manager.background_generation(tree->day_folder(d));
        // Looks for .zeindex/2026-03-17/zevideoindex.json under the root; the other two days'
        // indexes have no part in the result.
        return QFileInfo::exists(tree->root() + "/.zeindex/" + kLastDay.toString(Qt::ISODate) + "/zevideoindex.json");
    }
    QString root() const { return tree->root(); }
};

inline QList<QQuickItem*> find_items(QQuickWidget* page, const QString& name)
{
    QList<QQuickItem*> out;
    if (page && page->quickWindow())
        collect_items(page->quickWindow()->contentItem(), name, &out);
    return out;
}

// Returns null when the page has no root object or nothing bears the name.
inline QQuickItem* find_item(QQuickWidget* page, const QString& name)
{
    if (!page || !page->rootObject())
        return nullptr;
    // findChild() searches descendants only, so the root's own name is compared first.
    if (page->rootObject()->objectName() == name)
        return page->rootObject();
    if (auto* item = page->rootObject()->findChild<QQuickItem*>(name))
        return item;
    // Items made by a view's delegates can be in the visual tree without being QObject children of
    // the root, so the window's items are searched too. value(0) gives null on an empty list.
    return find_items(page, name).value(0);
}

// The centre of item (or a point in it) in the page widget's coordinates.
inline QPoint page_point(QQuickItem* item, QPointF at = QPointF(-1, -1))
{
    // A negative x alone selects the centre: an 80 by 20 item gives (40, 10).
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    return item->mapToScene(at).toPoint();
}

// The item is dereferenced for its position, so check the result of find_item() before passing it
// here.
inline void click(QQuickWidget* page, QQuickItem* item, QPointF at = QPointF(-1, -1),
                  Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(page, button, {}, page_point(item, at));
}

} // namespace player_pages
