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
// view, client certificates chosen by the user, SDL for the plugins, and
// the word of the page guard on each document its main frame starts.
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

    // The console text with which the page guard reports each document the
    // main frame starts (followed by "1" for one of the view's server, "0"
    // otherwise, "2" in a tab a frame of another origin opened); empty:
    // none heard. Such lines are not passed on.
    void set_document_report(const QString& report) { document_report = report; }

signals:
    void createCertificateErrorDialog(QWebEngineCertificateError error);
    // The main frame started a document, of the view's server or not.
    void mainFrameDocument(bool on_server);
    // The page guard found the tab opened by a frame of another origin.
    void openedByFrameElsewhere();

protected:
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);

private:
    QString document_report;
};
