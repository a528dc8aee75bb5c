// What the text streams know of the file system's handles: the few values
// a stream record holds, and how a break by the user ends the process. The
// services themselves are in file_services.h.
#pragma once

#include <cstddef>

namespace platform {

// A handle as the file system knows it: a small number, as on DOS.
using handle_t = int;

// The slot of a stream holds this when it is free.
inline constexpr handle_t no_handle = -1;

// A standard stream with no device behind it: its slot is taken, and
// nothing reaches the file system on its behalf.
inline constexpr handle_t absent_device = -2;

// A process has 20 handles, as on DOS; the first five are the standard
// ones (input, output, error, auxiliary, printer).
inline constexpr int handle_count = 20;
inline constexpr int standard_handle_count = 5;

// The block that one read asks for.
inline constexpr std::size_t block_size = 512;

// How a break by the user (Ctrl-C, Ctrl-Break) ends the process, where the
// program decides it: the n bytes at `message` (which must live on) are
// written unchanged, at once, and the process ends with `status`.
struct break_end {
    const char* message;
    std::size_t n;
    int status;
};

}  // namespace platform
