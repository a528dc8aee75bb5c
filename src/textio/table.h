// The stream table itself, for the two halves of the library and for tests.
#pragma once

#include "textio/text_stream.h"

// DOS text's bytes: a line ends in CR LF, and a Ctrl-Z ends the text.
namespace text_bytes {
constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;
constexpr unsigned char ctrl_z = 0x1A;
}  // namespace text_bytes

extern text_stream text_slots[text_slot_count];

// Sets the table up as the process starts with it: the five standard
// streams taken (the auxiliary and printer ones on this system's devices),
// every other slot free. Buffers still held are not released.
void text_table_reset();

// Frees a slot: every field back to that of a free slot.
void text_free_slot(text_stream* stream);

// Settles the room again after the text held changed outside the inline
// put (a flush, a general put). Every entry of the writing side asserts
// that the room is what the state gives (text_settled_room).
void text_settle_room(text_stream* stream);

// Changes what decides the inline put (direction, terminal, buffering,
// writer, buffer): `change` edits the stream's shape in place, and the room is
// settled with it. The one way to change them.
template <typename Change>
inline void text_reshape(text_stream* stream, Change change) {
    change(stream->shape_);
    stream->inline_put_ = text_takes_inline_put(stream->shape_);
    text_settle_room(stream);
}

// Writes n bytes to a text-mode handle, each LF as CR LF, in writes of 128
// (129 when a CR LF is staged from the 128th place). True when the file
// system took every byte.
bool handle_write_text(platform::handle_t handle, const unsigned char* bytes, std::size_t n);

// One of the five standard streams, which the process starts with.
bool text_is_standard(const text_stream* stream);

// Settles standard output's buffering, once, at start: unbuffered on a
// character device, else fully buffered, 512 bytes of text (unbuffered when
// no buffer is to be had); never line-buffered.
void text_settle_stdout();

// The passes at the end of the process: write out what standard output
// holds, then close every stream still open, in table order.
void text_flush_standard();
void text_close_all();
