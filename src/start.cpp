// The start of the process, before main runs: standard output's buffering
// is settled and the end-of-process passes are put in place for every exit
// from then on.
#include "textio/text_stream.h"

namespace {
[[maybe_unused]] const bool started = (text_start_process(), true);
}
