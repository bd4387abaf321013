#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>

// Why an export's last run failed, in the user's words ("Espace disque
// insuffisant", "Dossier « ... » introuvable"): written by the export's
// thread before it emits error(code), read by its row once the code has
// arrived. Empty when the code says all there is.
class ExportCause
{
public:
    void set(const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        m_text = text;
    }
    QString get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_text;
    }

private:
    mutable QMutex m_mutex;
    QString m_text;
};
