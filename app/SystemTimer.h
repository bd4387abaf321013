#pragma once

#include <cstdint>

// The two timing entry points the display pacing uses: a relative sleep
// counted in 100-ns units (a negative count, as the platform's native call
// takes it) and a request for a finer system timer. Set before main runs;
// a pointer left empty means the facility is missing.
using NtDelayExecutionFn = long (*)(unsigned char alertable, const int64_t* interval_100ns);
using ZwSetTimerResolutionFn = long (*)(unsigned long requested_100ns, unsigned char set,
                                        unsigned long* actual_100ns);

extern NtDelayExecutionFn nt_delay_execution;
extern ZwSetTimerResolutionFn zw_set_timer_resolution;
