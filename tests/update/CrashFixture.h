#pragma once

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "update/CrashFileChecker.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

// What the crash-reporting tests share: the crash database of the sandbox
// home, dumps with their ".meta" files and known times, the log file with
// known lines, and the endpoint setting.
namespace crash_fixture {

inline QString database() { return CrashFileChecker::crash_folder(); }

inline QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline bool set_time(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

inline QString meta_of(const QString& dump) { return dump.left(dump.size() - 4) + QStringLiteral(".meta"); }

// Bytes of a dump: binary, with line ends and hyphens, no boundary.
inline QByteArray dump_bytes(const QString& tag)
{
    QByteArray b("MDMP\x93\xa7\0\0", 8);
    b += tag.toUtf8();
    for (int i = 0; i < 3000; ++i)
        b += char((i * 37 + 11) & 0xff);
    b += QByteArrayLiteral("\r\n--\r\n-----\0\xff\xfe\r\n");
    return b;
}

// A dump (relative to the database) with its ".meta", modified at when; its full path.
inline QString place_dump(const QString& relative, const QDateTime& when, bool with_meta = true)
{
    const QString path = database() + QLatin1Char('/') + relative;
    if (!write(path, dump_bytes(relative)))
        return QString();
    if (with_meta && !write(meta_of(path), "meta of " + relative.toUtf8()))
        return QString();
    return set_time(path, when) ? path : QString();
}

// The log file's lines before a report, one of them not valid UTF-8.
inline QByteArray known_log()
{
    return QByteArrayLiteral("[01/02/2025 10:00:00.000] \"[INFO] MAIN :: start\"\n"
                             "[01/02/2025 10:00:01.000] \"[INFO] Main Window ::Constructor\"\n"
                             "[01/02/2025 10:00:02.000] \"raw \xff\xfe bytes\"\n");
}

inline bool write_log()
{
    return write(log_file_path(), known_log());
}

// The endpoint the program reports to.
inline void use_endpoint(const QString& url)
{
    QSettings store(QStringLiteral("config"), QStringLiteral("ZeApp"));
    store.setValue(secret_setting_name(Secret::CrashReportUrl), url);
    store.sync();
    secret_reload();
}

// A clean database and log, no kiosk folder, the log handle closed.
inline void reset()
{
    Http_singleton* hs = Http_singleton::instance();
    hs->set_kiosk(false);
    hs->set_user_path(QString());
    hs->set_display_only_usb_device(false);
    log_reset_for_tests();
    QDir(database()).removeRecursively();
    QDir().mkpath(database());
    QFile::remove(log_file_path());
}

} // namespace crash_fixture
