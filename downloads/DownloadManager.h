#pragma once

#include <QWidget>

// The process-wide download window. Downloads are not built yet: the
// object exists so its owners can be written; it downloads nothing.
class DownloadManager : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadManager(QWidget* parent = nullptr);

    // Forgets the values the download window remembers between runs.
    static void clear_settings();
};
