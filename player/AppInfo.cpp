#include "player/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString AppInfo::appDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString AppInfo::workingDir() const
{
    return QDir::currentPath();
}

// By the paths' texts alone: the folders need not exist.
QString AppInfo::parent_app_dir(const QString& app_dir)
{
    const QFileInfo dir(QDir::cleanPath(QFileInfo(app_dir).absoluteFilePath()));
    QString parent = dir.absolutePath();
    if (dir.fileName() == QLatin1String("bin"))
        parent = QFileInfo(parent).absolutePath();
    return parent;
}

QString AppInfo::parent_brivane_dir(const QString& app_dir)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:brivane)_[0-9a-f]{4}(?:-[0-9a-f]{4}){3}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString path = QDir::cleanPath(QFileInfo(app_dir).absoluteFilePath());
    for (;;) {
        const QFileInfo dir(path);
        if (pattern.match(dir.fileName()).hasMatch())
            return path;
        const QString up = dir.absolutePath();
        if (up == path)
            return QString();
        path = up;
    }
}
