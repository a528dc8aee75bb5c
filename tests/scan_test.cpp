// The line-end searches against a plain byte-by-byte search.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "draws.h"
#include "textio/scan.h"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

// Both group searches: the one the build uses (SSE2 on x86-64) and the
// plain loop that builds without SSE2 use, DOS's among them.
template <std::uint32_t (*Mask)(const unsigned char*, unsigned char, unsigned char)>
void agrees_with_a_plain_search() {
    // A block of 512, as a stream buffer is; hits dense and sparse.
    auto block = std::make_unique<unsigned char[]>(512);
    draws next{7};
    for (int round = 0; round < 3000; ++round) {
        const std::uint32_t spacing = 1 + next(200);
        for (std::size_t i = 0; i < 512; ++i) {
            const std::uint32_t pick = next(spacing);
            block[i] = pick == 0   ? cr
                       : pick == 1 ? lf
                                   : static_cast<unsigned char>(next(256) | 0x80);
        }
        const std::size_t from = next(512);
        const std::size_t n = next(static_cast<std::uint32_t>(513 - from));
        std::size_t expected = 0;
        while (expected < n && block[from + expected] != cr && block[from + expected] != lf)
            ++expected;
        ASSERT_EQ(text_scan::find_either<Mask>(block.get(), block.get() + from, n, cr, lf),
                  expected)
            << "round " << round << ", from " << from << ", n " << n;
    }
}

TEST(find_either, agrees_with_a_plain_search_from_every_place) {
    agrees_with_a_plain_search<text_scan::group_mask>();
}

TEST(find_either, without_sse2_agrees_with_a_plain_search_from_every_place) {
    agrees_with_a_plain_search<text_scan::plain_group_mask>();
}

// One line end alone in the block, at every place of every length up to
// 130 from every alignment: a group bound off by one misses it, which a
// second line end close behind would hide.
template <std::uint32_t (*Mask)(const unsigned char*, unsigned char, unsigned char)>
void finds_a_single_line_end() {
    auto block = std::make_unique<unsigned char[]>(512);
    for (const unsigned char end : {cr, lf}) {
        for (std::size_t from = 0; from < 32; ++from) {
            for (std::size_t n = 0; n <= 130; ++n) {
                for (std::size_t at = 0; at <= n; ++at) {  // at == n: none among the n
                    std::fill(block.get(), block.get() + 512, 'x');
                    if (at < n) block[from + at] = end;
                    ASSERT_EQ(
                        text_scan::find_either<Mask>(block.get(), block.get() + from, n, cr, lf),
                        at)
                        << "from " << from << ", n " << n << ", at " << at;
                }
            }
        }
    }
}

TEST(find_either, finds_a_single_line_end_at_every_place) {
    finds_a_single_line_end<text_scan::group_mask>();
    finds_a_single_line_end<text_scan::plain_group_mask>();
}

TEST(find_byte, finds_the_first_and_reads_only_its_bytes) {
    // Each text in a heap block of exactly its size: a read past it is
    // caught by the address sanitizer. The LF stands alone, or with a
    // later one that is not the answer.
    for (const bool second : {false, true}) {
        for (std::size_t n = 0; n <= 130; ++n) {
            for (std::size_t at = 0; at <= n; ++at) {  // at == n: none
                auto text = std::make_unique<unsigned char[]>(n);
                for (std::size_t i = 0; i < n; ++i) text[i] = i == at ? lf : 'x';
                if (second && at + 3 < n) text[at + 3] = lf;
                const unsigned char* found = text_scan::find_byte(text.get(), n, lf);
                ASSERT_EQ(found, at < n ? text.get() + at : nullptr)
                    << "n " << n << ", at " << at << (second ? ", a second LF" : "");
            }
        }
    }
}

}  // namespace
