#pragma once

#include <QString>
#include <QStringList>

// A program that only writes the arguments it was started with, one a
// line, to its own path + ".args": it stands in for a browser.
class StubProgram
{
public:
    explicit StubProgram(const QString& path);
    QString path() const { return m_path; }
    // False until the program has run; then its arguments.
    bool has_run() const;
    QStringList arguments() const;
    void forget_run() const;

private:
    QString m_path;
};
