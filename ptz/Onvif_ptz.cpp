#include "ptz/Onvif_ptz.h"

#include <QPair>

Onvif_preset_token::Onvif_preset_token(QString token, QString name, QObject* parent)
    : QObject(parent)
    , m_token(std::move(token))
    , m_name(std::move(name))
{
}

Onvif_ptz::Onvif_ptz(QObject* parent)
    : QObject(parent)
{
}

void Onvif_ptz::addProfileToken(const QString& token)
{
    if (!m_profile_tokens.contains(token))
        m_profile_tokens.append(token);
}

void Onvif_ptz::addNodeToken(const QString& token)
{
    if (!m_node_tokens.contains(token))
        m_node_tokens.append(token);
}

void Onvif_ptz::setPresets(const QList<QPair<QString, QString>>& token_and_name)
{
    qDeleteAll(m_presets);
    m_presets.clear();
    for (const auto& [token, name] : token_and_name)
        m_presets.append(new Onvif_preset_token(token, name, this));
}
