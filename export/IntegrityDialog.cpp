/*
 * Shows the progress and outcome of an integrity check, driven entirely by slots. The expected
 * order is is_hash_file_found, get_file_count, start_check, is_file_count_check, a begin and end
 * pair for each file, then end_check. Each step appends a label to results_layout, while
 * progress_bar follows the files begun. One button serves to close and to stop, and its text holds
 * which of the two it does. A stop is only requested through user_stopped; the dialog stays open
 * until end_check gives the button back.
 */
#include "export/IntegrityDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kDarkStyle =
    "QWidget { background-color: #121212; color: #EEEEEE; }"
    "QLabel { color: #EEEEEE; }"
    "QPushButton { background-color: #2E2E2E; color: #FFFFFF; border: 1px solid #444; padding: 6px 12px; }"
    "QPushButton:hover { background-color: #3E3E3E; }"
    "QProgressBar { border: 1px solid #555; border-radius: 5px; text-align: center; font: 14px;"
    " background-color: #1E1E1E; color: white; padding-top: 3px; padding-bottom: 3px; }"
    "QProgressBar::chunk { background-color: #00C853; width: 20px; }";
const char* const kLightStyle =
    "QWidget { background-color: palette(window); color: black; }"
    "QLabel { color: black; }"
    "QPushButton { background-color: #f0f0f0; color: black; border: 1px solid #aaa; padding: 6px 12px; }"
    "QPushButton:hover { background-color: #e0e0e0; }"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; font: 14px;"
    " background-color: rgba(255,255,255,0.2); color: black; padding-top: 3px; padding-bottom: 3px; }"
    "QProgressBar::chunk { background-color: gray; width: 20px; }";
// Also a state marker: handle_close_or_stop compares the button's text with it, so the stop label
// must be set from this constant and nowhere spelled out separately.
const QString kStop = QStringLiteral("Arrêter");
} // namespace

IntegrityDialog::IntegrityDialog(const QString& root_directory_, const QString& day_, QWidget* parent)
    : QDialog(parent), root_directory(root_directory_), day(day_)
{
    // The dialog deletes itself when closed, so it must be created with new, and a pointer kept to
    // it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // CustomizeWindowHint with only the title hint leaves the title bar without a close button;
    // action_button takes its place.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    // The palette is read before the sheet is applied, so the choice rests on the inherited theme.
    // Lightness runs from 0 to 255: a window colour of #121212 gives 18 and the dark sheet,
    // #f0f0f0 gives 240 and the light one.
    setStyleSheet(QString::fromLatin1(palette().color(QPalette::Window).lightness() < 128 ? kDarkStyle : kLightStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel(QStringLiteral("Vérification d'intégrité de la journée du ") + day, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(title);
    auto* root = new QLabel(QLatin1Char('[') + root_directory + QLatin1Char(']'), this);
    root->setAlignment(Qt::AlignCenter);
    root->setStyleSheet(QStringLiteral("font: 10px;"));
    layout->addWidget(root);

    auto* bar_box = new QWidget(this);
    bar_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* bar_layout = new QHBoxLayout(bar_box);
    progress_bar = new QProgressBar(bar_box);
    progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    progress_bar->setMinimumHeight(30);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("Vérification en attente ..."));
    // A widget's own sheet wins over the dialog's where both set a property, so changes to the
    // bar's look belong here and in end_check, which replaces this sheet.
    progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center;color:black; font: "
                       "14px; background-color: rgba(255,255,255,0.2); padding-top:3px; padding-bottom:3px; "
                       "}QProgressBar::chunk { background-color: gray; width: 20px; }"));
    bar_layout->addWidget(progress_bar);
    layout->addWidget(bar_box);

    // A box of its own lets lines added later stack between the bar and the button.
    auto* results_box = new QWidget(this);
    results_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    results_layout = new QVBoxLayout(results_box);
    layout->addWidget(results_box);

    action_button = new QPushButton(QStringLiteral("Fermer"), this);
    action_button->setStyleSheet(QStringLiteral("padding: 6px 12px; font: 12px;"));
    layout->addWidget(action_button, 0, Qt::AlignCenter);
    connect(action_button, &QPushButton::clicked, this, &IntegrityDialog::handle_close_or_stop);
}

// Adding the label to the layout hands it to the results box as parent, so it lives as long as the
// dialog. An empty style keeps the dialog's colours.
void IntegrityDialog::add_result_line(const QString& text, const QString& style)
{
    auto* label = new QLabel(text, this);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    results_layout->addWidget(label);
}

void IntegrityDialog::is_hash_file_found(bool ok)
{
    add_result_line(QStringLiteral("Fichier HASH trouvé : ") + (ok ? QStringLiteral("OK") : QStringLiteral("ERREUR")),
                    ok ? QString() : QStringLiteral("color: red;"));
}

// The maximum is the number of files, so the bar's value can be a plain file count. With n at 0,
// QProgressBar shows its busy animation instead of a fraction.
void IntegrityDialog::get_file_count(int n)
{
    files_to_check = n;
    progress_bar->setMaximum(n);
    add_result_line(QStringLiteral("Nombre de fichiers à vérifier : ") + QString::number(n), QString());
}

// From here until end_check the button stops instead of closing. The label is kept in status_label
// because end_check rewrites it in place, while the other lines stay as written.
void IntegrityDialog::start_check()
{
    files_begun = 0;
    progress_bar->setValue(0);
    action_button->setText(kStop);
    action_button->setEnabled(true);
    stop_asked = false;
    status_label = new QLabel(QStringLiteral("État de la vérification d'intégrité : EN COURS ..."), this);
    results_layout->addWidget(status_label);
}

void IntegrityDialog::is_file_count_check(bool ok)
{
    add_result_line(QStringLiteral("Intégrité du compte de fichiers : ")
                        + (ok ? QStringLiteral("OK") : QStringLiteral("ERREUR")),
                    ok ? QString() : QStringLiteral("color: red;"));
}

// Counts files begun, not finished, so the last file shows 100 % while it is still being checked.
// The division is whole: the third of 8 files gives 300 / 8, shown as 37 %. The test for 0 avoids
// dividing by zero.
void IntegrityDialog::begin_check_file(const QString& file)
{
    ++files_begun;
    progress_bar->setValue(files_begun);
    const int percent = files_to_check > 0 ? files_begun * 100 / files_to_check : 0;
    progress_bar->setFormat(QString::number(percent) + QStringLiteral(" %  [ ") + file + QStringLiteral(" ]"));
}

// Success adds nothing, which keeps the dialog short for a day of many files.
void IntegrityDialog::end_check_file(const QString& file, bool ok)
{
    if (!ok)
        add_result_line(QStringLiteral("Erreur lors de la vérification du fichier : ") + file,
                        QStringLiteral("color: red;"));
}

void IntegrityDialog::end_check(bool ok)
{
    QString status, format, colour, summary;
    // Tested before ok because the stop may come while the last entry is being checked; the check
    // can then still report true, yet the user is told it was interrupted. The summary stays empty
    // in this case.
    if (stop_asked) {
        status = QStringLiteral("État de la vérification : interrompue par l'utilisateur");
        format = QStringLiteral("Vérification arrêtée");
        colour = QStringLiteral("grey");
    } else if (ok) {
        status = QStringLiteral("État de la vérification d'intégrité : OK");
        format = QStringLiteral("Intégrité validée");
        colour = QStringLiteral("green");
        summary = QStringLiteral("Vérification d'intégrité terminée et validée");
    } else {
        status = QStringLiteral("État de la vérification d'intégrité : ERREUR");
        format = QStringLiteral("Intégrité non valide");
        colour = QStringLiteral("red");
        summary = QStringLiteral("Vérification d'intégrité terminée et non conforme");
    }
    if (stop_asked) {
        add_result_line(QStringLiteral("Vérification interrompue avant la fin."),
                        QStringLiteral("font-weight: bold; color: orange;"));
    } else if (!ok) {
        // An empty journal left the maximum at 0. Raising it to 100 ends the busy animation and
        // lets the value 100 fill the bar.
        if (progress_bar->maximum() == 0)
            progress_bar->setMaximum(100);
        progress_bar->setValue(100);
    }
    // A check stopped while still counting files ends without start_check, so there may be no
    // status label to rewrite.
    if (status_label)
        status_label->setText(status);
    progress_bar->setFormat(format);
    progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; font-weight: "
                       "bold; font-size: 14px; background-color: rgba(255,255,255,0.2);padding-top:3px; "
                       "padding-bottom:3px; }QProgressBar::chunk { background-color: ")
        + colour + QStringLiteral("; width: 20px; }"));
    results_layout->addSpacing(20);
    auto* label = new QLabel(summary, this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-weight: bold;") + (!ok && !stop_asked ? QStringLiteral("color: red;")
                                                                                   : QString()));
    results_layout->addWidget(label);
    // Any text other than kStop turns the button back into a close button. It may have been
    // disabled by a stop, so it is enabled before it takes the focus, which a disabled widget
    // can't hold.
    action_button->setText(QStringLiteral("Fermer"));
    action_button->setEnabled(true);
    action_button->setFocus(Qt::OtherFocusReason);
}

void IntegrityDialog::handle_close_or_stop()
{
    if (action_button->text() != kStop) {
        close();
        return;
    }
    // Set before user_stopped is emitted, since a directly connected receiver could lead to
    // end_check before emit returns.
    stop_asked = true;
    add_result_line(QStringLiteral("Arrêt de la vérification demandé par l'utilisateur."), QStringLiteral("color: orange;"));
    // Bars a second request while the entry under way finishes; end_check enables the button
    // again.
    action_button->setEnabled(false);
    emit user_stopped();
}
