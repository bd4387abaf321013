#include "downloads/Ui_DownloadItem_Presentation.h"

#include "downloads/SqueezeLabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace {
const char* const kRowStyle =
    "QWidget { background-color: #333333; }\n"
    "QWidget#DownloadItem_Presentation { background-color: #333333; color: #fff; font-size: 14px;"
    " font-family: \"Public Sans\"; border: 0; }\n"
    "SqueezeLabel { color: white; }\n"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white; font-size: 14px;"
    " background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px; }\n"
    "QProgressBar::chunk { background-color: #282828; width: 20px; }\n"
    "QPushButton { font-weight: 400; text-align: center; border: 1px solid transparent; font-size: 14px;"
    " padding: 2px 5px; border-radius: 3px; color: #fff; background-color: #656565; border-color: #656565;"
    " margin-left: 9px; margin-right: 9px; margin-bottom: 9px; height: 22px; }\n"
    "QPushButton:hover { color: #fff; background-color: #787878; border-color: #787878; }\n";

QPushButton* make_button(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(0, 30));
    return button;
}
} // namespace

void Ui_DownloadItem_Presentation::setupUi(QWidget* row)
{
    if (row->objectName().isEmpty())
        row->setObjectName(QStringLiteral("DownloadItem_Presentation"));
    row->setWindowModality(Qt::NonModal);
    row->resize(423, 192);
    row->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    row->setMinimumSize(QSize(0, 0));
    row->setStyleSheet(QString::fromLatin1(kRowStyle));

    horizontalLayout = new QHBoxLayout(row);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    fileIcon = new QLabel(row);
    fileIcon->setObjectName(QStringLiteral("fileIcon"));
    fileIcon->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum));
    horizontalLayout->addWidget(fileIcon);

    widget = new QWidget(row);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSizeConstraint(QLayout::SetMaximumSize);

    fileNameLabel = new SqueezeLabel(widget);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    fileNameLabel->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    fileNameLabel->setMinimumSize(QSize(0, 0));
    verticalLayout_2->addWidget(fileNameLabel);

    progressBar = new QProgressBar(widget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    verticalLayout_2->addWidget(progressBar);

    downloadInfoLabel = new SqueezeLabel(widget);
    downloadInfoLabel->setObjectName(QStringLiteral("downloadInfoLabel"));
    downloadInfoLabel->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    downloadInfoLabel->setMinimumSize(QSize(0, 0));
    verticalLayout_2->addWidget(downloadInfoLabel);
    horizontalLayout->addWidget(widget);

    widget_buttons = new QWidget(row);
    widget_buttons->setObjectName(QStringLiteral("widget_buttons"));
    widget_buttons->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    widget_buttons->setStyleSheet(QStringLiteral("background: #333333;"));
    verticalLayout = new QVBoxLayout(widget_buttons);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addItem(new QSpacerItem(17, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    tryAgainButton = make_button(widget_buttons, "tryAgainButton");
    tryAgainButton->setEnabled(false);
    verticalLayout->addWidget(tryAgainButton);
    pauseButton = make_button(widget_buttons, "pauseButton");
    pauseButton->setEnabled(false);
    verticalLayout->addWidget(pauseButton);
    stopButton = make_button(widget_buttons, "stopButton");
    verticalLayout->addWidget(stopButton);
    openButton = make_button(widget_buttons, "openButton");
    openButton->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed));
    verticalLayout->addWidget(openButton);
    openRepButton = make_button(widget_buttons, "openRepButton");
    verticalLayout->addWidget(openRepButton);
    verticalLayout->addItem(new QSpacerItem(17, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addWidget(widget_buttons, 0, Qt::AlignRight);

    retranslateUi(row);
    QMetaObject::connectSlotsByName(row);
}

void Ui_DownloadItem_Presentation::retranslateUi(QWidget* row)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("DownloadItem_Presentation", text); };
    row->setWindowTitle(tr("Form"));
    fileIcon->setText(tr("Ico"));
    fileNameLabel->setText(tr("Filename"));
    downloadInfoLabel->setText(QString());
    tryAgainButton->setText(tr("Relancer"));
    pauseButton->setText(tr("Pause"));
    stopButton->setText(tr("Stop"));
    openButton->setText(tr("Ouvrir"));
    openRepButton->setText(tr("Ouvrir dossier"));
}
