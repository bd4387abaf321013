/*
 * Builds a modal credentials form in code: an icon and a message on top, two labelled text fields
 * below, then the buttons. The constructor creates the widgets that the other methods use, so
 * those methods need no null checks. The typed text stays in the two line edits, which lets
 * user_name() and password() be read after the dialog has closed, for as long as the object
 * exists.
 */
#include "browser/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordDialog"));
    resize(399, 148);
    setWindowTitle(QStringLiteral("Authentication Required"));
    // Clears this one flag and keeps the others, so the title bar shows no "?" button; no widget
    // here has help text.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    m_iconLabel = new QLabel(QStringLiteral("Icon"), this);
    m_iconLabel->setObjectName(QStringLiteral("m_iconLabel"));
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setText(QString());
    m_iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));
    grid->addWidget(m_iconLabel, 0, 0);

    m_infoLabel = new QLabel(QStringLiteral("Info"), this);
    m_infoLabel->setObjectName(QStringLiteral("m_infoLabel"));
    m_infoLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_infoLabel->setWordWrap(true);
    grid->addWidget(m_infoLabel, 0, 1);

    userLabel = new QLabel(QStringLiteral("Username:"), this);
    userLabel->setObjectName(QStringLiteral("userLabel"));
    grid->addWidget(userLabel, 1, 0);
    m_userNameLineEdit = new QLineEdit(this);
    m_userNameLineEdit->setObjectName(QStringLiteral("m_userNameLineEdit"));
    grid->addWidget(m_userNameLineEdit, 1, 1);

    passwordLabel = new QLabel(QStringLiteral("Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    grid->addWidget(passwordLabel, 2, 0);
    m_passwordLineEdit = new QLineEdit(this);
    m_passwordLineEdit->setObjectName(QStringLiteral("m_passwordLineEdit"));
    // Masks the display only: text() still returns the characters as typed.
    m_passwordLineEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_passwordLineEdit, 2, 1);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // Spans one row and both columns.
    grid->addWidget(buttonBox, 3, 0, 1, 2);
    // Both buttons just close the dialog with a result. Nothing checks the fields, so either
    // getter may return an empty string after OK.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PasswordDialog::set_info(const QString& text)
{
    m_infoLabel->setText(text);
}

QString PasswordDialog::user_name() const
{
    return m_userNameLineEdit->text();
}

QString PasswordDialog::password() const
{
    return m_passwordLineEdit->text();
}
