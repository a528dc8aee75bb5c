// The line-end marks and searches against a plain byte-by-byte look.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/draws.h"
#include "support/fake_services.h"
#include "textio/scan.h"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

constexpr unsigned char ctrl_z = 0x1A;
constexpr std::size_t block_size = 512;
constexpr std::size_t words = block_size / text_scan::word_bits;

using mark_fn = bool (*)(const unsigned char*, std::size_t, std::uint64_t*, unsigned char,
                         unsigned char, unsigned char);

// Every marking: the one the build takes, the plain loop, the word loop
// (DOS's among the builds that take it), and every vector variant that the
// processor has, chosen or not.
constexpr mark_fn markings[] = {
    text_scan::mark_block,       text_scan::plain_mark_block, text_scan::words::mark_block,
#ifdef TEXTIO_SCAN_HAS_SSE2
    text_scan::sse2::mark_block,
#endif
#ifdef TEXTIO_SCAN_HAS_NEON
    text_scan::neon::mark_block,
#endif
};

// The variant is the one the build's processor should take: the targets'
// table or the toolchain file says which (AUTOFILE_EXPECTED_SCAN). A
// toolchain that lost its vector flags would fall back to the word loop
// and pass every other test.
TEST(scan, takes_the_variant_its_processor_should) {
#ifdef AUTOFILE_EXPECTED_SCAN
    EXPECT_EQ(text_scan::variant, std::string_view(AUTOFILE_EXPECTED_SCAN));
#else
    GTEST_SKIP() << "no row of cmake/linux-targets.txt or toolchain names this processor's variant";
#endif
}

bool marked(const std::uint64_t* marks, std::size_t i) {
    return ((marks[i / 64] >> (i % 64)) & 1U) != 0;
}

// A single CR, LF or Ctrl-Z at every place of the block: exactly its bit,
// or exactly the Ctrl-Z answer. A group or word bound off by one drops it
// or moves it, which a second byte close behind would hide. The block and
// the marks each end where a page that cannot be touched begins: a loop
// that reads or writes one step past either stops the test.
TEST(mark_block, marks_a_single_byte_at_every_place) {
    const fake::guarded_block block_memory(block_size);
    const fake::guarded_block marks_memory(words * sizeof(std::uint64_t));
    unsigned char* const block = block_memory.data();
    auto* const marks = reinterpret_cast<std::uint64_t*>(marks_memory.data());
    for (const mark_fn mark : markings) {
        for (const unsigned char b : {cr, lf, ctrl_z}) {
            for (std::size_t at = 0; at < block_size; ++at) {
                std::fill(block, block + block_size, 'x');
                block[at] = b;
                std::fill(marks, marks + words, ~std::uint64_t{0});
                ASSERT_EQ(mark(block, block_size, marks, cr, lf, ctrl_z), b == ctrl_z)
                    << "byte " << int{b} << " at " << at;
                for (std::size_t i = 0; i < block_size; ++i)
                    ASSERT_EQ(marked(marks, i), b != ctrl_z && i == at)
                        << "byte " << int{b} << " at " << at << ", bit " << i;
            }
        }
    }
}

// Random blocks, the hits dense and sparse, with bytes of every value:
// both markings give the same bits as a byte-by-byte look, and the bit
// search from any place over any length finds what a plain search finds.
TEST(mark_block, and_next_mark_agree_with_a_plain_search_from_every_place) {
    std::vector<unsigned char> block(block_size);
    std::uint64_t marks[words];
    draws next{7};
    for (const mark_fn mark : markings) {
        for (int round = 0; round < 3000; ++round) {
            const std::uint32_t spacing = 1 + next(200);
            bool has_z = false;
            for (std::size_t i = 0; i < block_size; ++i) {
                const std::uint32_t pick = next(spacing);
                block[i] = pick == 0 ? cr : pick == 1 ? lf : static_cast<unsigned char>(next(256));
                has_z |= block[i] == ctrl_z;
            }
            ASSERT_EQ(mark(block.data(), block_size, marks, cr, lf, ctrl_z), has_z);
            for (std::size_t i = 0; i < block_size; ++i)
                ASSERT_EQ(marked(marks, i), block[i] == cr || block[i] == lf) << i;
            const std::size_t from = next(block_size);
            const std::size_t n = 1 + next(static_cast<std::uint32_t>(block_size - from));
            std::size_t expected = 0;
            while (expected < n && block[from + expected] != cr && block[from + expected] != lf)
                ++expected;
            ASSERT_EQ(text_scan::next_mark<block_size>(marks, from, n), expected)
                << "round " << round << ", from " << from << ", n " << n;
        }
    }
}

// One mark alone, at every place of every length up to 130 from every
// place of the first word and from the block's end: the search finds it,
// or gives n when it lies at or past the n bytes, and never reads a word
// past them: the marks end where a page begins that cannot be read, just
// past the last word the n bytes touch.
TEST(next_mark, finds_a_single_mark_and_reads_no_word_past_the_bytes) {
    for (std::size_t from = 0; from < block_size; from += from == 63 ? block_size - 194 : 1) {
        for (std::size_t n = 1; n <= 130 && from + n <= block_size; ++n) {
            const std::size_t last_word = (from + n + 63) / 64;  // words the n bytes touch
            const fake::guarded_block memory(last_word * sizeof(std::uint64_t),
                                             sizeof(std::uint64_t));
            auto* const marks = reinterpret_cast<std::uint64_t*>(memory.data());
            for (std::size_t at = 0; at <= n; ++at) {  // at == n: none among the n
                std::fill(marks, marks + last_word, 0);
                if (at < n) marks[(from + at) / 64] |= std::uint64_t{1} << ((from + at) % 64);
                if (from % 64 != 0) marks[from / 64] |= (std::uint64_t{1} << (from % 64)) - 1;
                ASSERT_EQ(text_scan::next_mark<block_size>(marks, from, n), at)
                    << "from " << from << ", n " << n << ", at " << at;
            }
        }
    }
}

// The 32-bit builds' count of a word's lowest set bit, by its halves: a
// single bit at every place, and with every higher bit set too.
TEST(lowest_bit, in_halves_gives_the_place_of_the_lowest_set_bit) {
    for (unsigned at = 0; at < 64; ++at) {
        const std::uint64_t bit = std::uint64_t{1} << at;
        ASSERT_EQ(text_scan::lowest_bit_in_halves(bit), at);
        ASSERT_EQ(text_scan::lowest_bit_in_halves(~(bit - 1)), at);
        ASSERT_EQ(text_scan::lowest_bit(bit | ~(bit - 1)), at);
    }
}

TEST(find_byte, finds_the_first_and_reads_only_its_bytes) {
    // Each text ends where a page begins that cannot be read: a read past
    // it stops the test. The LF stands alone, or with a later one that is
    // not the answer.
    for (const bool second : {false, true}) {
        for (std::size_t n = 0; n <= 130; ++n) {
            const fake::guarded_block memory(n, 1);
            unsigned char* const text = memory.data();
            for (std::size_t at = 0; at <= n; ++at) {  // at == n: none
                for (std::size_t i = 0; i < n; ++i) text[i] = i == at ? lf : 'x';
                if (second && at + 3 < n) text[at + 3] = lf;
                const unsigned char* found = text_scan::find_byte(text, n, lf);
                ASSERT_EQ(found, at < n ? text + at : nullptr)
                    << "n " << n << ", at " << at << (second ? ", a second LF" : "");
            }
        }
    }
}

// Every length around the inline copy's bounds, each from and to a block
// that ends where a page begins that can be neither read nor written: a
// group read or written past either stops the test, and a group put in the
// wrong place fails the compare.
TEST(copy, copies_exactly_the_n_bytes) {
    for (std::size_t n = 0; n <= 130; ++n) {
        const fake::guarded_block from_memory(n, 1);
        const fake::guarded_block to_memory(n, 1);
        unsigned char* const from = from_memory.data();
        unsigned char* const to = to_memory.data();
        for (std::size_t i = 0; i < n; ++i) {
            from[i] = static_cast<unsigned char>(i * 7 + 1);
            to[i] = 0;
        }
        text_scan::copy(to, from, n);
        ASSERT_TRUE(std::equal(from, from + n, to)) << "n " << n;
    }
}

}  // namespace
