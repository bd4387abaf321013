#pragma once

#include "downloads/DownloadFileRecord.h"

#include <QList>

// The download register. Not built yet: nothing is registered, so there is
// never a download to resume, and clearing has nothing to clear.
class ZeDownload_log
{
public:
    // The entries still marked as downloading: none here.
    static QList<DownloadFileRecord> downloading_entries();
    static void clear();
    static void clear_finished();
};
