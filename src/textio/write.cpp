// The writing side: the buffered put, the flush through the staged CR LF
// translation, standard output and the passes at the end of the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "textio/table.h"

using platform::services;

namespace {

constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;

// One write per load of the staging area.
constexpr std::size_t stage_size = 128;

bool write_all(platform::handle_t handle, const unsigned char* bytes, std::size_t n) {
    const long taken = services().write(handle, bytes, n);
    return taken >= 0 && static_cast<std::size_t>(taken) == n;
}

// How many of the n bytes a line-buffered stream takes before it must
// flush: up to and including the first LF or CR.
std::size_t until_line_end(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == lf || b == cr) return i + 1;
    }
    return n;
}

// Puts bytes one after another into the buffer of a writing stream, as
// many single puts would: a full buffer is flushed only when one more byte
// comes. The path for bytes that do not all fit, or for a line-buffered
// stream.
[[gnu::noinline]] bool put_bytes(text_stream* s, const char* bytes, std::size_t n) {
    while (n > 0) {
        if (s->fill == text_buffer_size) {
            if (s->error || text_flush(s) != 0) return false;
        }
        std::size_t take = std::min(n, text_buffer_size - s->fill);
        if (s->line_buffered) take = until_line_end(bytes, take);
        std::memcpy(s->buffer + s->fill, bytes, take);
        s->fill += take;
        const auto last = static_cast<unsigned char>(bytes[take - 1]);
        if (s->line_buffered && (last == lf || last == cr)) text_flush(s);
        bytes += take;
        n -= take;
    }
    return true;
}

}  // namespace

text_stream* const text_stdout = &text_slots[1];

bool handle_write_text(platform::handle_t handle, const unsigned char* bytes, std::size_t n) {
    // A write of zero bytes would cut the file.
    if (n == 0) return true;
    unsigned char stage[stage_size + 1];
    std::size_t staged = 0;
    const unsigned char* const end = bytes + n;
    while (bytes < end) {
        const auto* found = static_cast<const unsigned char*>(std::memchr(bytes, lf, end - bytes));
        const unsigned char* const line_end = found == nullptr ? end : found;
        if (found == nullptr && staged == 0) {
            // No LF left: the rest goes out as it stands, a load at a time.
            for (; bytes < end; bytes += stage_size)
                if (!write_all(handle, bytes, std::min<std::size_t>(stage_size, end - bytes)))
                    return false;
            return true;
        }
        // The bytes before the LF: whole loads go out as they stand, the
        // rest is staged.
        while (line_end - bytes >= static_cast<std::ptrdiff_t>(stage_size - staged)) {
            const std::size_t room = stage_size - staged;
            if (staged == 0) {
                if (!write_all(handle, bytes, stage_size)) return false;
            } else {
                std::memcpy(stage + staged, bytes, room);
                if (!write_all(handle, stage, stage_size)) return false;
                staged = 0;
            }
            bytes += room;
        }
        std::memcpy(stage + staged, bytes, line_end - bytes);
        staged += line_end - bytes;
        bytes = line_end;
        if (found == nullptr) break;
        stage[staged++] = cr;  // the LF, staged from place 128 at most: 129
        stage[staged++] = lf;
        ++bytes;
        if (staged >= stage_size) {
            if (!write_all(handle, stage, staged)) return false;
            staged = 0;
        }
    }
    return staged == 0 || write_all(handle, stage, staged);
}

bool text_detail::write_block(const char* bytes, std::size_t n, text_stream* stream) {
    if (stream->direction != text_direction::writing) {
        stream->error = true;
        return false;
    }
    if (stream->buffer == nullptr)
        return handle_write_text(stream->handle, reinterpret_cast<const unsigned char*>(bytes), n);
    return put_bytes(stream, bytes, n);
}

int text_write(const char* string, text_stream* stream) {
    if (string == nullptr || string[0] == '\0') return 0;
    const std::size_t n = std::strlen(string);
    if (!text_write_block(string, n, stream)) return -1;
    return static_cast<unsigned char>(string[n - 1]);
}

int text_flush(text_stream* stream) {
    if (stream->direction != text_direction::writing) return 0;
    const std::size_t count = stream->fill;
    // The buffer counts as empty from here on, whatever the write does.
    stream->fill = 0;
    if (count == 0) return 0;
    if (handle_write_text(stream->handle, stream->buffer, count)) return 0;
    // What a terminal failed to show is not reported.
    if (stream->terminal) return 0;
    stream->error = true;
    return -1;
}

void text_settle_stdout() {
    text_stream* s = text_stdout;
    s->terminal = services().is_char_device(s->handle);
    if (!s->terminal) s->buffer = static_cast<unsigned char*>(services().obtain(text_buffer_size));
}

void text_flush_standard() {
    for (int i = 0; i < text_standard_count - 1; ++i) {
        text_stream* s = &text_slots[i];
        if (s->handle != platform::no_handle) text_flush(s);
    }
}

void text_close_all() {
    for (text_stream& s : text_slots)
        if (s.handle != platform::no_handle) text_close(&s);
}

namespace {
void end_of_process() {
    text_flush_standard();
    text_close_all();
}
}  // namespace

void text_start_process() {
    platform::prepare_process();
    text_settle_stdout();
    std::atexit(end_of_process);
}
