#include "video/StreamByteParser.h"

#include "video/StreamOwner.h"
#include "video/StreamPartHandler.h"
#include "video/StreamPartHost.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char kBoundary[] = "--myboundary";
constexpr int kBoundaryLength = int(sizeof(kBoundary) - 1);

const QHash<QString, int>& header_index()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        const auto& names = StreamByteParser::header_names();
        for (int i = 0; i < StreamByteParser::HeaderCount; ++i)
            t.insert(QString::fromLatin1(names[size_t(i)]), i);
        return t;
    }();
    return table;
}
} // namespace

const std::array<const char*, StreamByteParser::HeaderCount>& StreamByteParser::header_names()
{
    static const std::array<const char*, HeaderCount> names = {
        "Content-Length", "Content-Type", "ZeTextoverlay", "ZeDrawoverlay", "Timestamp", "Frametag",
        "Framesize",      "Fps",          "Keyframe",      "Objdetected",   "Datetime"};
    return names;
}

StreamByteParser::StreamByteParser(StreamPartHost& h, StreamPartHandler& p) : host(h), handler(p) {}

StreamByteParser::~StreamByteParser()
{
    free_buffers();
}

void StreamByteParser::reset(bool keep_content_type)
{
    parse_state = SeekBoundary;
    boundary_pos = 0;
    body_received = 0;
    body_length = 0;
    header_line.clear();
    long_line_reported = false;
    resync_bytes = -1;
    damaged = false;
    unfinished_bytes = 0;
    const QString content_type = header_values[ContentType];
    for (QString& v : header_values)
        v.clear();
    if (keep_content_type)
        header_values[ContentType] = content_type;
}

void StreamByteParser::free_buffers()
{
    std::free(body_buffer);
    body_buffer = nullptr;
    body_capacity = 0;
    std::free(frame_buffer);
    frame_buffer = nullptr;
    frame_capacity = 0;
}

bool StreamByteParser::grow(uint8_t*& buffer, int& capacity, int size)
{
    if (buffer && capacity >= size)
        return true;
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, size_t(size)));
    if (!grown)
        return false;  // the old block stays valid and owned
    buffer = grown;
    capacity = size;
    return true;
}

void StreamByteParser::check_text_reply(const std::string& response_headers, const char* chunk, qint64 len)
{
    if (response_headers.empty() || !chunk)
        return;
    const QStringList lines = QString::fromLatin1(response_headers.data(), qsizetype(response_headers.size()))
                                  .split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String("Content-Type:"), Qt::CaseInsensitive))
            continue;
        if (line.contains(QLatin1String("text/html"), Qt::CaseInsensitive)
            || line.contains(QLatin1String("text/plain"), Qt::CaseInsensitive)) {
            host.set_server_text_reply(true);
            QString first = QString::fromLatin1(chunk, qsizetype(std::max<qint64>(0, len)));
            const qsizetype lf = first.indexOf(QLatin1Char('\n'));
            if (lf >= 0)
                first.truncate(lf);
            first.remove(QStringLiteral("Error :"), Qt::CaseSensitive);
            host.with_owner([&](StreamOwner* owner) {
                if (owner)
                    owner->get_streamparser_displayError(QString(), first, true);
            });
        } else {
            host.set_server_text_reply(false);
        }
    }
}

void StreamByteParser::parse_part_header(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const auto it = header_index().constFind(line.left(colon));
    if (it == header_index().constEnd())
        return;
    QString value = line.mid(colon + 1);
    if (value.startsWith(QLatin1Char(' ')))
        value.remove(0, 1);
    header_values[size_t(it.value())] = value;
    if (it.value() != ContentLength)
        return;
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    if (ok && length > kMaxPartBytes) {
        host.log_line("ERROR", QStringLiteral("read stream :: part refused, Content-Length ") + QString::number(length)
                                   + QStringLiteral(" above ") + QString::number(kMaxPartBytes));
        // Resynchronise on the next boundary.
        parse_state = SeekBoundary;
        boundary_pos = 0;
        body_length = 0;
        body_received = 0;
        return;
    }
    // Not a number counts as 0; a negative length never starts a body.
    body_length = !ok ? 1 : (length < 0 ? 0 : int(length) + 1);
}

void StreamByteParser::start_body()
{
    if (!grow(body_buffer, body_capacity, body_length)) {
        host.log_line("ERROR", QStringLiteral("read stream :: realloc m_byte_array failed for size ")
                                   + QString::number(body_length));
        parse_state = SeekBoundary;
        body_received = 0;
        body_length = 0;
        header_line.clear();
        return;
    }
    if (!handler.is_frame_delivered())
        host.log_line("INFO", QStringLiteral("read stream :: start to get data for first frame :: ")
                                  + QString::number(body_length));
    parse_state = ReadBody;
    body_buffer[0] = '\n';
    body_received = 1;
}

void StreamByteParser::drop_long_header_line()
{
    host.log_line("ERROR", QStringLiteral("read stream :: header line above ") + QString::number(kMaxHeaderLineBytes)
                               + QStringLiteral(" bytes, seeking the next boundary"));
    parse_state = SeekBoundary;
    boundary_pos = 0;
    body_length = 0;
    header_line.clear();  // frees it
    if (resync_bytes < 0)
        resync_bytes = 0;
    if (!long_line_reported) {
        long_line_reported = true;
        report_corrupted_stream();
    }
}

qint64 StreamByteParser::unfinished_bound() const
{
    return std::max(kMinUnfinishedBytes, kUnfinishedParts * largest_part);
}

void StreamByteParser::give_up_unfinished()
{
    host.log_line("ERROR", QStringLiteral("read stream :: ") + QString::number(unfinished_bytes)
                               + QStringLiteral(" bytes without a complete part (bound ")
                               + QString::number(unfinished_bound())
                               + QStringLiteral("), damaged stream: reconnecting"));
    damaged = true;
    report_corrupted_stream();
    host.restart_damaged_stream();
}

void StreamByteParser::report_corrupted_stream()
{
    header_values[ZeTextoverlay] = QStringLiteral("ERROR :: Corrupted frames");
    const QString overlay = header_values[ZeTextoverlay];
    host.with_owner([&](StreamOwner* owner) {
        if (owner)
            owner->get_streamparser_displayError(overlay, QStringLiteral("NO VIDEO"), true);
        else
            host.log_line("ERROR", QStringLiteral("failed to send error"));
    });
}

void StreamByteParser::parse(const char* chunk, qint64 len)
{
    if (!chunk || damaged)
        return;
    qint64 i = 0;
    while (i < len && !host.is_stop_requested() && !host.is_pause_requested()) {
        const auto byte = static_cast<uint8_t>(chunk[i]);
        if (parse_state != ReadBody && ++unfinished_bytes > unfinished_bound()) {
            give_up_unfinished();
            return;
        }
        if (parse_state == SeekBoundary) {
            if (resync_bytes >= 0 && ++resync_bytes > kMaxResyncBytes) {
                host.log_line("ERROR", QStringLiteral("read stream :: no boundary within ") + QString::number(kMaxResyncBytes)
                                           + QStringLiteral(" bytes after a cut header line, damaged stream: reconnecting"));
                damaged = true;
                host.restart_damaged_stream();
                return;
            }
            if (byte == static_cast<uint8_t>(kBoundary[boundary_pos])) {
                if (++boundary_pos == kBoundaryLength) {
                    parse_state = ReadHeaders;
                    boundary_pos = 0;
                    resync_bytes = -1;
                    header_line.clear();
                    body_length = 0;
                    header_values[Keyframe].clear();
                    header_values[Objdetected].clear();
                }
            } else {
                boundary_pos = 0;
            }
            ++i;
            continue;
        }
        if (parse_state == ReadHeaders) {
            ++i;
            if (byte == '\n') {
                if (!header_line.isEmpty()) {
                    const QString line = QString::fromLatin1(header_line);
                    header_line.clear();
                    parse_part_header(line);
                } else if (body_length > 0) {
                    start_body();
                }
            } else if (byte != '\r') {
                if (header_line.size() >= kMaxHeaderLineBytes) {
                    drop_long_header_line();
                    --i;  // this byte is looked at again for the boundary
                } else {
                    header_line.append(char(byte));
                }
            }
            continue;
        }
        // Body: one block copy of what this chunk holds of it.
        if (!body_buffer || body_length <= 0) {
            parse_state = SeekBoundary;
            continue;
        }
        const qint64 missing = qint64(body_length) - body_received;
        const qint64 take = std::min(missing, len - i);
        if (take > 0) {
            std::memcpy(body_buffer + body_received, chunk + i, size_t(take));
            body_received += int(take);
            i += take;
        }
        if (body_received < body_length)
            continue;
        if (!handler.is_frame_delivered())
            host.log_line("INFO", QStringLiteral("read stream :: get data for first frame finished :: ")
                                      + QString::number(body_received) + QStringLiteral(" / ")
                                      + QString::number(body_length));
        unfinished_bytes = 0;
        largest_part = std::max<qint64>(largest_part, body_length);
        if (grow(frame_buffer, frame_capacity, body_length)) {
            std::memcpy(frame_buffer, body_buffer, size_t(body_length));
            long_line_reported = false;
            handler.handle_part(frame_buffer, body_length, header_values);
        } else {
            host.log_line("ERROR", QStringLiteral("read stream :: realloc m_buffer_image failed for size ")
                                       + QString::number(body_length));
        }
        parse_state = SeekBoundary;
        body_received = 0;
        // Only the part handler moves the error count.
        if (!host.is_stop_requested() && handler.get_error_count() >= handler.get_error_limit()) {
            host.log_line("INFO", QStringLiteral("read stream :: Too Much errors"));
            report_corrupted_stream();
            handler.reset_error_count();
        }
    }
}
