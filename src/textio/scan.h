// Finding line ends without a search per line: each block read is marked
// once, a bit for every CR and LF, and a line's end is then a bit search.
// Short texts to be written are searched for an LF, and chunks copied, in
// groups inline where the processor has vectors for it.
//
// The variant is chosen once, below, by what the compiler targets, and
// named (text_scan::variant); a test checks each build against the one
// its processor should take:
//   sse2    x86-64 (every one has SSE2), and a 32-bit x86 build for it:
//           the marks sixteen bytes at a time, short searches and copies
//           in 16-byte groups, chunks copied as whole groups
//   neon    64-bit ARM, little-endian: the marks sixteen bytes at a time;
//           searches and copies as the word variants do
//   word64  any other 64-bit processor: the marks eight bytes at a time in
//           one 64-bit word, the C library's memchr and memcpy for the rest
//   word32  any other 32-bit one (DOS's, 32-bit ARM's, i386 without SSE2):
//           the same in two 32-bit words
// Every variant gives the bits of plain_mark_block, the reference loop.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// What the processor has; a variant's code is compiled where it has it, so
// that the tests can compare it with the reference even when another
// variant is chosen.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TEXTIO_SCAN_HAS_SSE2 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define TEXTIO_SCAN_HAS_NEON 1
#endif

// The choice, made here alone. TEXTIO_SCAN_PORTABLE takes the word
// variant (to measure the word loop where a vector one would run).
#if defined(TEXTIO_SCAN_PORTABLE)
#define TEXTIO_SCAN_CHOSEN words
#elif defined(TEXTIO_SCAN_HAS_SSE2)
#define TEXTIO_SCAN_CHOSEN sse2
#elif defined(TEXTIO_SCAN_HAS_NEON)
#define TEXTIO_SCAN_CHOSEN neon
#else
#define TEXTIO_SCAN_CHOSEN words
#endif

namespace text_scan {

// A block is marked in words of 64 bits, byte i of the block at bit i % 64
// of word i / 64.
inline constexpr std::size_t word_bits = 64;

// The marks of 8 bytes from `block`, a bit for each a or b, the first
// byte's lowest; `seen` is set when any of them is z.
inline unsigned char mark_group(const unsigned char* block, unsigned char a, unsigned char b,
                                unsigned char z, bool& seen) {
    unsigned bits = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned char c = block[k];
        bits |= static_cast<unsigned>(c == a || c == b) << k;
        seen |= c == z;
    }
    return static_cast<unsigned char>(bits);
}

// Where in memory the marks of the 8 bytes of group g lie: bits 8g to 8g+7
// of the 64-bit words are the byte g of the words' bytes on a little-endian
// machine, and the same byte counted from the word's other end on a
// big-endian one. The words are made a byte at a time this way and read
// whole, so every system gets the same bits.
inline constexpr std::size_t mark_byte(std::size_t g) {
    static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big);
    return std::endian::native == std::endian::little ? g : g ^ 7;
}

// The plain loop, the reference of the others (tests run it on any
// system): marks every a or b among the `size` bytes of `block` (a
// multiple of 64) in `marks`; true when any of them is z.
inline bool plain_mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                             unsigned char a, unsigned char b, unsigned char z) {
    auto* out = reinterpret_cast<unsigned char*>(marks);
    bool seen = false;
    for (std::size_t g = 0; g < size / 8; ++g)
        out[mark_byte(g)] = mark_group(block + 8 * g, a, b, z, seen);
    return seen;
}

// Bytes as one word, in the machine's order. The builtin, as a build with
// no C library (DOS's, freestanding) would otherwise call memcpy.
template <typename Word>
inline Word load_word(const unsigned char* at) {
    Word w = 0;
#ifdef __GNUC__
    __builtin_memcpy(&w, at, sizeof w);
#else
    std::memcpy(&w, at, sizeof w);
#endif
    return w;
}

// Whether any of the 8 bytes from `at` is below `below` (at most 80h): a
// byte below it sets its top bit in (w - k) & ~w, where k holds `below` in
// every byte; the lowest such byte always does, so the test is exact for
// the word, whatever order its bytes have in memory. One 64-bit word where
// the machine has them, else two of 32 bits.
inline bool any_below(const unsigned char* at, unsigned char below) {
    if constexpr (sizeof(void*) >= 8) {
        const auto w = load_word<std::uint64_t>(at);
        const std::uint64_t k = 0x0101010101010101u * below;
        return (((w - k) & ~w) & 0x8080808080808080u) != 0;
    } else {
        const auto w0 = load_word<std::uint32_t>(at);
        const auto w1 = load_word<std::uint32_t>(at + 4);
        const std::uint32_t k = 0x01010101u * below;
        return ((((w0 - k) & ~w0) | ((w1 - k) & ~w1)) & 0x80808080u) != 0;
    }
}

// The loop for systems without a vector path (DOS's, 32-bit ARM's, IBM
// Z's): eight bytes at a time in words, which mostly hold no byte below
// `below` (a, b and z are all below it, and text has few such bytes):
// their marks are 0 at one test, and only a group that holds one is marked
// a byte at a time. The same bits as the plain loop's.
inline bool word_mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                            unsigned char a, unsigned char b, unsigned char z,
                            unsigned char below) {
    assert(a < below && b < below && z < below && below <= 0x80);
    auto* out = reinterpret_cast<unsigned char*>(marks);
    bool seen = false;
    for (std::size_t g = 0; g < size / 8; ++g) {
        const unsigned char* at = block + 8 * g;
        out[mark_byte(g)] = any_below(at, below) ? mark_group(at, a, b, z, seen) : 0;
    }
    return seen;
}

// A copy of whole 16-byte groups, 80 bytes in all, where both places have
// them: the n bytes wanted (n <= 80) and whatever follows them, which the
// destination takes as bytes of no meaning. Five loads and five stores and
// no test, where a copy of just n bytes branches on n or calls the C
// library. A variant without it copies the n bytes alone, and a
// destination keeps no slack for it (wide_slack).
inline constexpr std::size_t wide_copy = 80;

// Each variant's own parts, under the same names; `chosen` is the one
// this build takes.
//   name             the variant's name
//   mark_block       the marks of a block (size a multiple of 64)
//   surely_absent    a short text holds no b, found without the C library;
//                    false: memchr must tell
//   copy_short       copied here; false: memcpy must copy it
//   wide_slack       the bytes that copy_wide writes past the n
//   copy_wide<B>     the wide copy of a source of B bytes

// The word variants: no vector code.
namespace words {
inline constexpr std::string_view name = sizeof(void*) >= 8 ? "word64" : "word32";
inline bool mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                       unsigned char a, unsigned char b, unsigned char z) {
    return word_mark_block(block, size, marks, a, b, z, 0x20);
}
inline bool surely_absent(const unsigned char*, std::size_t, unsigned char) { return false; }
inline bool copy_short(void*, const void*, std::size_t) { return false; }
inline constexpr std::size_t wide_slack = 0;
template <std::size_t Bytes>
inline void copy_wide(void* to, const void* from, std::size_t n) {
    std::memcpy(to, from, n);
}
}  // namespace words

#ifdef TEXTIO_SCAN_HAS_SSE2
namespace sse2 {
inline constexpr std::string_view name = "sse2";

inline bool mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                       unsigned char a, unsigned char b, unsigned char z) {
    const __m128i want_a = _mm_set1_epi8(static_cast<char>(a));
    const __m128i want_b = _mm_set1_epi8(static_cast<char>(b));
    const __m128i want_z = _mm_set1_epi8(static_cast<char>(z));
    __m128i zs = _mm_setzero_si128();
    const auto hits = [&](const unsigned char* at) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        zs = _mm_or_si128(zs, _mm_cmpeq_epi8(group, want_z));
        const __m128i found =
            _mm_or_si128(_mm_cmpeq_epi8(group, want_a), _mm_cmpeq_epi8(group, want_b));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(found)));
    };
    for (std::size_t w = 0; w < size / word_bits; ++w, block += word_bits)
        marks[w] =
            hits(block) | hits(block + 16) << 16 | hits(block + 32) << 32 | hits(block + 48) << 48;
    return _mm_movemask_epi8(zs) != 0;
}

// A text of 16 to 64 bytes that holds no b, by overlapping groups: two for
// up to 32 bytes, four for more.
inline bool surely_absent(const unsigned char* bytes, std::size_t n, unsigned char b) {
    if (n < 16 || n > 64) return false;
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(b));
    const auto hits = [wanted](const unsigned char* at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted);
    };
    __m128i any = _mm_or_si128(hits(bytes), hits(bytes + n - 16));
    if (n > 32) any = _mm_or_si128(any, _mm_or_si128(hits(bytes + 16), hits(bytes + n - 32)));
    return _mm_movemask_epi8(any) == 0;
}

// A copy of 16 to 64 bytes, as a line mostly is, from overlapping groups.
inline bool copy_short(void* to, const void* from, std::size_t n) {
    if (n < 16 || n > 64) return false;
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    const auto get = [](const unsigned char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const auto put = [](unsigned char* at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
    };
    const __m128i head = get(s);
    const __m128i tail = get(s + n - 16);
    if (n > 32) {
        const __m128i second = get(s + 16);
        const __m128i before_tail = get(s + n - 32);
        put(d + 16, second);
        put(d + n - 32, before_tail);
    }
    put(d, head);
    put(d + n - 16, tail);
    return true;
}

inline constexpr std::size_t wide_slack = wide_copy;

template <std::size_t Bytes>
inline void copy_wide(void* to, const void* from, std::size_t) {
    auto* d = static_cast<__m128i*>(to);
    const auto* s = static_cast<const __m128i*>(from);
    // Loaded all before any is stored, and unrolled, so that the groups
    // cost their loads and stores alone.
    __m128i group[Bytes / 16];
#pragma GCC unroll 5
    for (std::size_t i = 0; i < Bytes / 16; ++i) group[i] = _mm_loadu_si128(s + i);
#pragma GCC unroll 5
    for (std::size_t i = 0; i < Bytes / 16; ++i) _mm_storeu_si128(d + i, group[i]);
}
}  // namespace sse2
#endif

#ifdef TEXTIO_SCAN_HAS_NEON
namespace neon {
inline constexpr std::string_view name = "neon";

// Each group's hits weighted by their place in its half (1 to 128), then
// added in pairs three times: the 64 bytes' bits, in order.
inline bool mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                       unsigned char a, unsigned char b, unsigned char z) {
    const uint8x16_t want_a = vdupq_n_u8(a);
    const uint8x16_t want_b = vdupq_n_u8(b);
    const uint8x16_t want_z = vdupq_n_u8(z);
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t zs = vdupq_n_u8(0);
    const auto hits = [&](const unsigned char* at) {
        const uint8x16_t group = vld1q_u8(at);
        zs = vorrq_u8(zs, vceqq_u8(group, want_z));
        return vandq_u8(vorrq_u8(vceqq_u8(group, want_a), vceqq_u8(group, want_b)), weights);
    };
    for (std::size_t w = 0; w < size / word_bits; ++w, block += word_bits) {
        const uint8x16_t low = vpaddq_u8(hits(block), hits(block + 16));
        const uint8x16_t high = vpaddq_u8(hits(block + 32), hits(block + 48));
        const uint8x16_t sums = vpaddq_u8(low, high);
        marks[w] = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
    }
    return vmaxvq_u8(zs) != 0;
}
using words::copy_short;
using words::copy_wide;
using words::surely_absent;
using words::wide_slack;
}  // namespace neon
#endif

namespace chosen = TEXTIO_SCAN_CHOSEN;
#undef TEXTIO_SCAN_CHOSEN

// The variant this build takes, by name.
inline constexpr std::string_view variant = chosen::name;

inline bool mark_block(const unsigned char* block, std::size_t size, std::uint64_t* marks,
                       unsigned char a, unsigned char b, unsigned char z) {
    assert(size % word_bits == 0);
    return chosen::mark_block(block, size, marks, a, b, z);
}

// The place of the lowest set bit of a word that has one (bits != 0),
// found in its 32-bit halves: what a 16- or 32-bit build uses, where its
// compiler would call a library for a 64-bit count.
inline unsigned lowest_bit_in_halves(std::uint64_t bits) {
    assert(bits != 0);
    const auto low = static_cast<std::uint32_t>(bits);
    return low != 0 ? static_cast<unsigned>(std::countr_zero(low))
                    : 32 + static_cast<unsigned>(
                               std::countr_zero(static_cast<std::uint32_t>(bits >> 32)));
}

// The place of the lowest set bit of a word that has one.
inline unsigned lowest_bit(std::uint64_t bits) {
    if constexpr (sizeof(void*) >= 8) {
        return static_cast<unsigned>(std::countr_zero(bits));
    } else {
        return lowest_bit_in_halves(bits);
    }
}

// Where the first marked byte stands among the n bytes (n >= 1) from byte
// `from` of the marked block of `Marked` bytes: its offset from `from`, or
// n when there is none. The n bytes lie inside the block; no word past them
// is read.
template <std::size_t Marked>
inline std::size_t next_mark(const std::uint64_t* marks, std::size_t from, std::size_t n) {
    static_assert(Marked % word_bits == 0);
    assert(n >= 1 && from + n <= Marked);
    const std::uint64_t* word = marks + from / word_bits;
    std::uint64_t bits = *word >> (from % word_bits);
    std::size_t first = 0;                            // where bit 0 of `bits` stands
    std::size_t seen = word_bits - from % word_bits;  // bytes the words have covered
    while (bits == 0) {
        if (seen >= n) return n;
        // The next word still covers some of the n bytes, so it is marked.
        assert(static_cast<std::size_t>(word + 1 - marks) < Marked / word_bits);
        bits = *++word;
        first = seen;
        seen += word_bits;
    }
    const std::size_t at = first + lowest_bit(bits);
    return at < n ? at : n;
}

// The first b among the n bytes from `bytes`, or nullptr; reads only those
// n. A short text that holds no b is answered inline where the variant can
// (sse2: 16 to 64 bytes); anything else is the C library's memchr.
inline const unsigned char* find_byte(const unsigned char* bytes, std::size_t n, unsigned char b) {
    assert(bytes != nullptr || n == 0);
    if (chosen::surely_absent(bytes, n, b)) return nullptr;
    return static_cast<const unsigned char*>(std::memchr(bytes, b, n));
}

inline constexpr std::size_t wide_slack = chosen::wide_slack;

// The wide copy of `Bytes` (a multiple of 16, at most 80): the groups that a
// source of that size holds.
template <std::size_t Bytes = wide_copy>
inline void copy_wide(void* to, const void* from, std::size_t n) {
    static_assert(Bytes % 16 == 0 && Bytes <= wide_copy);
    assert(n <= Bytes);
    chosen::copy_wide<Bytes>(to, from, n);
}

// Copies n bytes to a place that does not overlap them: inline where the
// variant can (sse2: 16 to 64 bytes, as a line mostly is), else the C
// library's memcpy.
inline void copy(void* to, const void* from, std::size_t n) {
    assert(reinterpret_cast<std::uintptr_t>(to) + n <= reinterpret_cast<std::uintptr_t>(from) ||
           reinterpret_cast<std::uintptr_t>(from) + n <= reinterpret_cast<std::uintptr_t>(to));
    if (!chosen::copy_short(to, from, n)) std::memcpy(to, from, n);
}

}  // namespace text_scan
