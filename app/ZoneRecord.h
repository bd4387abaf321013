#pragma once

#include "app/CameraRecord.h"

#include <QJsonArray>
#include <QList>
#include <QString>

// One zone of the server's zone list ("/ctrl/zones").
struct ZoneRecord {
    QString zone_id = QStringLiteral("0");
    QString zone_name;
    QJsonArray zone_cameras_list;  // as received; its objects carry "camera_id"
    QList<CameraRecord> cameras;   // not read from the server
};
