#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class DetailDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

// The dialog through which the user reports a crash (a dump path given:
// send the dump with the log, or discard it) or sends the log file alone to
// support (empty dump path). Sending hands everything to a DumpSender and
// closes at once; a report that does not go is told afterwards. Deleted when
// it closes.
class ReporterWidget : public QDialog
{
    Q_OBJECT
public:
    ReporterWidget(const QString& dump_file_name, const QString& dump_path, QWidget* parent = nullptr);
    ~ReporterWidget() override;

    bool is_log_sending() const { return m_dump_path.isEmpty(); }
    QString dump_path() const { return m_dump_path; }

signals:
    void emailAdressChanged(const QString& text);
    void commentChanged(const QString& text);

public slots:
    void onSendClicked();
    void onDiscardClicked();
    void showDetails();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build_form();
    void apply_base_texts();
    void apply_mode_texts();
    QString dump_date_text() const;
    void warn(const QString& title, const QString& text);
    // A report (or the logs alone) that could not be sent, and why.
    static void tell_not_sent(bool log_only, const QString& cause);

    QPointer<DetailDialog> m_details;
    bool m_description_edited = false;
    QString m_dump_file_name;
    QString m_dump_path;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_crash_date = nullptr;
    QLabel* m_email_label = nullptr;
    QLineEdit* m_email = nullptr;
    QLabel* m_description_label = nullptr;
    QLabel* m_description_hint = nullptr;
    QTextEdit* m_comment = nullptr;
    QLabel* m_required_hint = nullptr;
    QPushButton* m_detail_button = nullptr;
    QPushButton* m_quit_button = nullptr;
    QPushButton* m_send_button = nullptr;
};
