#include "update/CrashFileChecker.h"

#include "app/Log.h"

void CrashFileChecker::check_crash_files()
{
    log_message(QStringLiteral("[INFO] CrashFileChecker :: check crash files :: crash reports not available in this build"));
}
