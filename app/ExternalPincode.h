#pragma once

#include <QString>

// The site's security code, asked before a favourite is added or deleted:
// the first line of "external/pin.conf", scrambled under the external-files
// key. Empty (no code required) when the file, the line or the unscrambling
// fails. Never logged.
class ExternalPincode
{
public:
    ExternalPincode();

    QString get_pin() const { return m_pin; }
    // Unscrambles text under the external-files key; empty on failure.
    void set_pin(const QString& text);

private:
    QString m_pin;
};
