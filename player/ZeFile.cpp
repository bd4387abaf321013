/*
 * Turns enciphered camera files, or older scrambled text lines, into a table of camera names by
 * id, and writes such a table back as one enciphered index. The camera readers take the table by
 * value and return it, so a file that yields nothing hands back what came in and calls can be
 * chained. New rows go through add_camera, which never replaces a name, so the order of reading
 * decides which name stays. hash_cameras_list builds on that order to read a whole folder.
 */
#include "player/ZeFile.h"

#include "app/Encrypt.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "player/TreePaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The position is what counts: a character found at index 2 of the scrambled row stands for the
// one at index 2 here, 'C'. Reordering this row would change every decoded line.
const QString kPlainRow = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

void log_line(const char* level, const QString& operation, const QString& detail)
{
    log_message(log_form(level, QStringLiteral("ZeFile"), operation, detail));
}

// The scrambled row of the deployment: the 62 letters and digits, each once.
// Empty when unset or not such a row (the value itself is never logged).
QString legacy_row()
{
    const QString row = secret_value(Secret::ZenfoLegacyTable);
    if (row.size() != kPlainRow.size())
        return {};
    // Sorted copies that are equal prove that the row holds the same 62 characters, each once. The
    // unsorted row is what gets returned, since its order is the key to the substitution.
    QString sorted = row;
    std::sort(sorted.begin(), sorted.end());
    QString plain = kPlainRow;
    std::sort(plain.begin(), plain.end());
    return sorted == plain ? row : QString();
}

// An id already present is left alone and not appended to order, so order gains exactly the ids
// that this call chain added, without repeats.
void add_camera(QHash<int, QString>& table, QList<int>* order, int id, const QString& name)
{
    if (table.contains(id))
        return;
    table.insert(id, name);
    if (order)
        order->append(id);
}

} // namespace

QHash<int, QString> ZeFile::check_and_parse_nfo_file(const QFileInfo& file, QHash<int, QString> table,
                                                     QList<int>* order)
{
    const QString file_name = file.fileName();
    QString name_id;
    // "12_hall.zenfo" gives the id text "12". A name containing "index" is exempt, because an
    // index covers several cameras and its prefix says nothing about one of them.
    const bool has_name_id = !file_name.contains(QLatin1String("index")) && file_name.contains(QLatin1Char('_'));
    if (has_name_id)
        name_id = file_name.left(file_name.indexOf(QLatin1Char('_')));

    const QByteArray clear = Encrypt::decrypt_file(QFile::encodeName(file.absoluteFilePath()));
    if (clear.isEmpty())
        return table;
    // Text that is not a JSON object becomes an empty object here. It then has neither a list nor
    // a name, and the table goes back unchanged.
    const QJsonObject root = QJsonDocument::fromJson(clear).object();

    const QJsonArray cameras = root.value(QLatin1String("cameras")).toArray();
    if (!cameras.isEmpty()) {
        for (const QJsonValue& v : cameras) {
            const QJsonObject camera = v.toObject();
            // A missing or non-numeric cam_id reads as 0 and is accepted as camera 0. Only -1 or
            // an empty name drops an entry, and the remaining entries are still read.
            const int id = camera.value(QLatin1String("cam_id")).toInt(0);
            const QString name = camera.value(QLatin1String("cam_name")).toString();
            if (id == -1 || name.isEmpty())
                continue;
            add_camera(table, order, id, name);
        }
        // A non-empty list settles the form: the root-level cam_id is not looked at, even when
        // every entry was skipped.
        return table;
    }

    int id = root.value(QLatin1String("cam_id")).toInt(0);
    QString name = root.value(QLatin1String("cam_name")).toString();
    if (id == -1 || name.isEmpty())
        return table;
    // The file name wins over the content: "012_x.zenfo" holding camera 7 is entered as id 12
    // under the name "CAMERA 012", the digits being kept as written. The name inside the file is
    // dropped with its id, as it belongs to the other camera.
    if (has_name_id && name_id.toInt() != id) {
        log_message(QStringLiteral("[WARN] ZeFile :: check and parse nfo file :: different camid in nfo. Set NFO filename camid"));
        id = name_id.toInt();
        name = QStringLiteral("CAMERA ") + name_id;
    }
    add_camera(table, order, id, name);
    return table;
}

QHash<int, QString> ZeFile::check_and_parse_nfo_file_old_format(const QFileInfo& file, QHash<int, QString> table,
                                                                QList<int>* order)
{
    const QString row = legacy_row();
    if (row.isEmpty()) {
        log_line("WARN", QStringLiteral("check and parse nfo file old format"),
                 QStringLiteral("no substitution table in this deployment, file not read :: ") + file.absoluteFilePath());
        return table;
    }
    QFile in(file.absoluteFilePath());
    if (!file.exists() || !in.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    while (!in.atEnd()) {
        const QString line = QString::fromUtf8(in.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        // Only the second field between underscores is used: "a_XYZ_b" gives "XYZ". A line without
        // an underscore gives an empty payload and so adds no camera.
        const QString payload = line.section(QLatin1Char('_'), 1, 1);
        QString plain;
        plain.reserve(payload.size());
        for (const QChar c : payload) {
            const qsizetype at = row.indexOf(c);
            // Characters outside the row are dropped. That includes any "=" padding, which
            // fromBase64 can do without.
            if (at >= 0)
                plain.append(kPlainRow.at(at));
        }
        // The substituted text is Base64 written backwards, so it has to be reversed before it is
        // decoded.
        std::reverse(plain.begin(), plain.end());
        const QString text = QString::fromUtf8(QByteArray::fromBase64(plain.toLatin1()));
        QString id;
        QString name;
        // "id=4|name=Hall" gives id "4" and name "Hall". When several parts carry the same key the
        // last one counts, and a line lacking either value is skipped.
        for (QString part : text.split(QLatin1Char('|'))) {
            if (part.contains(QLatin1String("id=")))
                id = QString(part).remove(QLatin1String("id="));
            if (part.contains(QLatin1String("name=")))
                name = part.remove(QLatin1String("name="));
        }
        if (!id.isEmpty() && !name.isEmpty())
            add_camera(table, order, id.toInt(), name);
    }
    in.close();
    return table;
}

void ZeFile::create_zenfo_index_file(const QFileInfo& file, const QHash<int, QString>& table)
{
    QList<int> ids = table.keys();
    // QHash hands out its keys in no fixed order, so without this sort the list could differ from
    // one run to the next.
    std::sort(ids.begin(), ids.end());
    QJsonArray cameras;
    for (int id : std::as_const(ids)) {
        log_message(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: camera  ") + QString::number(id)
                    + QStringLiteral(" - ") + table.value(id));
        QJsonObject camera;
        camera.insert(QStringLiteral("cam_id"), id);
        camera.insert(QStringLiteral("cam_name"), table.value(id));
        cameras.append(camera);
    }
    QJsonObject root;
    root.insert(QStringLiteral("cameras"), cameras);
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const QString path = file.filePath();
    log_message(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: path    ") + path);
    log_message(QStringLiteral("[INFO] ZeFile :: create zenfo index file :: value  ") + QString::fromUtf8(json));

    // The cipher's save file would write to wherever a planted link leads.
    QString why;
    if (QFileInfo::exists(file.absolutePath()) && !tree_paths::write_stays_inside(path, file.absolutePath(), &why)) {
        log_line("WARN", QStringLiteral("create zenfo index file"), QStringLiteral("write refused, ") + why);
        return;
    }
    Encrypt::encrypt_to_file(json, QFile::encodeName(path));
}

QHash<int, QString> ZeFile::hash_cameras_list(const QString& folder, QHash<int, QString> table)
{
    if (folder.isEmpty()) {
        log_message(QStringLiteral("[ERROR] ZeFile :: hash cameras list :: root directory is empty"));
        return table;
    }
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.zenfo")});
    // QDir sorts by name unless told otherwise, so when two files of the same pass name the same
    // camera, the first by file name wins.
    const QFileInfoList entries = dir.entryInfoList();
    const auto read = [&table](const QFileInfo& entry) {
        log_message(QStringLiteral("[INFO] ZeFile :: hash cameras list :: zenfo filename :: ") + entry.filePath());
        table = check_and_parse_nfo_file(entry, table);
    };
    for (const QFileInfo& entry : entries)
        if (entry.fileName().contains(QLatin1String("index")))
            read(entry);
    // The test is on the whole table, rows given by the caller included. The second pass meets the
    // index files again, which does no harm as they added nothing the first time.
    if (table.isEmpty())
        for (const QFileInfo& entry : entries)
            read(entry);
    return table;
}

// A failed read and an empty content both give a null text, so callers cannot tell them apart.
QString ZeFile::read_tag_file(const QFileInfo& file)
{
    const QByteArray clear = Encrypt::decrypt_file(QFile::encodeName(file.filePath()));
    if (clear.isEmpty())
        return QString();
    return QString::fromUtf8(clear);
}
