// Feeds arbitrary bytes to the live stream's byte parser and part handling,
// in every delivery mode, cut into chunks the input chooses. The decoder is
// a stand-in that hands out real reference-counted pictures, so that frame
// ownership and buffer hand-off run as in the reader.

#include "video/FFmpegHandles.h"
#include "video/Frame.h"
#include "video/FrameQueue.h"
#include "video/StreamByteParser.h"
#include "video/StreamOwner.h"
#include "video/StreamPartHandler.h"
#include "video/StreamPartHost.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

class FuzzOwner : public StreamOwner
{
public:
    void get_streamparser_displayError(QString overlay, QString message, bool) override
    {
        sink += overlay.size() + message.size();
    }
    void get_streamparser_frame_decoded_old(uint8_t* frame, int linesize, QString timestamp, QString drawoverlay,
                                            bool, int, int width, int height, double, QString frametag, bool,
                                            AVBufferRef* held_buf) override
    {
        sink += timestamp.size() + drawoverlay.size() + frametag.size();
        if (frame && held_buf && width > 0 && height > 0) {
            // Touch the first and the last byte of the picture: both must lie in the held buffer.
            sink += frame[0] + frame[size_t(height - 1) * size_t(linesize) + size_t(width) * 4 - 1];
        }
        if (held_buf)
            av_buffer_unref(&held_buf);
    }
    void set_trace_next_frame(bool) override {}
    void store_last_frame(AVFrame* picture) override
    {
        if (picture && picture->data[0])
            sink += picture->data[0][0];
    }
    void get_streamparser_codecSize(int w, int h) override { sink += w + h; }
    void get_streamparser_scaler_dewrap(int w, int h) override { sink += w + h; }
    void get_streamparser_stop_buffering() override { ++sink; }
    void get_streamparser_speed(double) override {}
    long sink = 0;
};

class FuzzHost : public StreamPartHost
{
public:
    explicit FuzzHost(uint8_t mode)
        : buffer(mode & 1), queue_mode_on(mode & 2), raw(mode & 4), bound((mode >> 3) & 3 ? ((mode >> 3) & 3) * 2 : -1),
          with_owner_on(!(mode & 0x20))
    {
        frames = std::make_shared<FrameQueue>();
    }
    void log_line(const char*, const QString& text) override { sink += text.size(); }
    bool is_stop_requested() const override { return stop; }
    bool is_pause_requested() const override { return false; }
    bool is_stream_error() const override { return false; }
    void stop_reader() override { stop = true; }
    void restart_damaged_stream() override { ++sink; }
    void set_server_text_reply(bool on) override { text_reply = on; }
    bool is_buffer_mode() const override { return buffer; }
    void leave_buffer_mode() override { buffer = false; }
    bool is_queue_mode() const override { return queue_mode_on; }
    bool is_raw_mode() const override { return raw; }
    int queue_bound() const override { return bound; }
    FrameQueue* queue() override { return frames.get(); }
    void sleep_ms(int) override
    {
        // The consumer takes a frame while the producer waits.
        delete frames->take_front();
    }
    void mark_connected() override {}
    void count_part_bytes(bool) override {}
    bool is_decoder_open() const override { return decoder_open; }
    void set_decoder_open(bool open) override { decoder_open = open; }
    std::string decoder_codec_name() const override { return codec; }
    void renew_decoder() override
    {
        codec.clear();
        picture.reset();
    }
    bool open_decoder(const std::string& name) override
    {
        codec = name;
        for (const char* known : {"libx264", "h264", "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg", "mjpeg"})
            if (name == known)
                return true;
        return false;
    }
    // A picture for some parts, sized by the part's bytes.
    AVFrame* decode(const uint8_t* bytes, int size, bool scale) override
    {
        if (codec.empty() || size < 3 || !(bytes[1] & 1))
            return nullptr;
        width = 1 + (bytes[2] & 15);
        height = 1 + (bytes[2] >> 4);
        key = bytes[1] & 2;
        picture.reset(av_frame_alloc());
        picture->format = scale ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
        picture->width = width;
        picture->height = height;
        picture->key_frame = key;
        if (av_frame_get_buffer(picture.get(), 32) < 0)
            return nullptr;
        std::memset(picture->data[0], bytes[0], size_t(picture->linesize[0]) * size_t(height));
        return picture.get();
    }
    int decoder_width() const override { return width; }
    int decoder_height() const override { return height; }
    bool decoder_keyframe() const override { return key; }
    int decoder_pix_fmt() const override { return picture ? picture->format : -1; }
    AVFrame* decoder_picture() const override { return picture.get(); }
    void with_owner(const std::function<void(StreamOwner*)>& fn) override { fn(with_owner_on ? &owner : nullptr); }

    bool stop = false;
    bool text_reply = false;
    bool buffer;
    bool queue_mode_on;
    bool raw;
    int bound;
    bool with_owner_on;
    bool decoder_open = false;
    std::string codec = "h264";
    AVFramePtr picture;
    int width = -1;
    int height = -1;
    bool key = false;
    std::shared_ptr<FrameQueue> frames;
    FuzzOwner owner;
    long sink = 0;
};

const char* const kReplies[] = {
    "",
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n",
    "HTTP/1.1 500 Error\r\nContent-Type: text/plain\r\n\r\n",
    "HTTP/1.1 200 OK\r\ncontent-type: TEXT/HTML\r\nX: y\r\n\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t chunking = data[1];
    const uint8_t reply = data[2];
    data += 3;
    size -= 3;

    FuzzHost host(mode);
    host.decoder_open = mode & 0x40;
    StreamPartHandler handler(host);
    if (mode & 0x80)
        handler.set_frame_counter(999990);
    StreamByteParser parser(host, handler);
    const std::string headers = kReplies[reply & 3];

    // Chunk sizes 1..chunking (0: the whole input at once).
    size_t at = 0;
    unsigned step = 0;
    while (at < size && !host.stop) {
        size_t n = size - at;
        if (chunking)
            n = std::min<size_t>(n, 1 + (data[(at + step) % size] % chunking));
        parser.check_text_reply(headers, reinterpret_cast<const char*>(data + at), qint64(n));
        parser.parse(reinterpret_cast<const char*>(data + at), qint64(n));
        if (parser.header_line_size() > StreamByteParser::kMaxHeaderLineBytes)
            __builtin_trap();  // a peer must not grow the header line without bound
        at += n;
        ++step;
        if (reply & 4)
            parser.reset(reply & 8);  // a new transfer
        while (host.frames->size() > 8)
            delete host.frames->take_front();
    }
    parser.free_buffers();
    return 0;
}
