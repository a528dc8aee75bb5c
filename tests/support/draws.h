// Repeatable draws for the randomized cases: the same numbers on every run
// and every system, so a failing round can be replayed.
#pragma once

#include <cstdint>

struct draws {
    std::uint32_t seed;
    // A number below n.
    std::uint32_t operator()(std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
};
