#pragma once

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>

class QWebEngineProfile;

// The engine page behind every web view: file choosers (the removable-drive
// picker on the import page), deferred certificate errors handed to the
// view, client certificates chosen by the user, and SDL for the plugins.
class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, QObject* parent);
    ~WebPage() override;

    // Name patterns for the accepted types of a file input, in their order.
    static QStringList file_patterns(const QStringList& acceptedMimeTypes);
    // The file dialog's filter for those patterns.
    static QString file_filter(const QStringList& patterns);
    // Asks which of the offered client certificates to present to host;
    // -1 for none, which is also the default answer.
    static int choose_client_certificate(const QUrl& host, const QList<QSslCertificate>& offered);

signals:
    void createCertificateErrorDialog(QWebEngineCertificateError error);

protected:
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);
};
