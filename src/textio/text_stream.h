// Buffered DOS text files: reading drops every CR and stops at a Ctrl-Z;
// writing turns every LF into CR LF. A fixed table of 20 streams, the first
// five of them the standard streams, as on DOS.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/handle.h"
#include "textio/scan.h"

enum class text_direction : unsigned char { none, reading, writing };

// How a writing stream's puts reach its file. Set once, at the open or for
// standard output at the start; changed after that only by withholding,
// which makes it none.
enum class text_buffering : unsigned char {
    none,  // every put is written at once (a terminal's standard output,
           // the null device, or no buffer to be had); also every reading
           // stream, which takes no puts
    line,  // held until a LF or CR is put, or the buffer is full: a terminal
    full,  // held until the buffer is full and one more byte comes
};

// Whether a writing stream still writes. Beside it, `error` is the sticky
// indicator that the program asks: a stream can fail and still be written
// (standard output is tried at every flush), or be withheld with no error.
enum class text_writer : unsigned char {
    writing,   // its puts reach the file
    refused,   // the file refused a write or took only part of one: nothing
               // more is written, so that it holds a clean prefix. Never a
               // standard stream
    withheld,  // a standard stream that writes into one of the program's own
               // files: it takes no text from then on, and what it held is
               // dropped
};

struct text_stream;

// What a stream is and how its puts reach the file: what decides whether
// it takes the inline put. They change together, through text_reshape
// alone, which settles the room with them: text_stream keeps them
// private, so the compiler holds every other piece of code to reading
// them.
struct text_shape {
    text_direction direction = text_direction::none;
    bool terminal = false;  // the handle is a character device
    text_buffering buffering = text_buffering::none;
    text_writer writer = text_writer::writing;
    // Reading: 512 bytes as read, then a bit for each of them that marks
    // its CRs and LFs (64 bytes). Writing: 1,024 bytes of converted text,
    // each LF already a CR LF, room for 512 bytes of text that are all LFs.
    // None when unbuffered.
    unsigned char* buffer = nullptr;
};

// The put and its copy are built into each caller where speed is the aim;
// a build made for size (DOS's) leaves them to the compiler.
#ifdef __OPTIMIZE_SIZE__
#define TEXTIO_PUT_INLINE inline
#else
#define TEXTIO_PUT_INLINE [[gnu::always_inline]] inline
#endif

namespace text_detail {
[[gnu::always_inline]] inline void took_inline(text_stream* stream, std::size_t held,
                                               std::size_t n);
}  // namespace text_detail

struct text_stream {
private:
    // First: a flush reads the shape's first word.
    text_shape shape_;

public:
    platform::handle_t handle = platform::no_handle;  // no_handle: slot free
    bool at_end = false;                              // a byte request found no more text
    bool error = false;                               // sticky until close
    bool text_end = false;                            // reading: a Ctrl-Z was met on this handle

private:
    // The shape takes the inline put: fully buffered, open for writing and
    // still writing. Set with the shape, so that settling the room after
    // a flush is one test.
    bool inline_put_ = false;

public:
    // Reading: bytes in the buffer not yet delivered, from `next` on; the
    // CRs among them are dropped as the text is taken.
    // Writing: bytes of text held (not counting the CRs put in): what
    // decides where a flush falls.
    std::size_t fill = 0;
    std::size_t next = 0;
    std::size_t held = 0;  // writing: converted bytes in the buffer

private:
    // Apart from the fill: beside it, the compiler would join the inline
    // put's two counts into one vector sum, which takes more instructions.
    std::size_t room_ = 0;

public:
    constexpr text_stream() = default;
    // A standard stream as the process starts with it.
    constexpr text_stream(platform::handle_t h, text_direction d) : shape_{d}, handle(h) {}

    [[nodiscard]] constexpr const text_shape& shape() const { return shape_; }
    [[nodiscard]] constexpr text_direction direction() const { return shape_.direction; }
    [[nodiscard]] constexpr bool terminal() const { return shape_.terminal; }
    [[nodiscard]] constexpr text_buffering buffering() const { return shape_.buffering; }
    [[nodiscard]] constexpr text_writer writer() const { return shape_.writer; }
    [[nodiscard]] constexpr unsigned char* buffer() const { return shape_.buffer; }
    // Writing: text bytes that the inline put may still copy in before the
    // flush point; 0 in every state where it must not run at all
    // (unbuffered, line-buffered, refused, withheld, not writing), so that
    // one test guards it (text_write_line). Always what text_settled_room
    // gives, at every entry of the writing side.
    [[nodiscard]] constexpr std::size_t room() const { return room_; }

private:
    template <typename Change>
    friend void text_reshape(text_stream* stream, Change change);
    friend void text_settle_room(text_stream* stream);
    friend void text_detail::took_inline(text_stream* stream, std::size_t held, std::size_t n);
};

inline constexpr int text_slot_count = platform::handle_count;
inline constexpr int text_standard_count = platform::standard_handle_count;
inline constexpr std::size_t text_buffer_size = platform::block_size;
// A reading stream's buffer: the bytes read and their marks, and the bytes
// that a wide copy of a chunk from the block's last place reads past them.
inline constexpr std::size_t text_read_buffer_size =
    text_buffer_size + text_buffer_size / 8 +
    (text_scan::wide_slack > 0 ? text_scan::wide_copy - text_buffer_size / 8 : 0);
// A writing stream's buffer: its text with each LF as CR LF, and the room
// that a wide copy of a chunk writes past them.
inline constexpr std::size_t text_write_buffer_size = 2 * text_buffer_size + text_scan::wide_slack;
// Where the converted text of a writing stream may end: the slack is not
// for text.
inline constexpr std::size_t text_write_text_size = 2 * text_buffer_size;

// The room a stream's state gives it: what the buffer takes before its
// flush point, where a fully buffered stream still writes; else 0.
constexpr bool text_takes_inline_put(const text_shape& shape) {
    return shape.direction == text_direction::writing && shape.buffering == text_buffering::full &&
           shape.writer == text_writer::writing;
}
constexpr std::size_t text_settled_room(const text_stream& s) {
    return text_takes_inline_put(s.shape()) ? text_buffer_size - s.fill : 0;
}

// Keeps the program's texts out of the file `name`, before it is opened:
// standard output or error that writes into it is withheld from now on,
// so that even a message that the file cannot be opened goes to the other
// one, or nowhere, and an open of `name` then fails without touching it.
// False when no more names can be kept (four are), with nothing compared.
bool text_protect(const char* name);

// Opens `name` with mode "rt" (reading) or "wt" (writing: created, or cut
// to length zero). nullptr when the open fails.
text_stream* text_open(const char* name, const char* mode);

// Reads the next chunk into `dest` of `size` bytes: at most size-1 bytes of
// text, ending after the first LF, with a NUL after it. Gives `dest`, or
// nullptr when the text ended before the chunk's first byte or the stream
// failed, and on a stream not open for reading, whose error indicator it
// sets. A NUL of the file is stored like any byte; `stored`, when given,
// receives how many bytes the chunk holds.
char* text_read_chunk(char* dest, std::int16_t size, text_stream* stream,
                      std::size_t* stored = nullptr);

bool text_at_end(const text_stream* stream);
bool text_failed(const text_stream* stream);

namespace text_detail {
// Every put that the inline copy does not take: the one that passes the
// flush point, a put to an unbuffered or line-buffered stream, to a refused,
// withheld or reading one, and a text with an LF before its last byte.
// `line`: the text holds no LF before its last byte (text_write_line).
[[gnu::noinline]] bool put_general(const char* bytes, std::size_t n, text_stream* stream,
                                   bool line);
// text_flush itself, also in the middle of a put, where the text held has
// changed and the room is settled after it.
int flush_held(text_stream* stream);

// Copies n bytes (n >= 1) that hold no LF before their last one to `to`,
// the last, when it is an LF, as CR LF; gives the end of what it wrote.
TEXTIO_PUT_INLINE unsigned char* convert_plain(unsigned char* to, const unsigned char* from,
                                               std::size_t n) {
    assert(n >= 1);
    text_scan::copy(to, from, n);
    if (from[n - 1] != '\n') return to + n;
    to[n - 1] = '\r';
    to[n] = '\n';
    return to + n + 1;
}

// The inline put's stores: n bytes of text taken into the buffer, whose
// converted text now ends at `held`. The room falls with the fill, so it
// stays what the state gives.
[[gnu::always_inline]] inline void took_inline(text_stream* stream, std::size_t held,
                                               std::size_t n) {
    assert(n <= stream->room_);
    stream->held = held;
    stream->fill += n;
    stream->room_ -= n;
}
}  // namespace text_detail

// Appends n bytes (n >= 1) that hold no LF before their last byte, as a
// chunk just read and a progress line do, so that nothing is searched. True
// when all were accepted. Where they fit before the flush point of a fully
// buffered stream that still writes, they are copied into its buffer
// converted; everything else goes as single puts would
// (text_detail::put_general).
TEXTIO_PUT_INLINE bool text_write_line(const char* bytes, std::size_t n, text_stream* stream) {
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    assert(n >= 1 && text_scan::find_byte(from, n - 1, '\n') == nullptr);
    assert(stream->room() == text_settled_room(*stream));
    if (n <= stream->room()) {
        // The room is at most the text bytes left before the flush point,
        // and each text byte held takes at most two of the buffer: the copy
        // and a CR after it fit.
        assert(stream->held + n + 1 <= text_write_text_size);
        unsigned char* const buffer = stream->buffer();
        const unsigned char* const end = text_detail::convert_plain(buffer + stream->held, from, n);
        text_detail::took_inline(stream, static_cast<std::size_t>(end - buffer), n);
        return true;
    }
    return text_detail::put_general(bytes, n, stream, true);
}

// text_write_line for a text in a buffer of a whole number of 16-byte
// groups, at most 80 (riga's 80, the progress line's 48), which the inline
// put copies whole (text_scan::copy_wide).
template <std::size_t N>
TEXTIO_PUT_INLINE bool text_write_chunk(const char (&chunk)[N], std::size_t n,
                                        text_stream* stream) {
    static_assert(N % 16 == 0 && N <= text_scan::wide_copy);
    const auto* from = reinterpret_cast<const unsigned char*>(chunk);
    assert(n >= 1 && n < N && text_scan::find_byte(from, n - 1, '\n') == nullptr);
    assert(stream->room() == text_settled_room(*stream));
    if (n <= stream->room()) {
        assert(stream->held + text_scan::wide_copy <= text_write_buffer_size);
        unsigned char* to = stream->buffer() + stream->held;
        text_scan::copy_wide<N>(to, from, n);
        std::size_t held = stream->held + n;
        if (from[n - 1] == '\n') {
            to[n - 1] = '\r';
            to[n] = '\n';
            ++held;
        }
        text_detail::took_inline(stream, held, n);
        return true;
    }
    return text_detail::put_general(chunk, n, stream, true);
}

// Appends n bytes (n >= 1), whatever they hold. True when all were
// accepted.
TEXTIO_PUT_INLINE bool text_write_block(const char* bytes, std::size_t n, text_stream* stream) {
    const auto* from = reinterpret_cast<const unsigned char*>(bytes);
    if (text_scan::find_byte(from, n - 1, '\n') == nullptr)
        return text_write_line(bytes, n, stream);
    return text_detail::put_general(bytes, n, stream, false);
}

// Writes out what the buffer holds. 0, or -1 on failure. Once a file has
// refused a write or taken only part of one, it is written no more: every
// later flush gives -1. A standard stream is tried every time.
inline int text_flush(text_stream* stream) {
    assert(stream->room() == text_settled_room(*stream));
    return text_detail::flush_held(stream);
}

// Flushes a writing stream, releases the buffer, closes the handle and
// frees the slot. 0, or -1: not open, the flush failed or the handle
// refused to close; the stream is closed all the same.
int text_close(text_stream* stream);

// Standard output, handle 1.
extern text_stream* const text_stdout;

// Where the program's messages go: standard output, or standard error when
// standard output writes into one of the program's files; nullptr when both
// do. Settled by text_protect and the opens, and asked again of the names
// that text_protect made known, now: call it just before the message.
text_stream* text_messages();

// From now on a break by the user (Ctrl-C, Ctrl-Break) ends the process at
// once, where the system lets the program decide (DOS, Windows): by
// `untouched` until a file has been created or cut or a device opened for
// writing, by `cut` from then on,
// the message written straight to the message stream, past any buffer (to
// standard error, should standard output be withheld later). Both must live
// on. Elsewhere the system ends the process itself, with a status that is
// not 0.
void text_end_on_break(const platform::break_end& untouched, const platform::break_end& cut);
// A break ends the process as the system ends it, from now on.
void text_give_back_break();

// Prepares the process and standard output, and makes the two passes run
// at every normal end of the process (a return from main, std::exit).
void text_start_process();
