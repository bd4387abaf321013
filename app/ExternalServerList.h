#pragma once

#include "app/ExternalConfiguration.h"

#include <QList>
#include <QStringList>
#include <optional>

class ExternalServer;

// The import tool's view of the external servers: a configuration of its
// own (the file is read again) and a copy of its list.
class ExternalServerList
{
public:
    ExternalServerList();

    QList<ExternalServer*> get_servers() const { return m_servers; }
    // Plain server texts; nothing fills them.
    std::optional<QStringList> get_plain_list() const { return std::nullopt; }

private:
    ExternalConfiguration m_configuration;
    QList<ExternalServer*> m_servers;
};
