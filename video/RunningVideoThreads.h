#pragma once

// The live-video worker threads (display threads and stream readers) that
// are running in the process. The program lets them end before its
// application object and its libraries go.
class RunningVideoThreads
{
public:
    static int count();

    // Held by a worker's run() for its whole length.
    class Mark
    {
    public:
        Mark();
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
    };
};
