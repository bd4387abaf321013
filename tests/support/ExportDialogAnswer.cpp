#include "support/ExportDialogAnswer.h"

#include "export/ExportWithOptionsDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

ExportDialogAnswer::ExportDialogAnswer(const QString& folder) : m_folder(folder)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ExportDialogAnswer::look);
    m_timer.start();
}

void ExportDialogAnswer::choose(ExportWithOptionsDialog* dialog, const QString& folder)
{
    QFileDialog* chooser = dialog->chooser();
    // Inside the folder with nothing selected: the chooser answers the folder itself.
    chooser->setDirectory(folder);
    if (QPushButton* button = dialog->acceptButton(); button && button->isEnabled())
        button->click();
    else
        static_cast<QDialog*>(chooser)->accept();
}

void ExportDialogAnswer::look()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<ExportWithOptionsDialog*>(w);
        if (!dialog || !dialog->isVisible() || m_answered.contains(dialog))
            continue;
        if (!m_seen.contains(dialog))
            m_seen.append(dialog);
        if (m_folder.isEmpty()) {
            m_answered.append(dialog);
            dialog->reject();
        } else if (dialog->isReady()) {
            m_answered.append(dialog);
            choose(dialog, m_folder);
        }
    }
}
