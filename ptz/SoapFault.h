#pragma once

#include <QString>

// A SOAP fault as a camera's reply gives it, in the SOAP 1.2 form (Code with
// Value and nested Subcode values, Reason Text, Detail) or the SOAP 1.1 one
// (faultcode, faultstring, detail). All empty for a reply that is no fault.
struct SoapFault {
    bool isFault = false;
    QString code;    // faultcode, or the chosen SOAP 1.2 code value
    QString reason;  // first Reason Text or faultstring
    QString detail;  // first detail text, or the chain of code values
};

// The text holds one of the markers of a fault (any case).
bool looksLikeSoapFault(const QString& reply);
// Never fails: text that is no XML is classified by what it contains.
SoapFault parseSoapFault(const QString& reply);
// "[code] reason (Detail: detail)", the parts that are known; empty for no fault.
QString faultText(const SoapFault& fault);
bool isAuthFault(const SoapFault& fault);
bool isNotSupportedFault(const SoapFault& fault);
