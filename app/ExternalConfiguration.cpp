#include "app/ExternalConfiguration.h"

#include "app/ExternalServer.h"
#include "app/Log.h"

ExternalConfiguration::ExternalConfiguration()
{
    log_message(QStringLiteral("[INFO] ExternalConfiguration :: read :: not available in this build, no external server"));
}

ExternalConfiguration::~ExternalConfiguration()
{
    qDeleteAll(m_servers);
}
