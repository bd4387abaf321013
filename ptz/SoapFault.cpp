/*
 * Turns the text of a camera's SOAP reply into a SoapFault and sorts such faults into kinds. A
 * cheap text search decides first whether the reply is worth reading as XML. A fault element then
 * gives code, reason and detail, while a reply without one is classified by known words alone. The
 * text and kind helpers work on the finished SoapFault and give an empty text or false unless
 * isFault is set.
 */
#include "ptz/SoapFault.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <initializer_list>

namespace {

bool contains_any(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool fault_contains_any(const SoapFault& f, std::initializer_list<const char*> words)
{
    return contains_any(f.code, words) || contains_any(f.reason, words) || contains_any(f.detail, words);
}

// Compares the whole local name, so a prefix such as s: plays no part. Ignoring case lets one test
// match both detail of SOAP 1.1 and Detail of SOAP 1.2.
bool is(QStringView name, const char* expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

} // namespace

bool looksLikeSoapFault(const QString& reply)
{
    // The form with a colon finds prefixed tags such as <s:Fault, which the form with the bracket
    // misses.
    return contains_any(reply, {"<Fault", ":Fault", "<faultcode", "<faultstring", "NotAuthorized", "Unauthorized",
                                "ActionNotSupported", "InvalidArgVal"});
}

SoapFault parseSoapFault(const QString& reply)
{
    SoapFault f;
    if (!looksLikeSoapFault(reply))
        return f;

    bool seen_fault = false;
    bool in_fault = false, in_code = false, in_reason = false, in_value = false, in_detail = false;
    QStringList values;
    // A syntax error also ends the loop, because atEnd then becomes true. What was gathered before
    // the break is kept.
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.name();
            if (is(name, "Fault")) {
                seen_fault = in_fault = true;
            } else if (in_fault && is(name, "faultcode")) {
                in_code = true;
            } else if (in_fault && is(name, "faultstring")) {
                in_reason = true;
            } else if (in_fault && is(name, "Code")) {
                in_code = true;
            } else if (in_code && is(name, "Subcode")) {
            } else if (in_code && is(name, "Value")) {
                in_value = true;
            } else if (in_fault && is(name, "Reason")) {
                in_reason = true;
            } else if (in_reason && is(name, "Text")) {
            } else if (in_fault && is(name, "detail")) {
                in_detail = true;
            }
            break;
        }
        case QXmlStreamReader::Characters: {
            const QString text = xml.text().toString().trimmed();
            if (text.isEmpty())
                break;
            // Must come before the in_code test: inside a Value both flags are set, and the
            // outermost value would otherwise become the code and hide the more telling subcodes.
            if (in_value)
                values.append(text);
            else if (in_code && f.code.isEmpty())
                f.code = text;
            else if (in_reason && f.reason.isEmpty())
                f.reason = text;
            else if (in_detail && f.detail.isEmpty())
                f.detail = text;
            break;
        }
        case QXmlStreamReader::EndElement: {
            // The end of a Subcode leaves in_code set, because the enclosing Code is still open
            // and may hold further values.
            const QStringView name = xml.name();
            if (is(name, "Fault"))
                in_fault = false;
            else if (is(name, "Value"))
                in_value = false;
            else if (is(name, "Subcode")) {
            } else if (is(name, "Code") || is(name, "faultcode"))
                in_code = false;
            else if (is(name, "Reason") || is(name, "faultstring"))
                in_reason = false;
            else if (is(name, "detail"))
                in_detail = false;
            break;
        }
        default:
            break;
        }
    }

    if (seen_fault) {
        f.isFault = true;
        if (!values.isEmpty()) {
            QString chosen = values.first();
            // Searches from the innermost value outwards. With env:Sender and ter:NotAuthorized
            // the second is chosen; with env:Sender and ter:InvalidArgVal none matches and
            // env:Sender stays.
            for (qsizetype i = values.size() - 1; i >= 0; --i) {
                if (contains_any(values.at(i), {"ActionNotSupported", "NoSuchService", "NotAuthorized", "Unauthorized"})) {
                    chosen = values.at(i);
                    break;
                }
            }
            if (f.code.isEmpty())
                f.code = chosen;
            // A single value is already the code. Two or more are kept as a chain, such as
            // env:Sender -> ter:InvalidArgVal, so the subcode is not lost.
            if (f.detail.isEmpty() && values.size() >= 2)
                f.detail = values.join(QStringLiteral(" -> "));
        }
    } else {
        struct Rule {
            std::initializer_list<const char*> words;
            const char* code;
            const char* reason;
        };
        static const Rule rules[] = {
            {{"NotAuthorized", "Unauthorized"}, "NotAuthorized", "Authentication failed or insufficient permissions"},
            {{"ActionNotSupported", "OperationNotSupported"}, "ActionNotSupported",
             "Requested operation is not supported by the device"},
            {{"InvalidArgVal", "InvalidArgs"}, "InvalidArgVal", "Invalid argument value"},
            {{"NoSuchService"}, "NoSuchService", "Requested service does not exist"},
        };
        // The first matching rule wins, so the order of the table decides for a reply that holds
        // words of several rules. Without a match isFault stays false.
        for (const Rule& rule : rules) {
            if (contains_any(reply, rule.words)) {
                f.isFault = true;
                f.code = QLatin1String(rule.code);
                f.reason = QLatin1String(rule.reason);
                break;
            }
        }
    }
    if (f.isFault && f.reason.isEmpty() && !f.code.isEmpty())
        f.reason = QStringLiteral("SOAP Fault: %1").arg(f.code);
    return f;
}

QString faultText(const SoapFault& fault)
{
    if (!fault.isFault)
        return QString();
    QString text = fault.code.isEmpty() ? fault.reason : QStringLiteral("[%1] %2").arg(fault.code, fault.reason);
    if (!fault.detail.isEmpty())
        text += QStringLiteral(" (Detail: %1)").arg(fault.detail);
    return text;
}

bool isAuthFault(const SoapFault& fault)
{
    // Reason and detail count too, since the code may be general: faultcode SOAP-ENV:Client with
    // the reason Authentication failed is an authentication fault.
    return fault.isFault
        && fault_contains_any(fault, {"NotAuthorized", "Unauthorized", "InvalidSecurity", "Security", "Authentication",
                                      "PasswordDigest"});
}

bool isNotSupportedFault(const SoapFault& fault)
{
    return fault.isFault && fault_contains_any(fault, {"ActionNotSupported", "OperationNotSupported", "NoSuchService"});
}
