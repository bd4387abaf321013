#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// The form that asks a user name and password for a site or a proxy.
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    void set_info(const QString& text);
    QString user_name() const;
    QString password() const;

    QLabel* m_iconLabel = nullptr;
    QLabel* m_infoLabel = nullptr;
    QLabel* userLabel = nullptr;
    QLineEdit* m_userNameLineEdit = nullptr;
    QLabel* passwordLabel = nullptr;
    QLineEdit* m_passwordLineEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
