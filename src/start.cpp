// The start of the process, before main runs: standard output's buffering
// is settled and the end-of-process passes are put in place for every exit
// from then on. Nothing refers to this file, so it is compiled into the
// program itself, never into a library that the linker could leave out; the
// end-to-end cases of standard output's buffering, a closed pipe and closed
// standard descriptors fail without it.
#include "textio/text_stream.h"

namespace {
[[maybe_unused]] const bool started = (text_start_process(), true);
}

// Which release the program is: `strings autofile | grep '^autofile '`
// shows it. Nothing reads it; the linker is told to keep it.
extern "C" {
extern const char autofile_version[];
[[gnu::used]] constinit const char autofile_version[] = "autofile " AUTOFILE_VERSION;
}
