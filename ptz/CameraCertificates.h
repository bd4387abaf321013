#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// The certificate questions of the camera drivers. A camera whose https
// certificate fails verification is put to the user once per run, address and
// certificate (the server's certificate question, "Oui" / "Non"; refused
// without a box in kiosk mode), so a camera that shows another certificate
// than the one accepted is asked about again. "Oui" pins that certificate for
// the address in AcceptedCertificates. GUI thread only.
class CameraCertificates : public QObject
{
    Q_OBJECT
public:
    enum class Answer { None, Asking, Accepted, Refused };

    static CameraCertificates* instance();

    // "host:port" of an address, host in lower case, the scheme's port when none is written.
    static QString camera_address(const QString& url);

    // The answer about that certificate at that address.
    Answer answer(const QString& camera, const QString& fingerprint) const
    {
        return m_answers.value(key(camera, fingerprint), Answer::None);
    }

    // Asks about the certificate with that fingerprint and verification error
    // texts (one per line), records the answer and announces it; does nothing
    // when it was already asked about. A certificate accepted earlier that no
    // longer is the pinned one (another was accepted since) is asked about
    // again. The question may run a nested event loop: callers must expect to
    // be deleted meanwhile.
    void ask(const QString& camera, const QString& fingerprint, const QString& errors);

    // Forgets the answers of this run (the pins stay in AcceptedCertificates).
    void forget_answers_for_tests() { m_answers.clear(); }

signals:
    void answered(QString camera, QString fingerprint, bool accepted);

private:
    CameraCertificates() = default;
    static QString key(const QString& camera, const QString& fingerprint)
    {
        return camera + QLatin1Char(' ') + fingerprint;
    }
    QHash<QString, Answer> m_answers;
};
