#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

class ExternalServer;

// The site's external configuration: the encrypted "zeconfiguration.bin"
// with the import servers and the removable-drives-only switch. Read once,
// at construction; the servers belong to this holder.
class ExternalConfiguration
{
public:
    ExternalConfiguration();
    ~ExternalConfiguration();
    ExternalConfiguration(const ExternalConfiguration&) = delete;
    ExternalConfiguration& operator=(const ExternalConfiguration&) = delete;

    // The servers in file order (the objects are shared, not copied).
    QList<ExternalServer*> get_servers() const { return m_servers; }

    // "external/" under the external path, then the data folder, then the
    // working directory; the first place where the name exists wins, even a
    // folder. An empty reference when there is none.
    QFileInfo search_and_get_configuration_file() const;
    // Decrypts and reads the file, appends its servers and sets the
    // removable-drives flag of the state object.
    void get_configuration_array(const QString& path);

    static constexpr const char* kFileName = "zeconfiguration.bin";

private:
    QList<ExternalServer*> m_servers;
};
