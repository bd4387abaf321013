#include "browser/WebPage.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "browser/UsbExplorerDialog.h"

#include <QDebug>
#include <QDir>
#include <QTimer>
#include <QWebEngineProfile>

#include <SDL.h>

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebPage::handleCertificateError);
    connect(this, &QWebEnginePage::selectClientCertificate, this, &WebPage::handleSelectClientCertificate);
    // SDL counts its initialisations, so every page may ask.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
        log_message(QStringLiteral("[INFO] Web page :: ERREUR CHARGEMENT SDL"));
}

WebPage::~WebPage() = default;

QStringList WebPage::file_patterns(const QStringList& acceptedMimeTypes)
{
    QStringList patterns;
    for (const QString& type : acceptedMimeTypes) {
        if (type == QLatin1String("image/jpeg"))
            patterns << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg");
        else if (type == QLatin1String("image/png"))
            patterns << QStringLiteral("*.png");
        else if (type == QLatin1String("image/gif"))
            patterns << QStringLiteral("*.gif");
        else if (type == QLatin1String("image/bmp"))
            patterns << QStringLiteral("*.bmp");
        else if (type == QLatin1String("application/pdf"))
            patterns << QStringLiteral("*.pdf");
        else if (!type.contains(QLatin1Char('/')))
            patterns << QStringLiteral("*") + type;
    }
    return patterns;
}

QString WebPage::file_filter(const QStringList& patterns)
{
    if (patterns.isEmpty())
        return QStringLiteral("Tous les fichiers (*)");
    return QStringLiteral("Fichiers acceptés (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& acceptedMimeTypes)
{
    log_message(QStringLiteral("[INFO] Web page :: chooseFiles on url :: ") + log_url(url()));

    if (url().toString().contains(QLatin1String("/importation/index.php"))) {
        log_message(QStringLiteral("[INFO] Web page :: chooseFiles on url :: show usb explorer dialog"));
        QStringList filters;
        for (const QString& type : acceptedMimeTypes) {
            filters << QStringLiteral("*") + type;
            log_message(QStringLiteral("[INFO] Web page :: chooseFiles on url :: mimetype :: ") + filters.last());
        }
        UsbExplorerDialog dialog(filters, Http_singleton::instance()->get_display_only_usb_device(), nullptr);
        if (dialog.exec() != QDialog::Accepted) {
            qDebug() << "Aucune sélection ou annulation.";
            return {};
        }
        for (const QString& path : dialog.selectedPaths())
            qDebug() << "Path ::" << path;
        // The page gets files only: a selected folder stands for the files under it.
        QStringList result;
        for (const QString& file : dialog.selectedFiles()) {
            qDebug() << "Fichier .zevideo trouvé:" << file;
            result << file;
        }
        return result;
    }

    const QString filter = file_filter(file_patterns(acceptedMimeTypes));
    if (mode == FileSelectOpenMultiple)
        return Prompt::open_files(nullptr, QString(), QDir::homePath(), filter);
    const QString file = Prompt::open_file(nullptr, QString(), QDir::homePath(), filter);
    return file.isEmpty() ? QStringList() : QStringList{file};
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                       const QString& sourceID)
{
    if (!document_report.isEmpty() && message.size() == document_report.size() + 1
        && message.startsWith(document_report)) {
        if (message.endsWith(QLatin1Char('1'))) {
            emit mainFrameDocument(true);
            return;
        }
        if (message.endsWith(QLatin1Char('0'))) {
            emit mainFrameDocument(false);
            return;
        }
        if (message.endsWith(QLatin1Char('2'))) {
            emit openedByFrameElsewhere();
            emit mainFrameDocument(false);
            return;
        }
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

void WebPage::handleCertificateError(QWebEngineCertificateError error)
{
    log_message(QStringLiteral("[INFO] Web page :: handleCertificateError :: url=%1 :: type=%2 :: desc=%3")
                    .arg(log_url(error.url()))
                    .arg(int(error.type()))
                    .arg(error.description()));
    // The request waits while the view asks the user.
    error.defer();
    QTimer::singleShot(0, this, [this, error] { emit createCertificateErrorDialog(error); });
}

namespace {
QString certificate_label(int number, const QSslCertificate& cert)
{
    QString subject = cert.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    if (subject.isEmpty())
        subject = cert.subjectDisplayName();
    QString issuer = cert.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    if (issuer.isEmpty())
        issuer = cert.issuerDisplayName();
    // Numbered, so that two certificates with the same names stay apart.
    return QStringLiteral("%1. %2 (émis par %3, valable jusqu'au %4)")
        .arg(number)
        .arg(subject, issuer, cert.expiryDate().toLocalTime().toString(QStringLiteral("dd/MM/yyyy")));
}
} // namespace

int WebPage::choose_client_certificate(const QUrl& host, const QList<QSslCertificate>& offered)
{
    if (offered.isEmpty())
        return -1;
    const QString none = QStringLiteral("Aucun certificat");
    QStringList items{none};
    for (int i = 0; i < offered.size(); ++i)
        items << certificate_label(i + 1, offered.at(i));

    const PromptInputQuestion q = PromptInputQuestion::item_choice(
        QStringLiteral("Certificat client"),
        QStringLiteral("Le serveur %1 demande un certificat client.\nChoisissez le certificat à présenter :")
            .arg(host.host(QUrl::FullyDecoded)
                 + (host.port() > 0 ? QLatin1Char(':') + QString::number(host.port()) : QString())),
        items);
    QString answer;
    if (!Prompt::input(q, &answer))
        return -1;
    const int index = int(items.indexOf(answer));
    return index > 0 ? index - 1 : -1;
}

void WebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection)
{
    log_message(QStringLiteral("[INFO] Web page :: handleSelectClientCertificate"));
    const QList<QSslCertificate> offered = clientCertSelection.certificates();
    if (offered.isEmpty()) {
        log_message(QStringLiteral("[WARN] Web page :: handleSelectClientCertificate :: aucun certificat client disponible"));
        clientCertSelection.selectNone();
        return;
    }
    // The user chooses; presenting an identity silently would tell every
    // server who asks who the operator is.
    const int choice = choose_client_certificate(clientCertSelection.host(), offered);
    if (choice < 0) {
        log_message(QStringLiteral("[INFO] Web page :: handleSelectClientCertificate :: aucun certificat choisi"));
        clientCertSelection.selectNone();
        return;
    }
    log_message(QStringLiteral("[INFO] Web page :: handleSelectClientCertificate :: certificat ") + QString::number(choice + 1)
                + QStringLiteral(" choisi"));
    clientCertSelection.select(offered.at(choice));
}
