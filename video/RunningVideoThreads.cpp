#include "video/RunningVideoThreads.h"

#include <atomic>

namespace {
std::atomic<int> g_running{0};
} // namespace

int RunningVideoThreads::count() { return g_running.load(); }

RunningVideoThreads::Mark::Mark() { g_running.fetch_add(1); }

RunningVideoThreads::Mark::~Mark() { g_running.fetch_sub(1); }
