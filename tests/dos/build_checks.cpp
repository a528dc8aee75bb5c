// Compiled into the DOS program, code-free: what the DOS build must be,
// checked where both sides are known without the services knowing the
// streams.
#include "platform/dos/runtime.h"
#include "textio/scan.h"
#include "textio/text_stream.h"

// The pool that DOS's services hand buffers out of holds a run for every
// stream's buffer.
static_assert(text_read_buffer_size <= platform::dos::stream_blocks * platform::block_size &&
              text_write_buffer_size <= platform::dos::stream_blocks * platform::block_size);

// A 386 has no vectors: the line-end scan takes the 32-bit word loop.
static_assert(text_scan::variant == "word32");
