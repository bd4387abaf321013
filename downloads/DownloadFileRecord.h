#pragma once

#include <QString>

// One file of a recording download: where it comes from, where it lands,
// which archive, day and time it belongs to and the digest the server
// announced. A plain value, copied into lists.
class DownloadFileRecord
{
public:
    DownloadFileRecord() = default;

    QString file_name() const { return m_file_name; }
    QString file_size() const { return m_file_size; }
    QString file_url() const { return m_file_url; }
    QString file_path() const { return m_file_path; }
    QString archive_path() const { return m_archive_path; }
    QString file_sha() const { return m_file_sha; }
    QString date() const { return m_date; }
    QString time() const { return m_time; }

    void set_file_name(const QString& v) { m_file_name = v; }
    void set_file_size(const QString& v) { m_file_size = v; }
    void set_file_url(const QString& v) { m_file_url = v; }
    void set_file_path(const QString& v) { m_file_path = v; }
    void set_archive_path(const QString& v) { m_archive_path = v; }
    void set_file_sha(const QString& v) { m_file_sha = v; }
    void set_date(const QString& v) { m_date = v; }
    void set_time(const QString& v) { m_time = v; }

private:
    QString m_file_name;
    QString m_file_size;     // kilobytes, as the server wrote it
    QString m_file_url;
    QString m_file_path;     // absolute local path
    QString m_archive_path;  // folder holding the day folders
    QString m_file_sha;      // expected SHA-256, hexadecimal
    QString m_date;          // yyyy-mm-dd
    QString m_time;          // hhmmss
};

// A record made from a file's place on disk: name, absolute path, and the
// archive root, day and time taken from the "brivane_" folder layout.
DownloadFileRecord parse_download_path(const QString& path);
