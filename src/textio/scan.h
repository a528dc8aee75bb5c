// Finding line ends sixteen bytes at a time, without a call. With SSE2,
// which every x86-64 processor has, a group costs a compare for each byte
// looked for and one mask; elsewhere a plain loop makes the same mask.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TEXTIO_SCAN_SSE2 1
#endif

namespace text_scan {

// The bytes of a group.
inline constexpr std::size_t group_size = 16;

// Bit i is set when at[i] is a or b, for the group from `at`: the plain
// loop, which systems without SSE2 use (and tests, on any).
inline std::uint32_t plain_group_mask(const unsigned char* at, unsigned char a, unsigned char b) {
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < group_size; ++i)
        mask |= static_cast<std::uint32_t>(at[i] == a || at[i] == b) << i;
    return mask;
}

inline std::uint32_t group_mask(const unsigned char* at, unsigned char a, unsigned char b) {
#ifdef TEXTIO_SCAN_SSE2
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(a))),
                                      _mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(b))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
#else
    return plain_group_mask(at, a, b);
#endif
}

// Where the first a or b stands among the n bytes from `from`: its offset,
// or n when there is none. `from` and the n bytes lie inside `block`, whose
// length is a multiple of group_size; it is read in whole groups counted
// from its start, so no read leaves it, though one may touch bytes on either
// side of the n. `Mask` is the group search, the plain one for a test.
template <std::uint32_t (*Mask)(const unsigned char*, unsigned char, unsigned char) = group_mask>
inline std::size_t find_either(const unsigned char* block, const unsigned char* from, std::size_t n,
                               unsigned char a, unsigned char b) {
    const auto offset = static_cast<std::size_t>(from - block);
    const std::size_t skip = offset % group_size;
    const unsigned char* group = block + (offset - skip);
    std::uint32_t mask = Mask(group, a, b) >> skip;
    std::size_t first = 0;                 // where bit 0 of the mask stands
    std::size_t seen = group_size - skip;  // bytes the masks have covered
    while (mask == 0) {
        if (seen >= n) return n;
        group += group_size;
        mask = Mask(group, a, b);
        first = seen;
        seen += group_size;
    }
    const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(mask));
    return at < n ? at : n;
}

// The first b among the n bytes from `bytes`, or nullptr; reads only those
// n. A text of 16 to 64 bytes that holds no b, as a progress line on a
// terminal holds no LF, is answered by four overlapping groups inline,
// without the call; anything else is the C library's memchr.
inline const unsigned char* find_byte(const unsigned char* bytes, std::size_t n, unsigned char b) {
#ifdef TEXTIO_SCAN_SSE2
    if (n >= 16 && n <= 64) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(b));
        const auto hits = [wanted](const unsigned char* at) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted);
        };
        __m128i any = _mm_or_si128(hits(bytes), hits(bytes + n - 16));
        if (n > 32) any = _mm_or_si128(any, _mm_or_si128(hits(bytes + 16), hits(bytes + n - 32)));
        if (_mm_movemask_epi8(any) == 0) return nullptr;
    }
#endif
    return static_cast<const unsigned char*>(std::memchr(bytes, b, n));
}

}  // namespace text_scan
