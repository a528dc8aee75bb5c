// What the text streams know of the file system's handles: the few values
// a stream record holds. The services themselves are in file_services.h.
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

// The auxiliary and printer streams (handles 3 and 4): DOS gives every
// program its AUX and PRN there; other systems have neither.
#ifdef AUTOFILE_DOS
inline constexpr handle_t aux_handle = 3;
inline constexpr handle_t printer_handle = 4;
#else
inline constexpr handle_t aux_handle = absent_device;
inline constexpr handle_t printer_handle = absent_device;
#endif

// The block that one read asks for.
inline constexpr std::size_t block_size = 512;

}  // namespace platform
