#pragma once

#include <QString>

// One favourite server as read from the settings store (Settings::get_favoris).
// A plain value: it holds no reference to the store.
struct FavorisEntry {
    int id = -1;                 // the "0" value; -1 when missing
    QString address;             // host, or host:port
    QString port;                // legacy serv_port, read only
    QString login;
    QString password;            // never logged or shown
    QString label;
    QString connection_url;
    QString auto_connect;        // "true" when it connects automatically, else empty
    QString key;                 // the key it was read for; empty for an unusable key
    QString ssl_expiration_date; // registered certificate identity text
    int group_position = -1;
    bool secure = false;         // legacy serv_ishttps
};
