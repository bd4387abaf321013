#include "update/UpdateDialog.h"

#include "app/Log.h"
#include "update/UpdateDialogController.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWidget>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_update_qrc()
{
    Q_INIT_RESOURCE(update);
}

UpdateDialog::UpdateDialog(DownloadBinary* updater, QWidget* parent) : QDialog(parent)
{
    init_update_qrc();
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(tr("Mise à jour"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qml/Viviviva/"));

    m_controller = new UpdateDialogController(updater, this);
    connect(m_controller, &UpdateDialogController::closeRequested, this, &UpdateDialog::reject);
    connect(m_controller, &UpdateDialogController::quitRequested, this, &UpdateDialog::onQuitRequested);

    m_view = new QQuickWidget(m_engine, this);
    m_view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    m_view->setAttribute(Qt::WA_AlwaysStackOnTop);
    m_view->setClearColor(Qt::transparent);
    m_view->rootContext()->setContextProperty(QStringLiteral("updateController"), m_controller);
    m_view->setSource(QUrl(QStringLiteral("qrc:/qml/Autoupdate/qml/UpdateDialog.qml")));
    if (m_view->status() == QQuickWidget::Error) {
        for (const QQmlError& e : m_view->errors())
            log_message(QStringLiteral("[ERROR] UpdateDialog QML :: ") + e.toString());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dialog is exactly the page's size, whatever the screen.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);

    m_controller->startChangelogFetch();
}

UpdateDialog::~UpdateDialog()
{
    // The page goes first: its bindings must not outlive the controller.
    if (m_view)
        m_view->setSource(QUrl());
}

void UpdateDialog::reject()
{
    const UpdateDialogController::State s = m_controller->state();
    if (s == UpdateDialogController::Downloading || s == UpdateDialogController::Success)
        return;
    QDialog::reject();
}

void UpdateDialog::onQuitRequested()
{
    accept();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void UpdateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWidget* p = parentWidget()) {
        QRect frame = geometry();
        frame.moveCenter(p->frameGeometry().center());
        move(frame.topLeft());
    }
}
