// A file's attributes as DOS keeps them, and Windows after it with the same
// bits: the rule for which names are not opened for writing lives here once.
#pragma once

#include <cstdint>

namespace platform::attributes {

constexpr std::uint32_t read_only = 0x01;
constexpr std::uint32_t directory = 0x10;

// A read-only file or a directory is not opened for writing. DOS itself
// refuses the first, but DOSBox opens it all the same, and Windows's
// runtime would open a read-only file that the process may still change.
constexpr bool refuse_writing(std::uint32_t attributes) {
    return (attributes & (read_only | directory)) != 0;
}

}  // namespace platform::attributes
