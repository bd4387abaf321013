#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// The certificate questions of the camera drivers. A camera whose https
// certificate fails verification is put to the user once per run and address
// (the server's certificate question, "Oui" / "Non"; refused without a box in
// kiosk mode). "Oui" pins that certificate for the address in
// AcceptedCertificates. GUI thread only.
class CameraCertificates : public QObject
{
    Q_OBJECT
public:
    enum class Answer { None, Asking, Accepted, Refused };

    static CameraCertificates* instance();

    // "host:port" of an address, host in lower case, the scheme's port when none is written.
    static QString camera_address(const QString& url);

    Answer answer(const QString& camera) const { return m_answers.value(camera, Answer::None); }

    // Asks about the certificate with that fingerprint and verification error
    // texts (one per line), records the answer and announces it; does nothing
    // when the camera was already asked. The question may run a nested event
    // loop: callers must expect to be deleted meanwhile.
    void ask(const QString& camera, const QString& fingerprint, const QString& errors);

    // Forgets the answers of this run (the pins stay in AcceptedCertificates).
    void forget_answers_for_tests() { m_answers.clear(); }

signals:
    void answered(QString camera, bool accepted);

private:
    CameraCertificates() = default;
    QHash<QString, Answer> m_answers;
};
