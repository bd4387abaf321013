/*
 * Loads the site's code at construction by unscrambling the first line of a text file.
 */
#include "app/ExternalPincode.h"

#include "app/Http_singleton.h"
#include "app/Secrets.h"
#include "app/StringScrambler.h"

#include <QFile>
#include <QTextStream>

ExternalPincode::ExternalPincode()
{
    QFile file(Http_singleton::instance()->get_external_path() + QStringLiteral("external/pin.conf"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    QStringList lines;
    // readLine() drops the line end, which therefore never reaches the unscrambling.
    while (!in.atEnd())
        lines.append(in.readLine());
    file.close();
    if (!lines.isEmpty())
        set_pin(lines.first());
}

void ExternalPincode::set_pin(const QString& text)
{
    m_pin = text.isEmpty() ? QString()
                           : StringScrambler(secret_key64(Secret::ExternalKey)).decrypt_to_string(text);
}
