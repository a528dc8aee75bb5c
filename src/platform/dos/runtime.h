// The little of a C library that the program needs on DOS, where it has
// none: the byte and string functions it calls, the fixed pool that its
// stream buffers come from, and the functions to run at exit. No system
// calls, so that the host's unit tests run the same code: on an x86-64
// host the same string instructions as on the 386.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"

namespace platform::dos {

// The string instructions, where the processor has them (DOS's 386, and
// the x86-64 host that runs the unit tests): a REP MOVS moves four bytes a
// step, where a loop takes four instructions a byte; on DOS they take ES to
// be DS, which is so in a .COM program. Elsewhere (a host of another
// processor) the plain loops.
#if defined(__i386__) || defined(__x86_64__)
#define DOS_RUNTIME_STRING_INSTRUCTIONS 1
#endif

inline void* copy_bytes(void* to, const void* from, std::size_t n) {
#ifdef DOS_RUNTIME_STRING_INSTRUCTIONS
    void* d = to;
    const void* s = from;
    std::size_t words = n / 4;
    std::size_t rest = n % 4;
    asm volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(rest) : : "memory");
#else
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    while (n-- > 0) *d++ = *s++;
#endif
    return to;
}

// The areas may overlap: a move down copies from the front (whole words
// too: each word is read before any byte of it is written over), a move
// up from the back.
inline void* move_bytes(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (reinterpret_cast<std::uintptr_t>(d) <= reinterpret_cast<std::uintptr_t>(s))
        return copy_bytes(to, from, n);
    while (n > 0) {
        --n;
        d[n] = s[n];
    }
    return to;
}

inline void* fill_bytes(void* to, int value, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    while (n-- > 0) *d++ = static_cast<unsigned char>(value);
    return to;
}

// memchr, with its arguments in its order: the first of the n bytes that
// equals `value` (as an unsigned char), or nullptr.
inline const void* memchr_bytes(const void* bytes, int value, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    const auto wanted = static_cast<unsigned char>(value);
#ifdef DOS_RUNTIME_STRING_INSTRUCTIONS
    // REPNE SCASB: one step a byte; it stops past the byte it found.
    if (n == 0) return nullptr;
    bool found = false;
    asm("repne scasb" : "+D"(b), "+c"(n), "=@ccz"(found) : "a"(wanted) : "memory");
    return found ? b - 1 : nullptr;
#else
    for (; n > 0; --n, ++b)
        if (*b == wanted) return b;
    return nullptr;
#endif
}

// Compares n bytes as unsigned chars, NULs among them: below, at or above
// zero as a sorts before, with or after b.
inline int compare_bytes(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

inline std::size_t string_length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Compares at most n bytes, as unsigned chars, up to the first difference
// or NUL: below, at or above zero as a sorts before, with or after b.
inline int compare_strings(const char* a, const char* b, std::size_t n = SIZE_MAX) {
    for (; n > 0; --n, ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}

// Memory in blocks of one size, handed out as runs of adjacent blocks and
// given back a run at a time, out of a fixed area: the program's segment
// holds it, as DOS gives a .COM program no other memory that it can reach.
// The blocks of 512 bytes that a stream's buffer takes at most: a reading
// stream's holds the block read and its line-end marks (576 bytes), a
// writing stream's its text with each LF as CR LF (1,024).
inline constexpr std::size_t stream_blocks = 2;

template <std::size_t Blocks, std::size_t Size>
class block_pool {
public:
    // The first free run of blocks that holds n bytes (n >= 1); nullptr
    // when none is left.
    void* obtain(std::size_t n) {
        const std::size_t need = (n + Size - 1) / Size;
        if (n == 0 || need > Blocks) return nullptr;
        for (std::size_t first = 0; first + need <= Blocks;) {
            std::size_t free = 0;
            while (free < need && run_[first + free] == 0) ++free;
            if (free == need) {
                for (std::size_t i = 0; i < need; ++i) run_[first + i] = taken;
                run_[first] = static_cast<unsigned char>(need);
                return blocks_[first];
            }
            first += free + (run_[first + free] == taken ? 1 : run_[first + free]);
        }
        return nullptr;
    }
    // Gives a run back; false for anything that does not start a taken one.
    bool release(void* block) {
        for (std::size_t i = 0; i < Blocks; ++i) {
            if (block != blocks_[i]) continue;
            if (run_[i] == 0 || run_[i] == taken) return false;
            const std::size_t length = run_[i];
            for (std::size_t j = 0; j < length; ++j) run_[i + j] = 0;
            return true;
        }
        return false;
    }

private:
    // run_[i]: 0 free, the run's length at its first block, `taken` at
    // every later block of a run.
    static constexpr unsigned char taken = 0xFF;
    static_assert(Blocks < taken);
    alignas(8) unsigned char blocks_[Blocks][Size] = {};
    unsigned char run_[Blocks] = {};
};

// The pool of the program's stream buffers: standard output's and one for
// each file that can be open at once, each of either kind.
using stream_pool =
    block_pool<stream_blocks*(handle_count - standard_handle_count + 1), block_size>;

// The functions that atexit registers, run by exit, the last registered
// first.
template <std::size_t N>
class exit_functions {
public:
    bool add(void (*f)()) {
        if (count_ == N) return false;
        functions_[count_++] = f;
        return true;
    }
    // Each runs once, even when one of them ends the process anew.
    void run() {
        while (count_ > 0) functions_[--count_]();
    }

private:
    void (*functions_[N])() = {};
    std::size_t count_ = 0;
};

}  // namespace platform::dos
