// The little of a C library that the program needs on DOS, where it has
// none: the byte and string functions it calls, the fixed pool that its
// stream buffers come from, and the functions to run at exit. Plain C++ with
// no system calls, so that the host's unit tests check the same code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dos {

inline void* copy_bytes(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    while (n-- > 0) *d++ = *s++;
    return to;
}

// The areas may overlap: a move down copies from the front, a move up from
// the back.
inline void* move_bytes(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (reinterpret_cast<std::uintptr_t>(d) <= reinterpret_cast<std::uintptr_t>(s)) {
        while (n-- > 0) *d++ = *s++;
    } else {
        while (n > 0) {
            --n;
            d[n] = s[n];
        }
    }
    return to;
}

inline void* fill_bytes(void* to, int value, std::size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    while (n-- > 0) *d++ = static_cast<unsigned char>(value);
    return to;
}

// The first of the n bytes that equals `value` (as an unsigned char), or
// nullptr.
inline const void* find_byte(const void* bytes, int value, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    const auto wanted = static_cast<unsigned char>(value);
    for (; n > 0; --n, ++b)
        if (*b == wanted) return b;
    return nullptr;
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

// Blocks of one size, obtained and given back one at a time, out of a
// fixed area: the program's segment holds it, as DOS gives a .COM program no
// other memory that it can reach.
template <std::size_t Blocks, std::size_t Size>
class block_pool {
public:
    // A free block of at least n bytes; nullptr when none is left.
    void* obtain(std::size_t n) {
        if (n > Size) return nullptr;
        for (std::size_t i = 0; i < Blocks; ++i) {
            if (!taken_[i]) {
                taken_[i] = true;
                return blocks_[i];
            }
        }
        return nullptr;
    }
    // Gives a block back; false for anything that is not a taken block.
    bool release(void* block) {
        for (std::size_t i = 0; i < Blocks; ++i) {
            if (block == blocks_[i] && taken_[i]) {
                taken_[i] = false;
                return true;
            }
        }
        return false;
    }

private:
    alignas(4) unsigned char blocks_[Blocks][Size] = {};
    bool taken_[Blocks] = {};
};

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
