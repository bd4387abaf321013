#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class ExportWithOptionsDialog;

// Answers the export folder dialogs (export/ExportWithOptionsDialog.h) that
// open while it lives, as a user would: with a folder, it waits until the
// dialog is ready, picks the folder in the embedded chooser and confirms it;
// without one, it cancels at once. GUI thread only.
class ExportDialogAnswer : public QObject
{
public:
    explicit ExportDialogAnswer(const QString& folder = QString());

    int count() const { return int(m_seen.size()); }
    // The folder: picked in the chooser and confirmed through its button.
    static void choose(ExportWithOptionsDialog* dialog, const QString& folder);

private:
    void look();

    QString m_folder;
    QTimer m_timer;
    QList<QPointer<ExportWithOptionsDialog>> m_seen;
    QList<QPointer<ExportWithOptionsDialog>> m_answered;
};
