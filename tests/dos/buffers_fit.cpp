// Compiled into the DOS program, code-free: the pool that DOS's services
// hand buffers out of holds a run for every stream's buffer. Here both
// sizes are known, the streams' and the pool's, without the services
// knowing the streams.
#include "platform/dos/runtime.h"
#include "textio/text_stream.h"

static_assert(text_read_buffer_size <= platform::dos::stream_blocks * platform::block_size &&
              text_write_buffer_size <= platform::dos::stream_blocks * platform::block_size);
