#include "app/ExternalUrls.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"

#include <QFile>
#include <QTextStream>

ExternalUrls::ExternalUrls()
{
    m_lines = get_list_from_file();
    if (!m_lines)
        return;
    const StringScrambler scrambler(secret_key64(Secret::ExternalKey));
    QStringList urls;
    for (const QString& line : *m_lines)
        urls.append(scrambler.decrypt_to_string(line));
    m_urls = urls;
    log_message(QStringLiteral("ExternalUrls:: decrypted :: ") + QString::number(urls.size()));
}

std::optional<QStringList> ExternalUrls::get_list_from_file() const
{
    QFile file(Http_singleton::instance()->get_external_path() + QStringLiteral("external/ext.conf"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    QStringList lines;
    while (!in.atEnd())
        lines.append(in.readLine());
    file.close();
    log_message(QStringLiteral("ExternalUrls:: get_list_from_file :: ") + QString::number(lines.size()));
    return lines;
}
