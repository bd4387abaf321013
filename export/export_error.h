#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The French message of each failure code of the export side, and the box
// that shows one.
class export_error : public QObject
{
    Q_OBJECT
public:
    explicit export_error(QWidget* parent_widget);

    // "Erreur inconnue." for a code outside the table; any thread.
    static QString get_error_text(int code);
    // The code's text followed by the system's cause, when there is one
    // ("... n'a pas pu être écrit. Espace disque insuffisant.").
    static QString get_error_text(int code, const QString& cause);

    // A write to the export file failed once it was open.
    static constexpr int kWriteFailed = -37;

public slots:
    // Shows the code's text in an information box; returns once it is closed.
    void error_parse(int code);
    void error_parse(int code, const QString& cause);

private:
    QPointer<QWidget> parent_widget;
};
