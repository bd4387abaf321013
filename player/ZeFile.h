#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The camera information files (".zenfo") and tag files (".zetag") of a
// recording day, both enciphered with the file cipher. A camera table maps a
// camera id to its name; readers add the cameras of one file to it and keep
// the name already in the table (the first file read wins). Never
// instantiated: every operation is static and may run on any thread.
class ZeFile : public QObject
{
    Q_OBJECT
public:
    ZeFile() = delete;

    // The list form ("cameras": [{"cam_id", "cam_name"}...]) or the single
    // form (at the root; a file named "<id>_..." whose content names another
    // camera is taken as "CAMERA <id>"). order (may be null) gets the ids
    // added to the table, in the file's order.
    static QHash<int, QString> check_and_parse_nfo_file(const QFileInfo& file, QHash<int, QString> table,
                                                        QList<int>* order = nullptr);
    // The older plain-text lines; read only with the deployment's substitution
    // row ("zenfo_legacy_table"), otherwise nothing is added.
    static QHash<int, QString> check_and_parse_nfo_file_old_format(const QFileInfo& file, QHash<int, QString> table,
                                                                   QList<int>* order = nullptr);
    // Writes the table in the list form, compact, by camera id, so that the
    // same table always gives the same file. A target that is a link leading
    // out of its folder is refused (logged), never written through.
    static void create_zenfo_index_file(const QFileInfo& file, const QHash<int, QString>& table);
    // The cameras of the folder's "*.zenfo" files: camera indexes first, every
    // file only when they yield none.
    static QHash<int, QString> hash_cameras_list(const QString& folder, QHash<int, QString> table);
    // The deciphered text, or a null text.
    static QString read_tag_file(const QFileInfo& file);
};
