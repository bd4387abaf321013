#include "support/FakeStreamHost.h"

#include "video/FrameQueue.h"
#include "video/VideoDecoder.h"

FakeStreamHost::FakeStreamHost() : frames(std::make_shared<FrameQueue>()), decoder(std::make_unique<VideoDecoder>())
{
}

FakeStreamHost::~FakeStreamHost() = default;

void FakeStreamHost::log_line(const char* level, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_logs.append(QLatin1Char('[') + QLatin1String(level) + QStringLiteral("] ") + text);
}

QStringList FakeStreamHost::logs() const
{
    QMutexLocker lock(&m_mutex);
    return m_logs;
}

int FakeStreamHost::count_logs(const QString& fragment) const
{
    int n = 0;
    for (const QString& line : logs())
        if (line.contains(fragment))
            ++n;
    return n;
}

void FakeStreamHost::stop_reader()
{
    ++stop_calls;
    stop.store(true);
}

void FakeStreamHost::sleep_ms(int ms)
{
    ++sleeps;
    slept_ms += ms;
}

void FakeStreamHost::mark_connected()
{
    ++connected_calls;
}

void FakeStreamHost::count_part_bytes(bool) {}

std::string FakeStreamHost::decoder_codec_name() const
{
    return decoder ? decoder->get_codec_name() : std::string();
}

void FakeStreamHost::renew_decoder()
{
    decoder = std::make_unique<VideoDecoder>();
    ++decoders_made;
}

bool FakeStreamHost::open_decoder(const std::string& name)
{
    return decoder->open_decoder(name);
}

AVFrame* FakeStreamHost::decode(const uint8_t* bytes, int size, bool scale)
{
    ++decode_calls;
    decoded.append(QByteArray(reinterpret_cast<const char*>(bytes), size));
    return decoder->decode_frame(bytes, size, scale);
}

int FakeStreamHost::decoder_width() const { return decoder->get_width(); }
int FakeStreamHost::decoder_height() const { return decoder->get_height(); }
bool FakeStreamHost::decoder_keyframe() const { return decoder->is_keyframe(); }
int FakeStreamHost::decoder_pix_fmt() const { return decoder->get_pix_fmt(); }
AVFrame* FakeStreamHost::decoder_picture() const { return decoder->get_frame(); }

void FakeStreamHost::with_owner(const std::function<void(StreamOwner*)>& fn)
{
    fn(owner);
}
