// The stream table itself, for the two halves of the library and for tests.
#pragma once

#include "textio/text_stream.h"

extern text_stream text_slots[text_slot_count];

// Puts the table back as it stands when the process starts: the five
// standard streams taken, every other slot free. Buffers still held are
// not released.
void text_table_reset();

// Frees a slot: every field back to that of a free slot.
void text_free_slot(text_stream* stream);
