/*
 * Manages the memory behind one video frame and keeps picture and raw bytes exclusive: storing one
 * kind first releases the other. Failed allocations leave the frame empty rather than half filled,
 * so readers should test the pointer or size they get.
 */
#include "video/Frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Relaxed order is enough, as the counter guards no other data.
std::atomic<int> g_live_frames{0};
constexpr size_t kTimestampMax = 128;
} // namespace

Frame::Frame()
{
    g_live_frames.fetch_add(1, std::memory_order_relaxed);
}

Frame::~Frame()
{
    std::free(timestamp);
    timestamp = nullptr;
    free_raw_data();
    if (avframe)
        av_frame_unref(avframe.get());
    avframe.reset();
    drawoverlay.clear();
    frametag.clear();
    g_live_frames.fetch_sub(1, std::memory_order_relaxed);
}

int Frame::live_count()
{
    return g_live_frames.load(std::memory_order_relaxed);
}

void Frame::free_raw_data()
{
    std::free(data);
    data = nullptr;
    data_size = 0;
}

void Frame::reset_picture()
{
    if (avframe)
        av_frame_unref(avframe.get());
    pix_fmt = -1;
    width = -1;
    height = -1;
}

void Frame::ref_avframe(const AVFrame* source)
{
    if (!source)
        return;
    // Runs after the null check, so a null source leaves the old content in place.
    free_raw_data();
    if (!avframe) {
        avframe.reset(av_frame_alloc());
        if (!avframe)
            return;
    }
    // av_frame_ref expects an empty destination; without this the previous picture's buffers would
    // leak.
    av_frame_unref(avframe.get());
    if (av_frame_ref(avframe.get(), source) < 0) {
        reset_picture();
        return;
    }
    pix_fmt = avframe->format;
    width = avframe->width;
    height = avframe->height;
}

void Frame::set_raw_data(const uint8_t* bytes, int length)
{
    reset_picture();
    free_raw_data();
    // Empty input still clears the frame, because both resets have already run.
    if (!bytes || length <= 0)
        return;
    data = static_cast<uint8_t*>(std::malloc(size_t(length)));
    if (!data)
        return;
    std::memcpy(data, bytes, size_t(length));
    data_size = length;
}

void Frame::set_timestamp(const char* text)
{
    std::free(timestamp);
    timestamp = nullptr;
    if (!text)
        return;
    // Stops at 128 bytes, so longer text is cut; the extra byte allocated below holds the
    // terminator.
    const size_t n = strnlen(text, kTimestampMax);
    timestamp = static_cast<char*>(std::malloc(n + 1));
    if (!timestamp)
        return;
    std::memcpy(timestamp, text, n);
    timestamp[n] = '\0';
}
