#include "downloads/Download_presentation.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "downloads/Presentation_Interface.h"

Download_presentation::Download_presentation(QWidget* parent) : QWidget(parent) {}

void Download_presentation::add_item(Presentation_Interface* row)
{
    log_message(QStringLiteral("[WARN] Download_presentation :: add item :: download table not available in this build"));
    delete row;
}

void Download_presentation::set_display_geometry(const QRect& geometry)
{
    setGeometry(geometry);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool Download_presentation::confirm_cancel_active_downloads(QWidget* parent)
{
    PromptQuestion q;
    q.parent = parent;
    q.icon = QMessageBox::Question;
    q.text = QStringLiteral("Téléchargements actifs");
    q.informative_text = QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?");
    q.buttons = {QStringLiteral("Non"), QStringLiteral("Oui")};
    q.roles = {QMessageBox::NoRole, QMessageBox::YesRole};
    q.default_button = 0;
    q.escape_button = 0;
    return Prompt::message(q) == 1;
}
