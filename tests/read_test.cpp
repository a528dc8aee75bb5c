// The reading side and the common frame, over the in-memory file services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/draws.h"
#include "support/fake_services.h"
#include "textio/table.h"

using namespace std::string_literals;

namespace {
// Kept as a string of its own because a hex escape takes in every hex digit after it: "\x1aAB" in
// one literal would be a single escape, while z + "AB" is Ctrl-Z and two letters.
const std::string z = "\x1a";  // Ctrl-Z
}

namespace {

// What one read delivered, and the end-of-input indicator as it stood just after that read. The
// default lets a table row such as {x79} stand for a chunk after which the end is not yet known.
struct chunk {
    std::string bytes;
    bool at_end = false;
    bool operator==(const chunk&) const = default;
};

// Used when a compare of chunks fails: bytes outside 0x20 to 0x7E are shown in hex, so a stray CR
// appears as \xd and not as a jump of the cursor. The digits are not padded.
std::ostream& operator<<(std::ostream& os, const chunk& c) {
    os << '{';
    for (unsigned char b : c.bytes) {
        if (b >= 0x20 && b < 0x7F)
            os << b;
        else
            os << "\\x" << std::hex << int(b) << std::dec;
    }
    return os << (c.at_end ? ", end}" : "}");
}

// Every chunk the stream delivers, until a read reports none, each into a
// buffer of exactly `size` bytes that ends where a page begins that cannot
// be written: a copy one byte past it stops the test.
std::vector<chunk> all_chunks(text_stream* s, std::int16_t size = 80) {
    std::vector<chunk> got;
    const fake::guarded_block memory(static_cast<std::size_t>(size), 1);
    char* const d = reinterpret_cast<char*>(memory.data());
    std::size_t n = 0;
    while (text_read_chunk(d, size, s, &n) != nullptr) {
        // The indicator must be asked for here, before the next read: that read may set it, and
        // the chunk would then be recorded with an end that it did not see. The length comes from
        // n and not from the NUL, since a chunk may hold NULs of its own.
        got.push_back({std::string(d, n), text_at_end(s)});
        // A stream that never reports its end gives a failed compare here instead of a test that
        // runs for ever.
        if (got.size() > 100000) break;
    }
    return got;
}

std::string line_of(std::size_t n, char c = 'x') { return std::string(n, c); }

// One row of the table below. The name becomes the end of the test's name, so it must be unique
// and made of letters, digits and underscores. PrintTo shows a row by that name instead of dumping
// its bytes.
struct text_case {
    const char* name;
    std::string file;
    std::vector<chunk> chunks;
    friend void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }
};

class reading : public ::testing::TestWithParam<text_case> {};

TEST_P(reading, delivers_the_text_in_chunks) {
    fake::file_system fs;
    fs.files["IN"].bytes = GetParam().file;
    text_stream* s = text_open("IN", "rt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(all_chunks(s), GetParam().chunks);
    // Holds for every row, also where the last chunk was full or ended with its LF: the read that
    // returned null, and so ended all_chunks, has set the indicator by now.
    EXPECT_TRUE(text_at_end(s));
    EXPECT_FALSE(text_failed(s));
}

// The longest chunk that the default buffer of 80 bytes can take, as the last byte is kept for the
// NUL.
const std::string x79 = line_of(79);

// The lengths put the interesting bytes at the edge of a 512-byte block. In cr_at_511_lf_at_512,
// 432 + 1 + 78 = 511 bytes come before the CR, so the LF opens the second block. The first line
// gives 432 = 5 * 79 + 37: five full chunks, then 37 bytes and the LF. In the other two, 510 = 6 *
// 79 + 36 and 470 = 5 * 79 + 75. Change a length and both the place and the chunks must be worked
// out anew.
INSTANTIATE_TEST_SUITE_P(
    texts, reading,
    ::testing::Values(
        text_case{"empty", "", {}},  //
        text_case{"only_crs_over_two_blocks", line_of(600, '\r'), {}},
        text_case{"ctrl_z_first", z + "AB\r\n", {}},
        text_case{"crlf_and_lf_alike", "ab\r\ncd\n", {{"ab\n", false}, {"cd\n", false}}},
        text_case{"cr_only_lines_run_together", "ab\rcd\r", {{"abcd", true}}},
        text_case{"cr_at_511_lf_at_512",
                  line_of(432) + "\n" + line_of(78) + "\r\nZ",
                  {{x79},
                   {x79},
                   {x79},
                   {x79},
                   {x79},
                   {line_of(37) + "\n", false},
                   {line_of(78) + "\n", false},
                   {"Z", true}}},
        text_case{"two_crs_then_lf_across_blocks",
                  line_of(510) + "\r\r\nZ",
                  {{x79}, {x79}, {x79}, {x79}, {x79}, {x79}, {line_of(36) + "\n"}, {"Z", true}}},
        text_case{
            "cr_at_511_ctrl_z_at_512",
            line_of(40) + "\n" + line_of(470) + "\r" + z + "tail\n",
            {{line_of(40) + "\n", false}, {x79}, {x79}, {x79}, {x79}, {x79}, {line_of(75), true}}},
        text_case{
            "ctrl_z_in_the_middle", "AB\r\nCD" + z + "EF\r\n", {{"AB\n", false}, {"CD", true}}},
        text_case{"line_of_79_then_crlf", x79 + "\r\n", {{x79, false}, {"\n", false}}},
        text_case{"line_of_78_then_crlf", line_of(78) + "\r\n", {{line_of(78) + "\n", false}}},
        text_case{"last_chunk_short_without_lf", "ab\ncd", {{"ab\n", false}, {"cd", true}}},
        text_case{"last_chunk_exactly_79", x79, {{x79, false}}},
        text_case{"nul_is_data", "A\0B\n"s, {{"A\0B\n"s, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The chunk rule over the text as a whole: the file's bytes before the
// first Ctrl-Z with every CR dropped, cut into chunks of at most size-1
// bytes that end after their first LF; the end is set by a chunk that ran
// out of text.
std::vector<chunk> chunks_by_rule(const std::string& file, std::size_t size) {
    // The whole text is cleaned before it is cut, so block edges play no part in the expected
    // answer.
    std::string text;
    for (char b : file) {
        if (b == '\x1a') break;
        if (b != '\r') text += b;
    }
    std::vector<chunk> got;
    // Needs a size of at least 2: with 1 no byte would be taken, and the place would never move
    // on.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = 0;
        while (n < size - 1 && at + n < text.size())
            if (text[at + n++] == '\n') break;
        // With size 80, the "cd" of "ab\ncd" is 2 bytes, under 79 and without a LF, so it ran out
        // of text. A last chunk of exactly 79 bytes did not: it was full before the end was looked
        // for. The test of n comes first, and n is at least 1 here, so the index stays within the
        // text.
        const bool ran_out = n < size - 1 && text[at + n - 1] != '\n';
        got.push_back({text.substr(at, n), ran_out});
        at += n;
    }
    return got;
}

TEST(reading, delivers_what_the_chunk_rule_gives_for_random_texts) {
    // CRs alone, in runs, before LFs and at every place of a block; chunk
    // sizes around the line lengths; now and then a Ctrl-Z or a NUL.
    draws next{2024};
    // The seed is fixed, so the same texts come in each run, and the round and size in the message
    // are enough to find a failing one again.
    for (int round = 0; round < 300; ++round) {
        std::string file;
        // Drawn once for each text: a small value crowds the line ends together, a large one
        // leaves lines longer than a chunk.
        const std::uint32_t spacing = 2 + next(120);
        const bool cr_runs = next(4) == 0;
        // Counts pieces and not bytes: a run of CRs is one piece, and can be longer than a whole
        // block.
        for (std::uint32_t n = next(1800); n > 0; --n) {
            const std::uint32_t pick = next(spacing);
            if (pick == 0)
                file += "\r\n";
            else if (pick == 1)
                file += cr_runs ? std::string(next(600), '\r') : "\r";
            else if (pick == 2)
                file += '\n';
            else if (next(3000) == 0)
                file += next(2) == 0 ? z : "\0"s;
            else
                file += static_cast<char>('a' + next(26));
        }
        const auto size = static_cast<std::int16_t>(2 + next(100));
        fake::file_system fs;
        fs.files["IN"].bytes = file;
        text_stream* s = text_open("IN", "rt");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(all_chunks(s, size), chunks_by_rule(file, size))
            << "round " << round << ", size " << size;
        EXPECT_TRUE(text_at_end(s));
        text_close(s);
    }
}

TEST(reading, asks_for_one_block_at_a_time) {
    fake::file_system fs;
    fs.files["IN"].bytes = line_of(1000, '\n');
    text_stream* s = text_open("IN", "rt");
    EXPECT_EQ(all_chunks(s).size(), 1000u);
    // 1000 bytes are a block of 512 and one of 488; the third read is the one that finds nothing.
    // The calls before the reads belong to the open.
    EXPECT_EQ(fs.trace(), "obtain open_read dev same same read512 read512 read512");
}

TEST(reading, reads_on_past_blocks_of_nothing_but_crs) {
    fake::file_system fs;
    fs.files["IN"].bytes = line_of(1024, '\r') + "ok\n";
    text_stream* s = text_open("IN", "rt");
    // Two whole blocks shrink to nothing once their CRs are dropped. Taking such an empty block
    // for the end of the file would lose the "ok" in the third; the fourth read finds the real
    // end.
    EXPECT_EQ(all_chunks(s), (std::vector<chunk>{{"ok\n", false}}));
    EXPECT_EQ(fs.trace(), "obtain open_read dev same same read512 read512 read512 read512");
}

TEST(reading, ctrl_z_leaves_the_position_on_it_and_ends_reading_for_good) {
    fake::file_system fs;
    fs.files["IN"].bytes = "AB\r\nCD" + z + "EF\r\n";
    text_stream* s = text_open("IN", "rt");
    char d[80];
    ASSERT_NE(text_read_chunk(d, 80, s), nullptr);
    ASSERT_NE(text_read_chunk(d, 80, s), nullptr);
    EXPECT_STREQ(d, "CD");
    // The one read took all 11 bytes; Ctrl-Z and the 4 bytes after it are given back, which is the
    // back5 in the trace: 11 - 5 = 6, the place of Ctrl-Z.
    EXPECT_EQ(fs.position(s->handle), 6u);
    const std::size_t calls = fs.calls.size();
    // Unlike an ordinary end of file, which is asked for again at each read, the end made by
    // Ctrl-Z is remembered, and the file is not called.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    EXPECT_STREQ(d, "CD");  // untouched
    EXPECT_EQ(fs.calls.size(), calls);
    EXPECT_EQ(fs.trace(), "obtain open_read dev same same read512 back5");
}

// When the end-of-input indicator is first seen set.
TEST(reading, end_of_input_is_set_by_the_request_that_finds_nothing) {
    struct {
        std::string file;
        std::vector<bool> at_end_after;
    } cases[] = {
        {"ab\n", {false, true}},       // text ends with a LF: next read finds the end
        {"ab\ncd", {false, true}},     // short last chunk: set when delivered
        {line_of(79), {false, true}},  // full last chunk: the next read finds the end
    };
    for (const auto& c : cases) {
        fake::file_system fs;
        fs.files["IN"].bytes = c.file;
        text_stream* s = text_open("IN", "rt");
        char d[80];
        std::vector<bool> seen;
        // Bounded by the expected answers, and left early when a read delivers nothing; a sequence
        // that comes out too short then fails the compare.
        while (seen.size() < c.at_end_after.size()) {
            const bool delivered = text_read_chunk(d, 80, s) != nullptr;
            seen.push_back(text_at_end(s));
            if (!delivered) break;
        }
        EXPECT_EQ(seen, c.at_end_after) << c.file;
    }
}

TEST(reading, reading_again_after_the_end_asks_the_file_each_time) {
    fake::file_system fs;
    fs.files["IN"].bytes = "ab\n";
    text_stream* s = text_open("IN", "rt");
    char d[80] = "junk";
    all_chunks(s);
    std::memcpy(d, "junk", 5);
    EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    EXPECT_STREQ(d, "junk");
    EXPECT_TRUE(text_at_end(s));
    // Two reads belong to all_chunks, one for the text and one that finds its end; the third is
    // made by the read after the end.
    EXPECT_EQ(fs.trace(), "obtain open_read dev same same read512 read512 read512");
}

TEST(reading, size_one_stores_a_nul_and_reads_nothing) {
    fake::file_system fs;
    fs.files["IN"].bytes = "ab\n";
    text_stream* s = text_open("IN", "rt");
    char d[4] = "xyz";
    // The answer is the buffer and not null, so a loop that reads until null would never finish
    // with size 1.
    EXPECT_EQ(text_read_chunk(d, 1, s), d);
    EXPECT_EQ(d[0], '\0');
    EXPECT_EQ(fs.count(fake::op::read), 0);
}

TEST(reading, a_failed_block_read_ends_the_stream_and_keeps_the_indicator) {
    fake::file_system fs;
    fs.files["IN"].bytes = line_of(600);
    text_stream* s = text_open("IN", "rt");
    fs.fail(fake::op::read, 2);
    char d[80];
    for (int i = 0; i < 6; ++i) ASSERT_NE(text_read_chunk(d, 80, s), nullptr);
    // 512 = 6 * 79 + 38: the seventh chunk needs the second block.
    EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    // The read returns null, yet the 38 bytes it had already copied from the first block are in
    // the buffer, closed by a NUL. A caller must not take null to mean that its buffer is
    // unchanged.
    EXPECT_EQ(std::string(d), line_of(38));
    EXPECT_TRUE(text_failed(s));
    EXPECT_FALSE(text_at_end(s));
    const std::size_t calls = fs.calls.size();
    std::memcpy(d, "junk", 5);
    // Once the stream has failed, a further read asks nothing of the file and leaves the buffer
    // alone.
    EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    EXPECT_STREQ(d, "junk");
    EXPECT_EQ(fs.calls.size(), calls);
    EXPECT_FALSE(text_at_end(s));
}

TEST(reading, a_refused_move_back_still_ends_the_text) {
    fake::file_system fs;
    fs.files["IN"].bytes = "AB" + z + "CD\n";
    text_stream* s = text_open("IN", "rt");
    fs.fail(fake::op::move_back);
    // Giving back the bytes after Ctrl-Z is not needed for the text itself, so its refusal does
    // not mark the stream as failed, and "AB" still comes with the end set.
    EXPECT_EQ(all_chunks(s), (std::vector<chunk>{{"AB", true}}));
    EXPECT_FALSE(text_failed(s));
    EXPECT_EQ(fs.count(fake::op::read), 1);
}

TEST(reading, a_writing_stream_refuses_chunk_reads_and_keeps_what_it_holds) {
    fake::file_system fs;
    text_stream* s = text_open("OUT", "wt");
    char d[80];
    EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    fake::put(s, "held\n");
    EXPECT_EQ(text_read_chunk(d, 80, s), nullptr);
    EXPECT_TRUE(text_failed(s));
    EXPECT_EQ(fs.count(fake::op::read), 0);
    text_close(s);
    // The refused reads set the failure indicator but do not drop the waiting line: the close
    // still writes it, its LF turned into CR LF.
    EXPECT_EQ(fs.files["OUT"].bytes, "held\r\n");
}

// A flush of a reading stream (the end of the process flushes standard
// input so) writes nothing and keeps the text it has not delivered yet.
TEST(reading, a_flush_writes_nothing_and_keeps_the_text_not_yet_delivered) {
    fake::file_system fs;
    fs.files["IN"].bytes = "uno\r\ndue\r\ntre\r\n";
    text_stream* s = text_open("IN", "rt");
    ASSERT_NE(s, nullptr);
    char d[80];
    ASSERT_NE(text_read_chunk(d, 80, s), nullptr);
    EXPECT_EQ(text_flush(s), 0);
    EXPECT_EQ(all_chunks(s), (std::vector<chunk>{{"due\n", false}, {"tre\n", false}}));
    EXPECT_EQ(fs.count(fake::op::write), 0);
    // One read fetched all three lines and one found the end. Had the flush emptied the buffer,
    // "due" and "tre" would be missing above.
    EXPECT_EQ(fs.count(fake::op::read), 2);
    text_close(s);
}

TEST(opening, refuses_what_cannot_be_read_and_keeps_the_slot_free) {
    fake::file_system fs;
    fs.files["DIR"].directory = true;
    EXPECT_EQ(text_open("MISSING", "rt"), nullptr);
    EXPECT_EQ(text_open("DIR", "rt"), nullptr);
    EXPECT_EQ(text_open("X", "ab"), nullptr);
    fs.files["IN"];
    // Opened files take their slots from index 5 up. Getting the first of them shows that the
    // three refused opens before it gave theirs back.
    EXPECT_EQ(text_open("IN", "rt"), &text_slots[5]);
    EXPECT_EQ(fs.count(fake::op::create_normal), 0);
}

TEST(opening, fifteen_files_at_once_and_not_sixteen) {
    fake::file_system fs;
    fs.files["IN"];
    // The slots run from 5 to 19 in order, none of them closed in between.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(text_open("IN", "rt"), &text_slots[5 + i]);
    const std::size_t calls = fs.calls.size();
    EXPECT_EQ(text_open("IN", "rt"), nullptr);
    EXPECT_EQ(text_open("NEW", "wt"), nullptr);
    EXPECT_EQ(fs.calls.size(), calls);  // the file system is not asked
    EXPECT_EQ(fs.files.count("NEW"), 0u);
}

TEST(opening, no_handle_left_fails_the_open) {
    fake::file_system fs;
    // Three handles are open before any test opens a file, so this limit leaves none to give out.
    fs.handle_limit = 3;
    fs.files["IN"];
    EXPECT_EQ(text_open("IN", "rt"), nullptr);
    EXPECT_EQ(text_open("NEW", "wt"), nullptr);
    EXPECT_EQ(fs.files.count("NEW"), 0u);
    EXPECT_EQ(text_slots[5].handle, platform::no_handle);
}

TEST(opening, a_refused_buffer_opens_nothing) {
    fake::file_system fs;
    fs.files["IN"];
    fs.fail(fake::op::obtain);
    EXPECT_EQ(text_open("IN", "rt"), nullptr);
    // The buffer is asked for before the file, so a refusal leaves no handle to close again.
    EXPECT_EQ(fs.trace(), "obtain");
    EXPECT_EQ(fs.open_handles(), 3u);
    EXPECT_EQ(text_slots[5].handle, platform::no_handle);
}

TEST(opening, nothing_is_read_at_open) {
    fake::file_system fs;
    fs.files["IN"].bytes = "abc";
    text_stream* s = text_open("IN", "rt");
    EXPECT_EQ(fs.count(fake::op::read), 0);
    EXPECT_EQ(s->fill, 0u);
    EXPECT_FALSE(text_at_end(s) || text_failed(s) || s->text_end);
}

TEST(closing, releases_and_frees_once) {
    fake::file_system fs;
    fs.files["IN"].bytes = "abc";
    text_stream* s = text_open("IN", "rt");
    EXPECT_EQ(text_close(s), 0);
    EXPECT_EQ(fs.live_blocks(), 0u);
    EXPECT_EQ(s->handle, platform::no_handle);
    const std::size_t calls = fs.calls.size();
    // The slot is already free, so the second close fails without a call; otherwise the handle and
    // the buffer would be released twice.
    EXPECT_EQ(text_close(s), -1);
    EXPECT_EQ(fs.calls.size(), calls);
}

TEST(closing, a_refused_close_still_frees_the_slot) {
    fake::file_system fs;
    fs.files["IN"];
    text_stream* s = text_open("IN", "rt");
    fs.fail(fake::op::close);
    EXPECT_EQ(text_close(s), -1);
    EXPECT_EQ(fs.live_blocks(), 0u);
    EXPECT_EQ(s->handle, platform::no_handle);
    // The same slot comes back, which shows that it is free even though the close reported a
    // failure.
    EXPECT_EQ(text_open("IN", "rt"), s);
}

// What waits for a terminal, one byte of it or more, is shown before a
// terminal is read: the prompt is on the screen when the keys are asked for.
TEST(terminals, reading_a_terminal_first_shows_what_waits_for_terminals) {
    for (const std::string prompt : {"Prompt: ", "?"}) {
        fake::file_system fs;
        fs.files["CON"].char_device = true;
        fs.files["CON"].bytes = "typed\n";
        text_stream* screen = text_open("CON", "wt");
        text_stream* keys = text_open("CON", "rt");
        ASSERT_EQ(screen->buffering(), text_buffering::line);
        fake::put(screen, prompt);  // no line end: it waits in the buffer
        EXPECT_EQ(fs.writes(screen->handle).size(), 0u);
        char d[80];
        ASSERT_NE(text_read_chunk(d, 80, keys), nullptr);
        // A single write carries the whole prompt, and as the last call recorded is the read, the
        // prompt went out before the keys were asked for.
        EXPECT_EQ(fs.writes(screen->handle), std::vector<std::size_t>{prompt.size()}) << prompt;
        EXPECT_EQ(fs.calls.back().what, fake::op::read);
    }
}

}  // namespace
