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
