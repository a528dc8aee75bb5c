// Finding line ends in a stream buffer sixteen bytes at a time. With SSE2,
// which every x86-64 processor has, a group costs two compares and one mask;
// elsewhere a plain loop makes the same mask.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TEXTIO_SCAN_SSE2 1
#endif

namespace text_scan {

// Bit i is set when at[i] is a or b, for the sixteen bytes from `at`.
inline std::uint32_t group_mask(const unsigned char* at, unsigned char a, unsigned char b) {
#ifdef TEXTIO_SCAN_SSE2
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(a))),
                                      _mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(b))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
#else
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < 16; ++i)
        mask |= static_cast<std::uint32_t>(at[i] == a || at[i] == b) << i;
    return mask;
#endif
}

// Where the first a or b stands among the n bytes from `from`: its offset,
// or n when there is none. The bytes lie in `block`, whose length is a
// multiple of sixteen; it is read in whole groups counted from its start,
// so no read leaves it, though it may touch bytes on either side of the n.
inline std::size_t find_either(const unsigned char* block, const unsigned char* from, std::size_t n,
                               unsigned char a, unsigned char b) {
    const auto offset = static_cast<std::size_t>(from - block);
    const unsigned char* group = block + (offset & ~std::size_t{15});
    std::uint32_t mask = group_mask(group, a, b) >> (offset & 15);
    std::size_t first = 0;                  // where bit 0 of the mask stands
    std::size_t seen = 16 - (offset & 15);  // bytes the masks have covered
    while (mask == 0) {
        if (seen >= n) return n;
        group += 16;
        mask = group_mask(group, a, b);
        first = seen;
        seen += 16;
    }
    const std::size_t at = first + static_cast<std::size_t>(std::countr_zero(mask));
    return at < n ? at : n;
}

}  // namespace text_scan
