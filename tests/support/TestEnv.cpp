#include "support/TestEnv.h"

#include <QDir>

QString test_home() { return QDir::homePath(); }
QString test_tmp() { return QDir::tempPath(); }
QString source_path(const QString& relative)
{
#ifdef OSTREL_SOURCE_DIR
    return QStringLiteral(OSTREL_SOURCE_DIR "/") + relative;
#else
    return QDir::current().absoluteFilePath(relative);
#endif
}
