#pragma once

#include <QList>

class ExternalServer;

// The site's external configuration (server list). Reading the encrypted
// configuration file is not built yet: the list stays empty and the
// constructor says so in the log.
class ExternalConfiguration
{
public:
    ExternalConfiguration();
    ~ExternalConfiguration();
    ExternalConfiguration(const ExternalConfiguration&) = delete;
    ExternalConfiguration& operator=(const ExternalConfiguration&) = delete;

    // The servers in file order; the objects belong to this holder.
    QList<ExternalServer*> get_servers() const { return m_servers; }

private:
    QList<ExternalServer*> m_servers;
};
