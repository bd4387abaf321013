#pragma once

#include <QAbstractItemView>
#include <QFileDialog>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

// A folder chooser that only lets a recording tree's root folder through
// ("brivane_" and four groups of four hexadecimal digits).
class ZeFolderDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit ZeFolderDialog(QWidget* parent = nullptr);

    // Modal; the chosen root folder ("/" separators), empty when cancelled.
    static QString selectFolderFromDialog(QWidget* parent = nullptr);
    // The side bar addresses: the mounted drives that answer, then the home
    // folder, each once and only when it exists.
    static QList<QUrl> sidebar_urls();

    // The view that shows the side bar with the home delegate, null when it
    // could not be told apart.
    QAbstractItemView* sidebar_view() const { return m_sidebar_view; }

public slots:
    void validateAndAccept();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRegularExpression m_root_pattern;
    QAbstractItemView* m_sidebar_view = nullptr;
};

// The folder chooser as the pages see it.
class ZeFolderDialogController : public QObject
{
    Q_OBJECT
public:
    explicit ZeFolderDialogController(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QString openFolderDialog();
};
