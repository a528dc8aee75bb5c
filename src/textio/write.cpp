// The writing side: the general put, which converts each LF into CR LF as
// the text enters the buffer (the inline one is in text_stream.h), the
// flush, which writes the buffer in units, the translation of an
// unbuffered stream's text, standard output and the passes at the end of
// the process.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/file_services.h"
#include "textio/scan.h"
#include "textio/table.h"

using platform::services;

namespace {

using text_bytes::cr;
using text_bytes::lf;

// A text is written in units of this many bytes (129 where a CR LF stands
// at the 128th place).
constexpr std::size_t unit_size = 128;

unsigned char* convert_lines(unsigned char* to, const unsigned char* from, std::size_t n,
                             const unsigned char* lf_at);

// Copies the n bytes (n >= 1) to `to`, each LF as CR LF; gives the end of
// what it wrote. Mostly a text holds no LF (a progress line), or one, at
// its end (a line of the input): a copy and, for the latter, a store.
unsigned char* convert(unsigned char* to, const char* bytes, std::size_t n) {
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* lf_at = text_scan::find_byte(from, n - 1, lf);
    if (lf_at == nullptr) return text_detail::convert_plain(to, from, n);
    return convert_lines(to, from, n, lf_at);
}

// A write that did not take every byte at once: what the system can still
// take of it (see finish_write). Out of the way of the writes that did.
[[gnu::noinline]] bool finish(platform::handle_t handle, const unsigned char* bytes, std::size_t n,
                              long taken) {
    return static_cast<std::size_t>(services().finish_write(handle, bytes, n, taken)) == n;
}

[[gnu::always_inline]] inline bool write_all(platform::handle_t handle, const unsigned char* bytes,
                                             std::size_t n) {
    // A refusal, -1, never matches a count of bytes.
    const long taken = services().write(handle, bytes, n);
    return static_cast<std::size_t>(taken) == n || finish(handle, bytes, n, taken);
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
// many single puts would: a full buffer (512 bytes of text) is flushed only
// when one more byte comes, and a line-buffered one after each LF or CR.
[[gnu::noinline]] bool put_each(text_stream* s, const char* bytes, std::size_t n) {
    while (n > 0) {
        if (s->fill == text_buffer_size) {
            if (s->writer() == text_writer::refused || text_detail::flush_held(s) != 0)
                return false;
        }
        std::size_t take = std::min(n, text_buffer_size - s->fill);
        if (take == 0) return false;  // a flush that left text behind: none does
        const bool by_line = s->buffering() == text_buffering::line;
        if (by_line) take = until_line_end(bytes, take);
        s->held =
            static_cast<std::size_t>(convert(s->buffer() + s->held, bytes, take) - s->buffer());
        s->fill += take;
        const auto last = static_cast<unsigned char>(bytes[take - 1]);
        if (by_line && (last == lf || last == cr) && text_detail::flush_held(s) != 0) return false;
        bytes += take;
        n -= take;
    }
    return true;
}

// A text with no LF before its last byte that passes the flush point of a
// fully buffered stream that still writes (n > room > 0), where the buffer
// has room for all of it converted: copied in at once. Its first `room`
// bytes are the last
// of the flush, one for one (none of them is an LF); they are written, and
// the rest moves to the buffer's start, where a flush waits for one more
// byte. Once a flush, so two copies cost less than a search per byte.
[[gnu::noinline]] bool put_across(text_stream* s, const unsigned char* from, std::size_t n) {
    assert(s->room() > 0 && n > s->room() && n <= text_buffer_size + s->room());
    assert(s->held + n + 1 <= text_write_text_size);
    const std::size_t room = s->room();
    const auto end = static_cast<std::size_t>(
        text_detail::convert_plain(s->buffer() + s->held, from, n) - s->buffer());
    const std::size_t split = s->held + room;
    s->fill = text_buffer_size;
    s->held = split;
    if (text_detail::flush_held(s) != 0) return false;
    std::memmove(s->buffer(), s->buffer() + split, end - split);
    s->held = end - split;
    s->fill = n - room;
    text_settle_room(s);
    return true;
}

// The same, and the room of the inline put settled again whichever way it
// ends.
[[gnu::noinline]] bool put_bytes(text_stream* s, const char* bytes, std::size_t n) {
    const bool done = put_each(s, bytes, n);
    text_settle_room(s);
    return done;
}

}  // namespace

text_stream* const text_stdout = &text_slots[1];

namespace {

// The source is expanded this much at a time.
constexpr std::size_t piece_size = 512;

// Writes converted bytes in units of 128, or 129 when the CR of a CR LF
// stands in the 128th place, for as long as a whole unit remains: how many
// it wrote, or write_failed. That CR is there exactly when an LF stands in
// the 129th: every LF came with a CR before it. Bytes with no LF are their
// own conversion.
constexpr std::size_t write_failed = SIZE_MAX;
std::size_t write_whole_units(platform::handle_t handle, const unsigned char* out,
                              std::size_t held) {
    const unsigned char* at = out;
    const unsigned char* const end = out + held;
    while (end - at >= static_cast<std::ptrdiff_t>(unit_size)) {
        const std::size_t unit =
            unit_size + (end - at > static_cast<std::ptrdiff_t>(unit_size) && at[unit_size] == lf);
        if (!write_all(handle, at, unit)) return write_failed;
        at += unit;
    }
    return static_cast<std::size_t>(at - out);
}

// Converted bytes, the whole units and then the rest: straight from where
// they are.
bool write_converted(platform::handle_t handle, const unsigned char* out, std::size_t held) {
    const std::size_t done = write_whole_units(handle, out, held);
    if (done == write_failed) return false;
    return done == held || write_all(handle, out + done, held - done);
}

// Expands the bytes up to `until` into `out`, each LF as CR LF. `lf_at` is
// the first LF at or after `bytes` and before `end`, or nullptr; it moves on
// past the LFs expanded.
unsigned char* expand(const unsigned char* bytes, const unsigned char* until,
                      const unsigned char* end, const unsigned char** lf_at, unsigned char* out) {
    const unsigned char* found = *lf_at;
    for (; found != nullptr && found < until;
         found = static_cast<const unsigned char*>(std::memchr(bytes, lf, end - bytes))) {
        std::memcpy(out, bytes, found - bytes);
        out += found - bytes;
        *out++ = cr;
        *out++ = lf;
        bytes = found + 1;
    }
    *lf_at = found;
    std::memcpy(out, bytes, until - bytes);
    return out + (until - bytes);
}

// An unbuffered stream's bytes from the first LF on: expanded a piece at a
// time, the whole units written, the rest carried to the next piece.
[[gnu::noinline]] bool write_expanded(platform::handle_t handle, const unsigned char* bytes,
                                      std::size_t n, const unsigned char* found) {
    unsigned char out[unit_size + 2 * piece_size];
    std::size_t held = 0;  // expanded bytes not yet written
    const unsigned char* const end = bytes + n;
    while (bytes < end) {
        const unsigned char* const until = bytes + std::min<std::size_t>(piece_size, end - bytes);
        held = expand(bytes, until, end, &found, out + held) - out;
        bytes = until;
        const std::size_t done = write_whole_units(handle, out, held);
        if (done == write_failed) return false;
        std::memmove(out, out + done, held - done);
        held -= done;
    }
    return held == 0 || write_all(handle, out, held);
}

unsigned char* convert_lines(unsigned char* to, const unsigned char* from, std::size_t n,
                             const unsigned char* lf_at) {
    return expand(from, from + n, from + n, &lf_at, to);
}

}  // namespace

// An unbuffered stream's text is written at once: mostly one unit with no
// LF (a progress line on a terminal or the null device), which is one
// write.
[[gnu::noinline]] bool handle_write_text(platform::handle_t handle, const unsigned char* bytes,
                                         std::size_t n) {
    // A write of zero bytes would cut the file.
    if (n == 0) return true;
    const unsigned char* found = text_scan::find_byte(bytes, n, lf);
    if (found != nullptr) return write_expanded(handle, bytes, n, found);
    if (n <= unit_size) return write_all(handle, bytes, n);
    return write_converted(handle, bytes, n);
}

void text_settle_room(text_stream* stream) {
    stream->room_ = stream->inline_put_ ? text_buffer_size - stream->fill : 0;
}

namespace {
// A stream open for writing that is not withheld.
bool takes_puts(const text_stream* s) {
    return s->direction() == text_direction::writing && s->writer() != text_writer::withheld;
}

// A put to a stream that takes none: not open for writing, or withheld.
bool refuse_put(text_stream* s) {
    s->error = true;
    return false;
}

// One write of bytes that are their own translation.
[[gnu::noinline]] bool write_now(platform::handle_t handle, const unsigned char* bytes,
                                 std::size_t n) {
    return write_all(handle, bytes, n);
}
}  // namespace

// Every way on ends in a call that is its last act, so that no way saves
// registers here: the ones most taken, an unbuffered stream's progress line
// and a text that passes the flush point, cost a few tests each.
bool text_detail::put_general(const char* bytes, std::size_t n, text_stream* stream, bool line) {
    assert(stream->room() == text_settled_room(*stream));
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    if (stream->buffer() == nullptr) {
        if (!takes_puts(stream)) return refuse_put(stream);
        // Unbuffered, a text of one unit with no LF at all (a progress line
        // on a terminal or the null device) is its own translation: one
        // write.
        if (line && from[n - 1] != lf && n <= unit_size) return write_now(stream->handle, from, n);
        return handle_write_text(stream->handle, from, n);
    }
    // Room means a fully buffered stream that still writes.
    if (line && stream->room() > 0 && stream->held + n + 1 <= text_write_text_size)
        return put_across(stream, from, n);
    if (!takes_puts(stream)) return refuse_put(stream);
    return put_bytes(stream, bytes, n);
}

namespace {
// A flush that writes nothing: the file refused a write before and gets
// nothing more, so that it holds the text up to the first byte it did not
// take, with no gap; or it refuses this one. Standard output is tried
// again at every flush: what it failed to show is lost, and the
// conversion does not look at it.
[[gnu::noinline]] int flush_failed(text_stream* stream, bool refused_now) {
    if (refused_now) {
        stream->error = true;
        if (!text_is_standard(stream))
            text_reshape(stream, [](text_shape& shape) { shape.writer = text_writer::refused; });
    }
    text_settle_room(stream);
    return -1;
}
}  // namespace

// A flush that writes costs no more than its write: its failures are one
// call out of the way (flush_failed).
int text_detail::flush_held(text_stream* stream) {
    if (stream->direction() != text_direction::writing || stream->writer() == text_writer::withheld)
        return 0;
    const std::size_t count = stream->held;
    // The buffer counts as empty from here on, whatever the write does.
    stream->fill = 0;
    stream->held = 0;
    if (stream->writer() == text_writer::refused) return flush_failed(stream, false);
    if (count > 0 && !write_converted(stream->handle, stream->buffer(), count))
        return flush_failed(stream, true);
    text_settle_room(stream);
    return 0;
}

void text_settle_stdout() {
    text_stream* s = text_stdout;
    const bool terminal = services().is_char_device(s->handle);
    unsigned char* buffer = nullptr;
    if (!terminal) buffer = static_cast<unsigned char*>(services().obtain(text_write_buffer_size));
    text_reshape(s, [&](text_shape& shape) {
        shape.terminal = terminal;
        shape.buffering = buffer != nullptr ? text_buffering::full : text_buffering::none;
        shape.buffer = buffer;
    });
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
    text_table_reset();
    text_settle_stdout();
    if (services().at_exit(end_of_process)) return;
    // Without the passes at the end, what standard output held would never
    // be written: it writes each text at once instead.
    text_stream* s = text_stdout;
    if (s->buffer() != nullptr) services().release(s->buffer());
    text_reshape(s, [](text_shape& shape) {
        shape.buffering = text_buffering::none;
        shape.buffer = nullptr;
    });
}
