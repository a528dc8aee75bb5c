// The C library functions, the buffer pool and the exit table that the DOS
// build brings itself, checked here against the host's library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/runtime.h"
#include "platform/handle.h"
#include "support/draws.h"
#include "textio/text_stream.h"

namespace dos = platform::dos;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(dos_runtime, byte_functions_do_what_the_host_library_does) {
    draws next{4242};
    for (int round = 0; round < 300; ++round) {
        // Small alphabets, so that equal bytes and NULs come often.
        std::string a(1 + next(40), '\0'), b(a.size(), '\0');
        for (char& c : a) c = static_cast<char>(next(4) == 0 ? 0 : 'a' + next(3));
        for (char& c : b) c = static_cast<char>(next(4) == 0 ? 0 : 'a' + next(3));
        a.back() = b.back() = '\0';
        const std::size_t n = next(static_cast<std::uint32_t>(a.size()) + 1);
        const int value = static_cast<int>(next(2) == 0 ? 'a' + next(3) : 0x100 + 'b');
        EXPECT_EQ(dos::string_length(a.data()), std::strlen(a.data()));
        EXPECT_EQ(sign(dos::compare_strings(a.data(), b.data())),
                  sign(std::strcmp(a.data(), b.data())));
        EXPECT_EQ(sign(dos::compare_strings(a.data(), b.data(), n)),
                  sign(std::strncmp(a.data(), b.data(), n)));
        EXPECT_EQ(dos::memchr_bytes(a.data(), value, n), std::memchr(a.data(), value, n));
        EXPECT_EQ(sign(dos::compare_bytes(a.data(), b.data(), n)),
                  sign(std::memcmp(a.data(), b.data(), n)));

        std::string copied = b, filled = b;
        dos::copy_bytes(copied.data(), a.data(), n);
        EXPECT_EQ(copied, a.substr(0, n) + b.substr(n));
        dos::fill_bytes(filled.data(), value, n);
        EXPECT_EQ(filled, std::string(n, static_cast<char>(value)) + b.substr(n));
        // Overlapping moves, down and up.
        const std::size_t from = next(static_cast<std::uint32_t>(a.size()));
        const std::size_t to = next(static_cast<std::uint32_t>(a.size()));
        const std::size_t span =
            next(static_cast<std::uint32_t>(a.size() - std::max(from, to)) + 1);
        std::string moved = a, expected = a;
        dos::move_bytes(moved.data() + to, moved.data() + from, span);
        std::memmove(expected.data() + to, expected.data() + from, span);
        EXPECT_EQ(moved, expected) << "round " << round;
    }
    // Bytes above 0x7F compare as unsigned, as the C library's do.
    EXPECT_GT(dos::compare_strings("\xe0", "a"), 0);
}

TEST(dos_runtime, the_pool_gives_each_block_once_and_refuses_when_empty) {
    dos::block_pool<3, 512> pool;
    EXPECT_EQ(pool.obtain(3 * 512 + 1), nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(pool.obtain(512));
    for (void* b : blocks) EXPECT_NE(b, nullptr);
    EXPECT_NE(blocks[0], blocks[1]);
    EXPECT_NE(blocks[1], blocks[2]);
    EXPECT_EQ(pool.obtain(1), nullptr);
    // The blocks do not overlap: each keeps what is written into it.
    for (int i = 0; i < 3; ++i) std::memset(blocks[i], 'a' + i, 512);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(static_cast<char*>(blocks[i]), 512), std::string(512, 'a' + i));
    EXPECT_TRUE(pool.release(blocks[1]));
    EXPECT_FALSE(pool.release(blocks[1]));
    int elsewhere = 0;
    EXPECT_FALSE(pool.release(&elsewhere));
    EXPECT_EQ(pool.obtain(512), blocks[1]);
}

// The program's pool, as large as the DOS build makes it: standard output
// and fifteen files can be open at once, whichever way each is open, and a
// run's bytes are aligned for the reading buffer's words of marks.
TEST(dos_runtime, the_streams_pool_holds_standard_output_and_fifteen_files_of_either_kind) {
    constexpr int streams = platform::handle_count - platform::standard_handle_count + 1;
    // The buffers as the DOS build sizes them, with no slack for wide copies
    // (its own build checks them against the pool too).
    constexpr std::size_t read_size = text_buffer_size + text_buffer_size / 8;
    constexpr std::size_t write_size = text_write_text_size;
    for (const bool first_reads : {false, true}) {
        auto pool = std::make_unique<dos::stream_pool>();
        for (int i = 0; i < streams; ++i) {
            const bool reads = (i % 2 == 0) == first_reads;
            void* b = pool->obtain(reads ? read_size : write_size);
            ASSERT_NE(b, nullptr) << "stream " << i;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::uint64_t), 0u);
        }
        EXPECT_EQ(pool->obtain(1), nullptr);
    }
}

// A writing stream's buffer is two blocks: a run of adjacent free ones, given
// back whole, and never one that a free gap too short for it would split.
TEST(dos_runtime, the_pool_gives_runs_of_adjacent_blocks) {
    dos::block_pool<5, 512> pool;
    EXPECT_EQ(pool.obtain(0), nullptr);
    EXPECT_EQ(pool.obtain(5 * 512 + 1), nullptr);
    auto* a = static_cast<unsigned char*>(pool.obtain(512));
    auto* b = static_cast<unsigned char*>(pool.obtain(1024));
    auto* c = static_cast<unsigned char*>(pool.obtain(513));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(b, a + 512);
    EXPECT_EQ(c, b + 1024);
    EXPECT_EQ(pool.obtain(1), nullptr);
    // Each run keeps what is written into all of it.
    std::memset(a, 'a', 512);
    std::memset(b, 'b', 1024);
    std::memset(c, 'c', 1024);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 1024), std::string(1024, 'b'));
    // The second block of a run is no run of its own.
    EXPECT_FALSE(pool.release(b + 512));
    EXPECT_TRUE(pool.release(a));
    // One free block, then a taken run: two blocks do not fit there.
    EXPECT_EQ(pool.obtain(1024), nullptr);
    EXPECT_TRUE(pool.release(b));
    EXPECT_EQ(pool.obtain(1536), a);
    EXPECT_FALSE(pool.release(b));
}

std::string ran;

TEST(dos_runtime, exit_functions_run_last_first_and_once) {
    dos::exit_functions<2> at_exit;
    ran.clear();
    EXPECT_TRUE(at_exit.add([] { ran += '1'; }));
    EXPECT_TRUE(at_exit.add([] { ran += '2'; }));
    EXPECT_FALSE(at_exit.add([] { ran += '3'; }));
    at_exit.run();
    at_exit.run();
    EXPECT_EQ(ran, "21");
}

}  // namespace
