#pragma once

// Crash dumps left by earlier runs. Offering them for upload is not built
// yet: the check only says so.
class CrashFileChecker
{
public:
    static void check_crash_files();
};
