#include "app/SystemTimer.h"

#include <cerrno>
#include <ctime>

namespace {
// A relative monotonic sleep; a negative interval is relative (the only form
// the callers use), a positive one is taken as relative as well.
long delay_execution_linux(unsigned char, const int64_t* interval_100ns)
{
    if (!interval_100ns)
        return -1;
    int64_t ticks = *interval_100ns < 0 ? -*interval_100ns : *interval_100ns;
    timespec req{time_t(ticks / 10000000), long((ticks % 10000000) * 100)};
    timespec rem{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR)
        req = rem;
    return 0;
}

// Linux timers already run at high resolution: report what the clock gives.
long set_timer_resolution_linux(unsigned long requested_100ns, unsigned char, unsigned long* actual_100ns)
{
    timespec res{};
    clock_getres(CLOCK_MONOTONIC, &res);
    unsigned long actual = (unsigned long)(res.tv_sec * 10000000L + res.tv_nsec / 100);
    if (actual < 1)
        actual = 1;
    if (actual_100ns)
        *actual_100ns = actual < requested_100ns ? requested_100ns : actual;
    return 0;
}
} // namespace

NtDelayExecutionFn nt_delay_execution = &delay_execution_linux;
ZwSetTimerResolutionFn zw_set_timer_resolution = &set_timer_resolution_linux;
