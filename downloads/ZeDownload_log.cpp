#include "downloads/ZeDownload_log.h"

#include "app/Log.h"

QList<DownloadFileRecord> ZeDownload_log::downloading_entries()
{
    return {};
}

void ZeDownload_log::clear()
{
    log_message(QStringLiteral("[INFO] ZeDownload_log :: clear download log "));
    log_message(QStringLiteral("[WARN] ZeDownload_log :: clear :: download register not available in this build"));
}

void ZeDownload_log::clear_finished()
{
    log_message(QStringLiteral("[INFO] ZeDownload_log :: clear finished :: download register not available in this build"));
}
