// The frame shared by both directions (the table, opening, closing) and the
// reading side.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "textio/table.h"

using platform::handle_t;
using platform::services;

namespace {

constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;
constexpr unsigned char ctrl_z = 0x1A;

constexpr text_stream standard_stream(handle_t handle, text_direction d) {
    text_stream s;
    s.handle = handle;
    s.direction = d;
    return s;
}

// Input, output, error, auxiliary, printer. The last two have no device of
// their own on this system.
constexpr text_stream standard_streams[text_standard_count] = {
    standard_stream(0, text_direction::reading),
    standard_stream(1, text_direction::writing),
    standard_stream(2, text_direction::writing),
    standard_stream(platform::absent_device, text_direction::writing),
    standard_stream(platform::absent_device, text_direction::writing),
};

constexpr bool slot_free(const text_stream& s) { return s.handle == platform::no_handle; }

text_stream* free_slot() {
    for (text_stream& s : text_slots)
        if (slot_free(s)) return &s;
    return nullptr;
}

// "wt": a missing name is created; an existing one is opened for writing
// and, unless it is a device, cut to length zero.
bool open_for_writing(const char* name, handle_t* handle, bool* terminal) {
    const platform::file_services& fs = services();
    switch (fs.get_attributes(name)) {
        case platform::name_state::not_found:
            if (!fs.create_normal(name, handle)) return false;
            *terminal = fs.is_char_device(*handle);
            return true;
        case platform::name_state::failed:
            return false;
        case platform::name_state::exists:
            break;
    }
    if (!fs.open_write(name, handle)) return false;
    *terminal = fs.is_char_device(*handle);
    // A cut that is refused would leave the old bytes behind the new text.
    if (!*terminal && fs.write(*handle, "", 0) != 0) {
        fs.close(*handle);
        return false;
    }
    return true;
}

bool open_for_reading(const char* name, handle_t* handle, bool* terminal) {
    const platform::file_services& fs = services();
    if (!fs.open_read(name, handle)) return false;
    *terminal = fs.is_char_device(*handle);
    return true;
}

// Before a terminal is read, what waits for terminals is shown.
void flush_terminal_output() {
    for (text_stream& s : text_slots)
        if (s.direction == text_direction::writing && s.terminal && s.buffer != nullptr &&
            s.fill > 0)
            text_flush(&s);
}

// Drops CRs in place and stops at a Ctrl-Z. Gives the count kept; `stop`
// becomes the index of the Ctrl-Z, or n when there is none. Text has a CR
// every line or so: the runs between them move down whole.
std::size_t translate_block(unsigned char* block, std::size_t n, std::size_t* stop) {
    const void* z = std::memchr(block, ctrl_z, n);
    *stop =
        z == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(z) - block);
    unsigned char* const end = block + *stop;
    auto* kept = static_cast<unsigned char*>(std::memchr(block, cr, *stop));
    if (kept == nullptr) return *stop;
    for (unsigned char* from = kept + 1; from < end;) {
        auto* next = static_cast<unsigned char*>(std::memchr(from, cr, end - from));
        if (next == nullptr) next = end;
        std::memmove(kept, from, next - from);
        kept += next - from;
        from = next + 1;
    }
    return kept - block;
}

enum class block_result { text, no_text, failed };

block_result read_block(text_stream* s) {
    const platform::file_services& fs = services();
    while (!s->text_end) {
        const long got = fs.read(s->handle, s->buffer, text_buffer_size);
        if (got < 0) return block_result::failed;
        if (got == 0) return block_result::no_text;
        const auto n = static_cast<std::size_t>(got);
        std::size_t stop = 0;
        const std::size_t kept = translate_block(s->buffer, n, &stop);
        if (stop < n) {
            // The Ctrl-Z and what follows stay unread; the text ends here.
            // A refused move back changes nothing of that.
            fs.move_back(s->handle, static_cast<long>(n - stop));
            s->text_end = true;
        }
        if (kept > 0) {
            s->fill = kept;
            return block_result::text;
        }
    }
    return block_result::no_text;
}

// A byte request that finds the buffer empty: fills it when the rules
// allow. False when nothing can be delivered. Once a block, so kept out of
// the chunk read's own code.
[[gnu::noinline]] bool refill(text_stream* s) {
    if (s->error || s->direction != text_direction::reading || s->buffer == nullptr) {
        s->error = true;
        return false;
    }
    if (s->terminal) flush_terminal_output();
    s->next = 0;
    switch (read_block(s)) {
        case block_result::text:
            s->at_end = false;
            return true;
        case block_result::no_text:
            s->fill = 0;
            s->at_end = true;
            return false;
        case block_result::failed:
            s->fill = 0;
            s->error = true;
            return false;
    }
    return false;
}

}  // namespace

text_stream text_slots[text_slot_count] = {
    standard_streams[0], standard_streams[1], standard_streams[2],
    standard_streams[3], standard_streams[4],
};

void text_table_reset() {
    std::copy(std::begin(standard_streams), std::end(standard_streams), text_slots);
    std::fill(text_slots + text_standard_count, std::end(text_slots), text_stream{});
}

void text_free_slot(text_stream* stream) { *stream = text_stream{}; }

text_stream* text_open(const char* name, const char* mode) {
    text_stream* s = free_slot();
    if (s == nullptr) return nullptr;
    text_direction direction = text_direction::none;
    if (std::strcmp(mode, "rt") == 0) direction = text_direction::reading;
    if (std::strcmp(mode, "wt") == 0) direction = text_direction::writing;
    if (direction == text_direction::none) return nullptr;

    handle_t handle = platform::no_handle;
    bool terminal = false;
    const bool opened = direction == text_direction::reading
                            ? open_for_reading(name, &handle, &terminal)
                            : open_for_writing(name, &handle, &terminal);
    if (!opened) return nullptr;

    void* buffer = services().obtain(text_buffer_size);
    if (buffer == nullptr) {
        services().close(handle);
        return nullptr;
    }
    *s = text_stream{};
    s->handle = handle;
    s->direction = direction;
    s->terminal = terminal;
    s->line_buffered = terminal;
    s->buffer = static_cast<unsigned char*>(buffer);
    return s;
}

char* text_read_chunk(char* dest, std::int16_t size, text_stream* stream, std::size_t* stored) {
    if (size < 1) return nullptr;
    const auto room = static_cast<std::size_t>(size - 1);
    // Mostly the buffer holds the whole chunk: up to its LF, or the full
    // room of a longer line.
    const unsigned char* const here = stream->buffer + stream->next;
    const std::size_t ready = std::min(stream->fill, room);
    const void* found = ready == 0 ? nullptr : std::memchr(here, lf, ready);
    if (found != nullptr || (ready == room && room > 0)) {
        const std::size_t n =
            found != nullptr ? static_cast<const unsigned char*>(found) - here + 1 : room;
        std::memcpy(dest, here, n);
        dest[n] = '\0';
        stream->next += n;
        stream->fill -= n;
        if (stored != nullptr) *stored = n;
        return dest;
    }
    std::size_t count = 0;
    bool ran_out = false;
    while (count < room) {
        if (stream->fill == 0 && !refill(stream)) {
            ran_out = true;
            break;
        }
        const unsigned char* from = stream->buffer + stream->next;
        std::size_t take = std::min(stream->fill, room - count);
        const void* line_end = std::memchr(from, lf, take);
        if (line_end != nullptr) take = static_cast<const unsigned char*>(line_end) - from + 1;
        std::memcpy(dest + count, from, take);
        stream->next += take;
        stream->fill -= take;
        count += take;
        if (line_end != nullptr) break;
    }
    if (ran_out && count == 0) return nullptr;
    dest[count] = '\0';
    if (stream->error) return nullptr;
    if (stored != nullptr) *stored = count;
    return dest;
}

bool text_at_end(const text_stream* stream) { return stream->at_end; }

bool text_failed(const text_stream* stream) { return stream->error; }

int text_close(text_stream* stream) {
    if (stream == nullptr || slot_free(*stream)) return -1;
    // A writing stream keeps its handle when what it holds cannot be
    // written; the end of the process closes it.
    if (stream->direction == text_direction::writing && stream->buffer != nullptr &&
        text_flush(stream) != 0)
        return -1;
    if (stream->buffer != nullptr) services().release(stream->buffer);
    int result = 0;
    if (stream->handle != platform::absent_device && !services().close(stream->handle)) result = -1;
    text_free_slot(stream);
    return result;
}
