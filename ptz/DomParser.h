#pragma once

#include "ptz/Onvif_ptz.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

// Reads ONVIF replies with libxml2 and XPath. Every query matches elements by
// their local name only, so replies of any vendor, with any namespace
// prefixes, read alike. The document is parsed without network access and
// without entity substitution or DTD loading. Findings go to one Onvif_ptz
// record and three maps, read by the driver afterwards. Caller's thread, no lock.
class DomParser : public QObject
{
    Q_OBJECT
public:
    DomParser();
    ~DomParser() override;

    // Namespace -> service address; emptied first, empty when the reply does not parse.
    QMap<QString, QString> getServices(const QString& reply);
    QMap<QString, QString> getCapabilities(const QString& reply);
    // "YYYY-MM-DDThh:mm:ssZ", or empty text.
    QString getSystemDateAndTime(const QString& reply);
    // A new record (the previous one is deleted) with the reply's profiles.
    Onvif_ptz* getProfiles(const QString& reply);
    Onvif_ptz* getNodes(const QString& reply);
    // The reply's presets replace the record's list; a reply without a list
    // (no Preset, no GetPresetsResponse) leaves it.
    Onvif_ptz* getPresets(const QString& reply);
    Onvif_ptz* getStatus(const QString& reply);

    QMap<QString, QString> serviceAddresses() const { return m_service_addresses; }
    QMap<QString, QString> encoderTokens() const { return m_encoder_tokens; }
    QMap<QString, QString> videoSourceTokens() const { return m_video_source_tokens; }
    Onvif_ptz* record() const { return m_record.get(); }

private:
    QMap<QString, QString> m_service_addresses;
    QMap<QString, QString> m_encoder_tokens;
    QMap<QString, QString> m_video_source_tokens;
    std::unique_ptr<Onvif_ptz> m_record;
};
