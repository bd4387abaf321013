#include "ptz/CameraCertificates.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "net/AcceptedCertificates.h"
#include "net/NetworkAccessManager.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

// "host:port", an IPv6 host in brackets.
QString shown_address(const QString& camera)
{
    const qsizetype colon = camera.lastIndexOf(QLatin1Char(':'));
    const QString host = camera.left(colon);
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QStringLiteral("]") + camera.mid(colon) : camera;
}

} // namespace

CameraCertificates* CameraCertificates::instance()
{
    static CameraCertificates certificates;
    return &certificates;
}

QString CameraCertificates::camera_address(const QString& url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
    return u.host().toLower() + QLatin1Char(':') + QString::number(port);
}

void CameraCertificates::ask(const QString& camera, const QString& fingerprint, const QString& errors)
{
    const Answer before = answer(camera, fingerprint);
    const bool still_pinned = AcceptedCertificates::for_host(camera) == fingerprint;
    if (before != Answer::None && !(before == Answer::Accepted && !still_pinned))
        return;
    m_answers.insert(key(camera, fingerprint), Answer::Asking);
    log_message(QStringLiteral("[INFO] Native PTZ interface :: certificate :: ") + camera
                + QStringLiteral(" :: SHA256 fingerprint: ") + fingerprint);

    bool accepted = false;
    if (Http_singleton::instance()->is_kiosk()) {
        log_message(QStringLiteral("[INFO] Native PTZ interface :: certificate :: refused in kiosk mode"));
    } else {
        PromptQuestion question;
        question.icon = QMessageBox::Warning;
        question.title = QCoreApplication::applicationName();
        // The user is told which camera is to be trusted.
        question.text = QStringLiteral("Caméra %1\n\n").arg(shown_address(camera))
            + NetworkAccessManager::ssl_errors_question(errors, fingerprint);
        question.buttons = QStringList{QStringLiteral("Oui"), QStringLiteral("Non")};
        question.roles = {QMessageBox::YesRole, QMessageBox::NoRole};
        accepted = Prompt::message(question) == 0;
    }
    if (accepted)
        AcceptedCertificates::add_for_host(camera, fingerprint);
    m_answers.insert(key(camera, fingerprint), accepted ? Answer::Accepted : Answer::Refused);
    log_message(QStringLiteral("[INFO] Native PTZ interface :: certificate :: ") + camera
                + (accepted ? QStringLiteral(" :: accepted") : QStringLiteral(" :: refused")));
    emit answered(camera, fingerprint, accepted);
}
