#pragma once

// The download register. Not built yet: nothing is registered, so there is
// never a download to resume, and clearing has nothing to clear.
class ZeDownload_log
{
public:
    static void clear();
    static void clear_finished();
};
