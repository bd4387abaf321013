#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// Shows the progress and the verdict of one IntegrityCheck and lets the user
// stop it: green for a confirmed day, red for a failure, grey and orange for
// a stop. Not modal to the code (shown, not exec'd), deleted on close.
class IntegrityDialog : public QDialog
{
    Q_OBJECT
public:
    IntegrityDialog(const QString& root_directory, const QString& day, QWidget* parent = nullptr);

public slots:
    void is_hash_file_found(bool ok);
    void get_file_count(int n);
    void start_check();
    void is_file_count_check(bool ok);
    void begin_check_file(const QString& file);
    void end_check_file(const QString& file, bool ok);
    void end_check(bool ok);
    void handle_close_or_stop();

signals:
    void user_stopped();

private:
    void add_result_line(const QString& text, const QString& style);

    QProgressBar* progress_bar = nullptr;
    QPushButton* action_button = nullptr;
    QVBoxLayout* results_layout = nullptr;
    QLabel* status_label = nullptr;
    QString root_directory;
    QString day;
    int files_to_check = 0;
    int files_begun = 0;
    bool stop_asked = false;
};
