#pragma once

#include <QStringList>
#include <optional>

// The site's external links: "external/ext.conf", one URL per line, each
// scrambled under the external-files key. Absent when the file cannot be
// opened; a line that does not unscramble gives an empty entry. Only
// counts are logged.
class ExternalUrls
{
public:
    ExternalUrls();

    std::optional<QStringList> get_urls() const { return m_urls; }
    // The lines as read, still scrambled.
    std::optional<QStringList> get_lines() const { return m_lines; }

    std::optional<QStringList> get_list_from_file() const;

private:
    std::optional<QStringList> m_lines;
    std::optional<QStringList> m_urls;
};
