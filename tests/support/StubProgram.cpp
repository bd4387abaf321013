#include "support/StubProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

StubProgram::StubProgram(const QString& path) : m_path(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.part\"\n"
                   "mv \"$0.args.part\" \"$0.args\"\n");
        file.close();
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    forget_run();
}

bool StubProgram::has_run() const
{
    return QFileInfo::exists(m_path + QStringLiteral(".args"));
}

QStringList StubProgram::arguments() const
{
    QFile file(m_path + QStringLiteral(".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

void StubProgram::forget_run() const
{
    QFile::remove(m_path + QStringLiteral(".args"));
}
