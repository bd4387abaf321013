#include "downloads/Ui_Download_presentation.h"

#include "downloads/EditTableView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace {
const char* const kPageStyle =
    "QWidget { background: #333333; color: white; font-family: \"Public Sans\"; font-size: 14px; }\n"
    "QWidget#widget_16, QWidget#widget { background-color: rgba(0,0,0,0.25);"
    " border: 2px solid rgba(255,255,255,0.2); border-radius: 5px; }\n"
    "QPushButton { background-color: #B71C1C; color: white; border: 0; border-radius: 3px; padding: 2px 5px; }\n"
    "QProgressBar::chunk { background-color: #B71C1C; }\n"
    "QTabWidget::tab-bar { alignment: center; }\n"
    "QTabBar::tab { min-width: 150px; padding: 6px; background: rgba(0,0,0,0.25); color: white; }\n"
    "QTabBar::tab:selected { background: rgba(255,255,255,0.15); }\n";

EditTableView* make_table(QWidget* parent, const char* name)
{
    auto* view = new EditTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    return view;
}
} // namespace

void Ui_Download_presentation::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("Download_presentation"));
    page->resize(1093, 674);
    page->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    page->setStyleSheet(QString::fromLatin1(kPageStyle));

    horizontalLayout = new QHBoxLayout(page);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(3, 3, 3, 1);

    widget_16 = new QWidget(page);
    widget_16->setObjectName(QStringLiteral("widget_16"));
    widget_16->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    widget_16->setLayoutDirection(Qt::LeftToRight);
    verticalLayout_10 = new QVBoxLayout(widget_16);
    verticalLayout_10->setObjectName(QStringLiteral("verticalLayout_10"));
    verticalLayout_10->setContentsMargins(0, 0, 0, 2);

    widget_17 = new QWidget(widget_16);
    widget_17->setObjectName(QStringLiteral("widget_17"));
    widget_17->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    horizontalLayout_13 = new QHBoxLayout(widget_17);
    horizontalLayout_13->setObjectName(QStringLiteral("horizontalLayout_13"));
    label_14 = new QLabel(widget_17);
    label_14->setObjectName(QStringLiteral("label_14"));
    label_14->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    label_14->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    horizontalLayout_13->addWidget(label_14);
    label_current_download = new QLabel(widget_17);
    label_current_download->setObjectName(QStringLiteral("label_current_download"));
    horizontalLayout_13->addWidget(label_current_download);
    verticalLayout_10->addWidget(widget_17);

    downloadsView = make_table(widget_16, "downloadsView");
    verticalLayout_10->addWidget(downloadsView);
    horizontalLayout->addWidget(widget_16);

    widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(2, 2, 2, 2);

    tabWidget = new QTabWidget(widget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tab_success = new QWidget();
    tab_success->setObjectName(QStringLiteral("tab_success"));
    verticalLayout_2 = new QVBoxLayout(tab_success);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    finished_downloadsView = make_table(tab_success, "finished_downloadsView");
    verticalLayout_2->addWidget(finished_downloadsView);
    tabWidget->addTab(tab_success, QString());

    tab_failure = new QWidget();
    tab_failure->setObjectName(QStringLiteral("tab_failure"));
    tab_failure->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    verticalLayout_3 = new QVBoxLayout(tab_failure);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    failure_downloadsView = make_table(tab_failure, "failure_downloadsView");
    verticalLayout_3->addWidget(failure_downloadsView);
    tabWidget->addTab(tab_failure, QString());
    verticalLayout->addWidget(tabWidget);
    horizontalLayout->addWidget(widget);

    retranslateUi(page);
    tabWidget->setCurrentIndex(0);
}

void Ui_Download_presentation::retranslateUi(QWidget* page)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("Download_presentation", text); };
    page->setWindowTitle(tr("Form"));
    label_14->setText(tr("Img"));
    label_current_download->setText(tr("En cours"));
    tabWidget->setTabText(0, tr("Réussis"));
    tabWidget->setTabText(1, tr("Échoués"));
}
