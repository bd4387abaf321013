#include "net/MainConnectionWidget.h"

#include "app/Log.h"

#include <QLabel>
#include <QVBoxLayout>

MainConnectionWidget::MainConnectionWidget(int width, int height) : QWidget(nullptr), m_width(width), m_height(height)
{
    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(0);
    m_central = new QWidget(this);
    m_central->setObjectName(QStringLiteral("central"));
    own->addWidget(m_central);

    auto* layout = new QVBoxLayout(m_central);
    auto* notice = new QLabel(QStringLiteral("La page de connexion n'est pas encore disponible dans cette version.\n"
                                             "Les serveurs favoris, la saisie d'adresse et la connexion viendront "
                                             "dans une prochaine version."),
                              m_central);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color:#d4d4d4; font-size:16px;"));
    layout->addWidget(notice);
    log_message(QStringLiteral("[INFO] MainConnectionWidget :: constructor :: connection page not available in this build"));
}

void MainConnectionWidget::apply_window_size(QSize size)
{
    m_width = size.width();
    m_height = size.height();
}

void MainConnectionWidget::show_update_banner(const QString&)
{
    log_message(QStringLiteral("[INFO] MainConnectionWidget :: update banner :: not available in this build"));
}

void MainConnectionWidget::auto_connect_favoris()
{
    log_message(QStringLiteral("[INFO] MainConnectionWidget :: auto connect favoris :: not available in this build"));
}

void MainConnectionWidget::checkConnect(const QString& serveur, bool)
{
    log_message(QStringLiteral("[WARN] MainConnectionWidget :: check connect :: not available in this build :: ")
                + log_url(serveur));
}

void MainConnectionWidget::reloadFavoris() {}

void MainConnectionWidget::display_hidden_textbox()
{
    log_message(QStringLiteral("[INFO] MainConnectionWidget :: hidden textbox :: not available in this build"));
}
