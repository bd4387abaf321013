#include "support/MultipartProducer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>

MultipartProducer::MultipartProducer(Options options)
    : m_options(std::move(options)), m_state(std::make_shared<State>())
{
}

std::unique_ptr<MultipartProducer> MultipartProducer::of_source(const QString& source, QSize size, int frames)
{
    MediaRecipe recipe;
    recipe.source = source;
    recipe.width = size.width();
    recipe.height = size.height();
    recipe.frames = frames;
    Options o;
    o.units = MediaMaker::access_units(recipe);
    if (o.units.isEmpty())
        return nullptr;
    return std::make_unique<MultipartProducer>(o);
}

StreamPart MultipartProducer::part_at(int index, qint64 start_ms) const
{
    const Options& o = m_options;
    StreamPart part;
    const int prelude = int(o.prelude.size());
    if (index < prelude) {
        part = o.prelude[index];
    } else {
        const int n = index - prelude;
        const AccessUnit& unit = o.units[n % o.units.size()];
        part.with("Content-Type", "frame/" + o.codec);
        if (o.timestamp_header)
            part.with("Timestamp", MultipartStream::timestamp(start_ms + qint64(n * 1000.0 / o.fps)));
        if (o.fps_header)
            part.with("Fps", MultipartStream::fps_text(o.fps));
        if (o.keyframe_header && unit.keyframe)
            part.with("Keyframe", "1");
        part.body = unit.bytes;
    }
    if (o.edit)
        o.edit(index, part);
    return part;
}

QByteArray MultipartProducer::bytes(int count) const
{
    const qint64 start = m_options.start_ms >= 0 ? m_options.start_ms : 0;
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += part_at(i, start).encode();
    return out;
}

FixtureReply MultipartProducer::reply() const
{
    const MultipartProducer self = *this;  // options and shared counters
    return FixtureReply::streaming(
        [self](StreamWriter& w) {
            const Options& o = self.m_options;
            self.m_state->connections.fetch_add(1);
            const qint64 start = o.start_ms >= 0 ? o.start_ms : QDateTime::currentMSecsSinceEpoch();
            QRandomGenerator random(quint32(self.m_state->connections.load()) * 7919u);
            QElapsedTimer clock;
            clock.start();
            const int prelude = int(o.prelude.size());
            for (int i = 0; o.parts < 0 || i < o.parts; ++i) {
                if (o.units.isEmpty() && i >= prelude)
                    break;
                const QByteArray data = self.part_at(i, start).encode();
                qsizetype at = 0;
                while (at < data.size()) {
                    qsizetype n = data.size() - at;
                    if (o.chunk_size > 0)
                        n = std::min<qsizetype>(n, o.chunk_size);
                    else if (o.chunk_size < 0)
                        n = std::min<qsizetype>(n, 1 + random.bounded(-o.chunk_size));
                    if (!w.write(data.mid(at, n)))
                        return;
                    at += n;
                }
                self.m_state->parts.fetch_add(1);
                if (o.real_time && i >= prelude) {
                    // Paced on the schedule, not on the time spent writing.
                    const qint64 due = qint64((i - prelude + 1) * 1000.0 / o.fps);
                    const qint64 wait = due - clock.elapsed();
                    if (wait > 0 && !w.sleep_ms(int(wait)))
                        return;
                }
                if (!w.is_open())
                    return;
            }
            if (o.close_at_end) {
                // The next part's first bytes complete an empty last body.
                w.write("\r\n");
                w.close();
                return;
            }
            while (w.sleep_ms(1000)) {
            }
        },
        "multipart/x-mixed-replace; boundary=myboundary");
}

FixtureReply MultipartProducer::text_error(const QByteArray& text, const QByteArray& content_type)
{
    return FixtureReply::text(text, 200, content_type);
}
