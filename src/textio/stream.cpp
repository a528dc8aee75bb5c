// The frame shared by both directions (the table, opening, closing) and the
// reading side.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#include "platform/file_services.h"
#include "textio/scan.h"
#include "textio/table.h"

using platform::handle_t;
using platform::services;

namespace {

using text_bytes::cr;
using text_bytes::ctrl_z;
using text_bytes::lf;

// A block is marked in whole words, which follow its bytes in the buffer.
static_assert(text_buffer_size % text_scan::word_bits == 0);
static_assert(text_read_buffer_size - text_buffer_size >=
              text_buffer_size / text_scan::word_bits * sizeof(std::uint64_t));
// A wide copy of a chunk reads at most 80 bytes from any place of the block.
static_assert(text_scan::wide_slack == 0 ||
              text_read_buffer_size >= text_buffer_size - 1 + text_scan::wide_copy);

std::uint64_t* marks(const text_stream* s) {
    return reinterpret_cast<std::uint64_t*>(s->buffer() + text_buffer_size);
}

// A free slot, copied in whole: a constant, not a constructor run in
// each place.
constexpr text_stream free_stream{};

constexpr text_stream standard_stream(handle_t handle, text_direction d) { return {handle, d}; }

// Input, output, error, auxiliary, printer. The last two take the system's
// devices when the table is set up (text_table_reset).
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

// Whether a file that a stream is reading is the one behind `handle`: a
// link to the input, say, which the cut would empty.
bool being_read(handle_t handle) {
    for (const text_stream& s : text_slots)
        if (s.direction() == text_direction::reading && s.buffer() != nullptr &&
            services().same_file(s.handle, handle))
            return true;
    return false;
}

// The standard streams that can carry the program's messages: standard
// output, then standard error.
text_stream* const message_streams[] = {&text_slots[1], &text_slots[2]};
constexpr unsigned message_stream_count = 2;

// The first message stream that is not withheld, as it stands.
text_stream* message_stream() {
    for (text_stream* s : message_streams)
        if (s->writer() != text_writer::withheld) return s;
    return nullptr;
}

// How a break ends the process, as text_end_on_break was given it; none
// before it, or once it is given back.
struct {
    const platform::break_end* untouched = nullptr;
    const platform::break_end* cut = nullptr;
} break_ends;

// The break's ends handed to the system, with the message stream of now.
void arm_break() {
    const text_stream* to = message_stream();
    services().end_on_break(to == nullptr ? platform::no_handle : to->handle, break_ends.untouched,
                            break_ends.cut);
}

// A standard stream that writes into one of the program's own files
// (`autofile > AUTOFILE.DAT`, `autofile >> KALVERO.MAC`) is withheld: its
// texts would mix with the data, or be read back as input. Nor does a
// break's message go there any more.
void withhold(text_stream* s) {
    s->fill = 0;
    s->held = 0;
    text_reshape(s, [](text_shape& shape) {
        shape.buffering = text_buffering::none;
        shape.writer = text_writer::withheld;
    });
    if (break_ends.cut != nullptr) arm_break();
}

// Which message streams write into the file behind `handle`: bit i for
// message_streams[i]. Each is compared, withheld or not; nothing changes.
unsigned writes_into(handle_t handle) {
    unsigned found = 0;
    for (unsigned i = 0; i < message_stream_count; ++i)
        if (services().same_file(message_streams[i]->handle, handle)) found |= 1U << i;
    return found;
}

// Withholds the message streams that `found` names (as writes_into gives
// them); true when it names any.
bool withhold_each(unsigned found) {
    for (unsigned i = 0; i < message_stream_count; ++i)
        if ((found & (1U << i)) != 0) withhold(message_streams[i]);
    return found != 0;
}

// Which message streams write into the file that `name` leads to now, as
// writes_into gives them.
unsigned named_by(const char* name) {
    unsigned found = 0;
    for (unsigned i = 0; i < message_stream_count; ++i)
        if (services().same_name(message_streams[i]->handle, name)) found |= 1U << i;
    return found;
}

// The program's own files, made known before they are opened
// (text_protect). `written`: a standard stream was found to write into it
// then, and its open fails at once.
struct own_name {
    const char* name = nullptr;
    bool written = false;
};
own_name own_names[4] = {};

bool written_before_open(const char* name) {
    for (const own_name& n : own_names)
        if (n.written && std::strcmp(n.name, name) == 0) return true;
    return false;
}

// "wt": a missing name is created; an existing one is opened for writing.
// Unless it is a device, the file is then held for this copy alone and an
// existing one cut to length zero; an existing file that a stream reads or
// that a standard stream writes is neither held nor cut.
bool open_for_writing(const char* name, handle_t* handle, bool* terminal) {
    const platform::file_services& fs = services();
    bool existed = true;
    switch (fs.get_attributes(name)) {
        case platform::name_state::not_found:
            if (!fs.create_normal(name, handle)) return false;
            existed = false;
            break;
        case platform::name_state::failed:
            return false;
        case platform::name_state::exists: {
            bool read_only = false;
            if (!fs.open_write(name, handle, &read_only)) return false;
            if (read_only) {
                // Refused, but compared first: a message stream that writes
                // into it gets no message of the refusal.
                withhold_each(writes_into(*handle));
                fs.close(*handle);
                return false;
            }
            break;
        }
    }
    *terminal = fs.is_char_device(*handle);
    if (*terminal) {
        // A device is not cut, but what it takes from now on is the text's
        // beginning: a break ends as it does once a file is cut.
        if (break_ends.cut != nullptr) {
            break_ends.untouched = break_ends.cut;
            arm_break();
        }
        return true;
    }
    // An existing file that is being read, or that a message stream writes
    // into, would lose its bytes to the cut: it is left as it is.
    const bool in_use = existed && (being_read(*handle) || withhold_each(writes_into(*handle)));
    // Held for this copy alone, and then cut (a write of zero bytes, which
    // brings the name); a cut that is refused would leave the old bytes
    // after the new text.
    const bool usable =
        !in_use && fs.hold(*handle) && (!existed || fs.write(*handle, name, 0) == 0);
    if (!usable) fs.close(*handle);
    return usable;
}

bool open_for_reading(const char* name, handle_t* handle, bool* terminal) {
    const platform::file_services& fs = services();
    if (!fs.open_read(name, handle)) return false;
    *terminal = fs.is_char_device(*handle);
    if (!*terminal && withhold_each(writes_into(*handle))) {
        fs.close(*handle);
        return false;
    }
    return true;
}

// Before a terminal is read, what waits for terminals is shown.
void flush_terminal_output() {
    for (text_stream& s : text_slots)
        if (s.direction() == text_direction::writing && s.terminal() && s.buffer() != nullptr &&
            s.fill > 0)
            text_flush(&s);
}

enum class block_result { text, no_text, failed };

// Reads blocks until one holds text before a Ctrl-Z. The CRs stay in the
// buffer and are dropped as the text is taken; a block of nothing but CRs
// holds no text, and the next block is read at once.
block_result read_block(text_stream* s) {
    const platform::file_services& fs = services();
    while (!s->text_end) {
        const long got = fs.read(s->handle, s->buffer(), text_buffer_size);
        if (got < 0) return block_result::failed;
        if (got == 0) return block_result::no_text;
        const auto n = static_cast<std::size_t>(got);
        // The marks cover the whole buffer; past a short read they mark
        // what an earlier block left there, which nothing asks about. A
        // Ctrl-Z seen by the pass is looked for among the bytes read.
        const void* z =
            text_scan::mark_block(s->buffer(), text_buffer_size, marks(s), cr, lf, ctrl_z)
                ? std::memchr(s->buffer(), ctrl_z, n)
                : nullptr;
        const std::size_t stop =
            z == nullptr ? n : static_cast<const unsigned char*>(z) - s->buffer();
        if (stop < n) {
            // The Ctrl-Z and what follows stay unread; the text ends here.
            // A refused move back changes nothing of that.
            fs.move_back(s->handle, static_cast<long>(n - stop));
            s->text_end = true;
        }
        std::size_t first = 0;
        while (first < stop && s->buffer()[first] == cr) ++first;
        if (first < stop) {
            s->next = first;
            s->fill = stop - first;
            return block_result::text;
        }
    }
    return block_result::no_text;
}

// A byte request that finds the buffer empty: fills it when the rules
// allow. False when nothing can be delivered. Once a block, so kept out of
// the chunk read's own code.
[[gnu::noinline]] bool refill(text_stream* s) {
    if (s->error || s->direction() != text_direction::reading || s->buffer() == nullptr) {
        s->error = true;
        return false;
    }
    if (s->terminal()) flush_terminal_output();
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

constinit text_stream text_slots[text_slot_count] = {
    standard_streams[0], standard_streams[1], standard_streams[2],
    standard_streams[3], standard_streams[4],
};

void text_table_reset() {
    std::fill(std::begin(own_names), std::end(own_names), own_name{});
    break_ends = {};
    std::copy(std::begin(standard_streams), std::end(standard_streams), text_slots);
    text_slots[3].handle = platform::aux_handle;
    text_slots[4].handle = platform::printer_handle;
    std::fill(text_slots + text_standard_count, std::end(text_slots), free_stream);
}

void text_free_slot(text_stream* stream) { *stream = free_stream; }

text_stream* text_messages() {
    // A name may have come to lead to a message stream's file since the
    // start (a link made meanwhile): each stream is compared with the
    // program's own names again, just before its message.
    for (text_stream* s : message_streams) {
        if (s->writer() == text_writer::withheld) continue;
        for (const own_name& n : own_names) {
            if (n.name == nullptr || !services().same_name(s->handle, n.name)) continue;
            withhold(s);
            break;
        }
        if (s->writer() != text_writer::withheld) return s;
    }
    return nullptr;
}

void text_end_on_break(const platform::break_end& untouched, const platform::break_end& cut) {
    break_ends = {&untouched, &cut};
    arm_break();
}

void text_give_back_break() {
    break_ends = {};
    arm_break();
}

bool text_is_standard(const text_stream* stream) {
    return stream >= text_slots && stream < text_slots + text_standard_count;
}

bool text_protect(const char* name) {
    own_name* free_entry = std::find_if(std::begin(own_names), std::end(own_names),
                                        [](const own_name& n) { return n.name == nullptr; });
    if (free_entry == std::end(own_names)) return false;
    *free_entry = {name, withhold_each(named_by(name))};
    return true;
}

text_stream* text_open(const char* name, const char* mode) {
    if (written_before_open(name)) return nullptr;
    text_stream* s = free_slot();
    if (s == nullptr) return nullptr;
    text_direction direction = text_direction::none;
    if (std::strcmp(mode, "rt") == 0) direction = text_direction::reading;
    if (std::strcmp(mode, "wt") == 0) direction = text_direction::writing;
    if (direction == text_direction::none) return nullptr;

    // The buffer first: no file is created or cut for a stream that could
    // not hold its text.
    void* buffer = services().obtain(direction == text_direction::reading ? text_read_buffer_size
                                                                          : text_write_buffer_size);
    if (buffer == nullptr) return nullptr;
    handle_t handle = platform::no_handle;
    bool terminal = false;
    const bool opened = direction == text_direction::reading
                            ? open_for_reading(name, &handle, &terminal)
                            : open_for_writing(name, &handle, &terminal);
    if (!opened) {
        services().release(buffer);
        return nullptr;
    }
    // The marks are made over the whole block, past what a short read
    // filled: there they find zeros rather than whatever memory held.
    if (direction == text_direction::reading) std::memset(buffer, 0, text_buffer_size);
    // A free slot holds a free stream's fields (text_free_slot).
    assert(s->buffer() == nullptr && s->writer() == text_writer::writing && s->fill == 0 &&
           s->next == 0 && s->held == 0 && !s->at_end && !s->error && !s->text_end);
    s->handle = handle;
    text_buffering buffering = text_buffering::none;
    if (direction == text_direction::writing)
        buffering = terminal ? text_buffering::line : text_buffering::full;
    text_reshape(s, [&](text_shape& shape) {
        shape.direction = direction;
        shape.terminal = terminal;
        shape.buffering = buffering;
        shape.buffer = static_cast<unsigned char*>(buffer);
    });
    return s;
}

namespace {

// Takes n bytes from the buffer to `dest`; `wide`: dest has room for a wide
// copy (text_scan::copy_wide).
[[gnu::always_inline]] inline void take(text_stream* s, char* dest, std::size_t n,
                                        bool wide = false) {
    assert(s->next + n <= text_buffer_size);
    if (wide)
        text_scan::copy_wide(dest, s->buffer() + s->next, n);
    else
        text_scan::copy(dest, s->buffer() + s->next, n);
    s->next += n;
    s->fill -= n;
}

// Steps past the byte next in the buffer: a CR, which is dropped, or an LF,
// which the caller stores itself.
void skip_one(text_stream* s) {
    ++s->next;
    --s->fill;
}

// The general chunk read: the line goes on into the next block, or has a
// CR inside it.
std::size_t read_across(char* dest, std::size_t room, text_stream* s, bool* ran_out) {
    std::size_t count = 0;
    while (count < room) {
        if (s->fill == 0 && !refill(s)) {
            *ran_out = true;
            break;
        }
        const unsigned char* const from = s->buffer() + s->next;
        const std::size_t span = std::min(s->fill, room - count);
        const std::size_t run = text_scan::next_mark<text_buffer_size>(marks(s), s->next, span);
        take(s, dest + count, run);
        count += run;
        if (run == span) continue;
        const unsigned char end = from[run];
        skip_one(s);
        if (end == lf) {
            dest[count++] = static_cast<char>(lf);
            break;
        }
    }
    return count;
}

}  // namespace

char* text_read_chunk(char* dest, std::int16_t size, text_stream* stream, std::size_t* stored) {
    if (size < 1) return nullptr;
    // What a writing stream holds is owed to its file, not to a reader.
    if (stream->direction() != text_direction::reading) {
        stream->error = true;
        return nullptr;
    }
    const auto room = static_cast<std::size_t>(size - 1);
    // Mostly the buffer holds the whole chunk: a line up to its CR LF or
    // LF, or the full room of a longer line.
    const std::size_t ready = std::min(stream->fill, room);
    // A chunk of at most 80 bytes into a buffer of 80 or more, as riga is:
    // copied in whole groups.
    const bool wide = room + 1 >= text_scan::wide_copy && room <= text_scan::wide_copy;
    if (ready > 0) {
        const unsigned char* const here = stream->buffer() + stream->next;
        const std::size_t run =
            text_scan::next_mark<text_buffer_size>(marks(stream), stream->next, ready);
        std::size_t n = 0;
        if (run < ready && here[run] == lf) {
            take(stream, dest, run + 1, wide);
            n = run + 1;
        } else if (run < ready && run + 1 < stream->fill && here[run + 1] == lf) {
            // A CR and its LF: the chunk takes the LF alone, one copy and
            // one store.
            take(stream, dest, run, wide);
            skip_one(stream);
            skip_one(stream);
            dest[run] = static_cast<char>(lf);
            n = run + 1;
        } else if (run == room) {
            take(stream, dest, room, wide);
            n = room;
        }
        if (n > 0) {
            dest[n] = '\0';
            if (stored != nullptr) *stored = n;
            return dest;
        }
    }
    bool ran_out = false;
    const std::size_t count = read_across(dest, room, stream, &ran_out);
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
    assert(stream->room() == text_settled_room(*stream));
    int result = 0;
    // What a writing stream holds goes out first. When it cannot, the stream
    // is closed all the same: nothing more would reach the file.
    if (stream->direction() == text_direction::writing && stream->buffer() != nullptr &&
        text_flush(stream) != 0)
        result = -1;
    if (stream->buffer() != nullptr) services().release(stream->buffer());
    if (stream->handle != platform::absent_device && !services().close(stream->handle)) result = -1;
    text_free_slot(stream);
    return result;
}
