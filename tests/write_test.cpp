// The writing side, standard output and the end-of-process passes, over the
// in-memory file services.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "support/draws.h"
#include "support/fake_services.h"
#include "textio/table.h"

using namespace std::string_literals;

namespace {

const std::string z = "\x1a";  // Ctrl-Z
using sizes = std::vector<std::size_t>;

std::string bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

struct written_case {
    const char* name;
    std::string put;         // handed to text_write_block in one call
    std::string file;        // what the file holds after the close
    sizes writes;            // the writes that made it
    std::size_t before = 0;  // bytes of text put first, no LF among them
    friend void PrintTo(const written_case& c, std::ostream* os) { *os << c.name; }
};

class writing : public ::testing::TestWithParam<written_case> {};

TEST_P(writing, reaches_the_file_at_the_close_in_staged_writes) {
    fake::file_system fs;
    text_stream* s = text_open("OUT", "wt");
    ASSERT_NE(s, nullptr);
    const std::string first = bytes(GetParam().before, 'a');
    if (!first.empty()) {
        ASSERT_TRUE(text_write_block(first.data(), first.size(), s));
    }
    const std::string& put = GetParam().put;
    ASSERT_TRUE(text_write_block(put.data(), put.size(), s));
    const std::size_t before_close = fs.writes(s->handle).size();
    const int h = s->handle;
    EXPECT_EQ(text_close(s), 0);
    EXPECT_EQ(fs.files["OUT"].bytes, GetParam().file);
    EXPECT_EQ(fs.writes(h), GetParam().writes);
    EXPECT_EQ(before_close, first.size() + put.size() > 512 ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    blocks, writing,
    ::testing::Values(
        written_case{"plain", "abc", "abc", {3}},
        written_case{"lf_becomes_crlf", "\n", "\r\n", {2}},
        written_case{"crlf_becomes_crcrlf", "a\r\nb", "a\r\r\nb", {5}},
        written_case{"ctrl_z_unchanged_no_end_mark", "a" + z + "b", "a" + z + "b", {3}},
        written_case{"nul_is_data", "a\0b"s, "a\0b"s, {3}},
        written_case{
            "exactly_512_wait_for_the_close", bytes(512), bytes(512), {128, 128, 128, 128}},
        written_case{
            "the_513th_flushes_the_first_512", bytes(513), bytes(513), {128, 128, 128, 128, 1}},
        written_case{"127_and_a_lf_make_129", bytes(127) + "\n", bytes(127) + "\r\n", {129}},
        written_case{"512_lfs_make_eight_writes_of_128", bytes(512, '\n'),
                     [] {
                         std::string s;
                         for (int i = 0; i < 512; ++i) s += "\r\n";
                         return s;
                     }(),
                     sizes(8, 128)},
        written_case{"lf_as_512th_held_with_its_cr",
                     bytes(511) + "\n",
                     bytes(511) + "\r\n",
                     {128, 128, 128, 129}},
        // A unit's last places, in the converted text: its CR LF at the
        // 127th and 128th fills it; at the 128th and 129th makes 129; an LF
        // as the 129th text byte starts the next unit.
        written_case{"crlf_at_127_and_128", bytes(126) + "\nab", bytes(126) + "\r\nab", {128, 2}},
        written_case{"crlf_at_128_and_129", bytes(127) + "\nab", bytes(127) + "\r\nab", {129, 2}},
        written_case{"lf_as_129th_text_byte", bytes(128) + "\nab", bytes(128) + "\r\nab", {128, 4}},
        // Text split at the 512th byte: the LF after it comes with the next
        // flush, and its CR with it.
        written_case{
            "lf_as_513th", bytes(512) + "\n", bytes(512) + "\r\n", {128, 128, 128, 128, 2}},
        written_case{"lf_512th_and_513th",
                     bytes(511) + "\n\n",
                     bytes(511) + "\r\n\r\n",
                     {128, 128, 128, 129, 2}},
        // A put after `before` bytes of text that reaches or passes the
        // buffer's 512: the first 512 bytes of text go out in the flush
        // that the next byte calls for, a CR with the LF it stands before,
        // and the rest waits for the close at the buffer's start.
        written_case{"after_500_lf_as_512th_fits",
                     bytes(11) + "\n",
                     bytes(500, 'a') + bytes(11) + "\r\n",
                     {128, 128, 128, 129},
                     500},
        written_case{"after_500_lf_as_513th_goes_with_its_cr",
                     bytes(12) + "\n",
                     bytes(500, 'a') + bytes(12) + "\r\n",
                     {128, 128, 128, 128, 2},
                     500},
        written_case{"after_500_lf_as_514th",
                     bytes(13) + "\n",
                     bytes(500, 'a') + bytes(13) + "\r\n",
                     {128, 128, 128, 128, 3},
                     500},
        written_case{"buffer_full_before_the_put",
                     "ab\n",
                     bytes(512, 'a') + "ab\r\n",
                     {128, 128, 128, 128, 4},
                     512},
        written_case{"after_400_no_lf_at_all",
                     bytes(200),
                     bytes(400, 'a') + bytes(200),
                     {128, 128, 128, 128, 88},
                     400},
        written_case{"after_100_longer_than_the_buffer",
                     bytes(600) + "\n",
                     bytes(100, 'a') + bytes(600) + "\r\n",
                     {128, 128, 128, 128, 128, 62},
                     100},
        written_case{"the_longest_that_is_copied_whole", bytes(1021) + "\n",
                     "a" + bytes(1021) + "\r\n", sizes(8, 128), 1},
        written_case{"one_more_goes_the_general_way",
                     bytes(1022) + "\n",
                     "a" + bytes(1022) + "\r\n",
                     {128, 128, 128, 128, 128, 128, 128, 129},
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(writing, open_creates_a_missing_name_and_writes_nothing) {
    fake::file_system fs;
    text_stream* s = text_open("NEW", "wt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr create dev hold");
    EXPECT_EQ(text_close(s), 0);
    EXPECT_EQ(fs.files["NEW"].bytes, "");
    EXPECT_EQ(fs.trace(), "obtain attr create dev hold release close");
}

TEST(writing, open_cuts_an_existing_file_at_once) {
    fake::file_system fs;
    fs.files["OLD"].bytes = "a much longer old content";
    text_stream* s = text_open("OLD", "wt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev same same hold write0");
    EXPECT_EQ(fs.files["OLD"].bytes, "");
    fake::put(s, "new\n");
    text_close(s);
    EXPECT_EQ(fs.files["OLD"].bytes, "new\r\n");
}

TEST(writing, a_device_is_not_cut_and_is_line_buffered) {
    fake::file_system fs;
    fs.files["CON"] = {"earlier", false, false, true};
    text_stream* s = text_open("CON", "wt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev");
    EXPECT_TRUE(s->terminal() && s->buffering() == text_buffering::line);
    fake::put(s, "one\ntwo\rthree");
    EXPECT_EQ(fs.writes(s->handle), (sizes{5, 4}));
    text_close(s);
    EXPECT_EQ(fs.files["CON"].bytes, "earlierone\r\ntwo\rthree");
}

TEST(writing, refused_opens_leave_the_file_as_it_was) {
    fake::file_system fs;
    fs.files["RO"] = {"keep", true};
    fs.files["DIR"].directory = true;
    EXPECT_EQ(text_open("RO", "wt"), nullptr);
    EXPECT_EQ(text_open("DIR", "wt"), nullptr);
    EXPECT_EQ(fs.files["RO"].bytes, "keep");
    EXPECT_TRUE(fs.files["RO"].read_only);
    fs.fail(fake::op::get_attributes);
    EXPECT_EQ(text_open("NEW", "wt"), nullptr);
    fs.fail(fake::op::create_normal);
    EXPECT_EQ(text_open("NEW", "wt"), nullptr);
    EXPECT_EQ(fs.files.count("NEW"), 0u);
    EXPECT_EQ(fs.open_handles(), 3u);
    EXPECT_EQ(text_slots[5].handle, platform::no_handle);
}

TEST(writing, a_refused_cut_fails_the_open) {
    fake::file_system fs;
    fs.files["OLD"].bytes = "old";
    fs.fail(fake::op::write);  // the cut
    EXPECT_EQ(text_open("OLD", "wt"), nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev same same hold write0 close release");
    EXPECT_EQ(text_slots[5].handle, platform::no_handle);
}

// The buffer comes first: without one, no file is created or cut.
TEST(writing, a_refused_buffer_leaves_the_file_as_it_was) {
    fake::file_system fs;
    fs.files["OLD"].bytes = "old";
    fs.fail(fake::op::obtain);
    EXPECT_EQ(text_open("OLD", "wt"), nullptr);
    EXPECT_EQ(fs.files["OLD"].bytes, "old");
    fs.fail(fake::op::obtain);
    EXPECT_EQ(text_open("NEW", "wt"), nullptr);
    EXPECT_EQ(fs.files.count("NEW"), 0u);
    EXPECT_EQ(fs.trace(), "obtain obtain");
    EXPECT_EQ(fs.open_handles(), 3u);
    EXPECT_EQ(fs.live_blocks(), 0u);
}

// Another copy of the program holds the file: it is neither cut nor
// written, and the open fails.
TEST(writing, a_file_held_by_another_copy_is_left_alone) {
    fake::file_system fs;
    fs.files["OLD"].bytes = "the other copy's text";
    fs.held_elsewhere.insert("OLD");
    EXPECT_EQ(text_open("OLD", "wt"), nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev same same hold close release");
    EXPECT_EQ(fs.files["OLD"].bytes, "the other copy's text");
    EXPECT_EQ(fs.live_blocks(), 0u);
    EXPECT_EQ(fs.open_handles(), 3u);
}

TEST(writing, a_reading_stream_refuses_puts) {
    fake::file_system fs;
    fs.files["IN"];
    text_stream* s = text_open("IN", "rt");
    EXPECT_FALSE(fake::put(s, "abc"));
    EXPECT_TRUE(text_failed(s));
    EXPECT_EQ(text_flush(s), 0);
    EXPECT_EQ(fs.count(fake::op::write), 0);
}

// Bytes that the file system took for the handle.
std::size_t taken(const fake::file_system& fs, int handle) {
    std::size_t n = 0;
    for (const fake::call& c : fs.calls)
        if (c.what == fake::op::write && c.handle == handle && c.result > 0)
            n += static_cast<std::size_t>(c.result);
    return n;
}

// A disk that fills during a flush: the put that called for it fails, and
// from then on nothing reaches the file, though puts with room still store.
TEST(full_disk, keeps_what_fit_and_writes_nothing_more) {
    fake::file_system fs;
    text_stream* s = text_open("OUT", "wt");
    fs.disk_room = 200;
    const std::string first = bytes(512);
    ASSERT_TRUE(text_write_block(first.data(), 512, s));
    EXPECT_FALSE(fake::put(s, "yz"));  // y calls for the flush; z is not put
    EXPECT_EQ(fs.files["OUT"].bytes, bytes(200));
    EXPECT_EQ(fs.writes(s->handle), (sizes{128, 128}));
    EXPECT_TRUE(text_failed(s));
    EXPECT_EQ(s->fill, 0u);
    const std::string more = bytes(512, 'm');
    EXPECT_TRUE(text_write_block(more.data(), 512, s));
    EXPECT_FALSE(fake::put(s, "n"));  // the put that finds the buffer full
    fs.disk_room = 100000;            // room again: it is not used
    EXPECT_EQ(text_flush(s), -1);
    const int h = s->handle;
    EXPECT_EQ(text_close(s), -1);
    EXPECT_EQ(fs.writes(h).size(), 2u);
    EXPECT_EQ(fs.files["OUT"].bytes, bytes(200));
    // Closed all the same: nothing is left for the end of the process.
    EXPECT_EQ(s->handle, platform::no_handle);
    EXPECT_EQ(fs.live_blocks(), 0u);
    EXPECT_EQ(fs.open_handles(), 3u);
}

// One write refused or cut short, the file system fine again afterwards:
// the file holds the text up to the first byte it did not take, and no gap.
struct failed_write_case {
    const char* name;
    long take;  // what the failing write takes; -1 refuses it
    friend void PrintTo(const failed_write_case& c, std::ostream* os) { *os << c.name; }
};

class after_a_failed_write : public ::testing::TestWithParam<failed_write_case> {};

TEST_P(after_a_failed_write, the_file_is_a_clean_prefix) {
    fake::file_system fs;
    text_stream* s = text_open("OUT", "wt");
    const int h = s->handle;
    const std::string line = bytes(50) + "\n";
    std::string all;
    for (int i = 0; i < 40; ++i) all += bytes(50) + "\r\n";
    fs.fail(fake::op::write, 3, GetParam().take);
    int first_failure = -1;
    std::size_t room_then = 1;
    std::vector<bool> answers;
    for (int i = 0; i < 40; ++i) {
        answers.push_back(text_write_block(line.data(), line.size(), s));
        if (!answers.back() && first_failure < 0) {
            first_failure = i;
            room_then = s->room();
        }
    }
    EXPECT_EQ(first_failure, 10);  // the 11th line calls for the first flush
    // After the refusal the emptied buffer takes puts while it has room,
    // and every put that finds it full fails: ten lines more (510 bytes),
    // then none.
    std::vector<bool> rule(40, false);
    for (int i = 0; i < 40; ++i) rule[static_cast<std::size_t>(i)] = i < 10 || (i > 10 && i <= 20);
    EXPECT_EQ(answers, rule);
    // The refusal emptied the inline put's room where it happened.
    EXPECT_EQ(room_then, 0u);
    EXPECT_EQ(s->writer(), text_writer::refused);
    EXPECT_EQ(text_close(s), -1);
    EXPECT_EQ(fs.writes(h).size(), 3u);
    EXPECT_EQ(fs.files["OUT"].bytes, all.substr(0, taken(fs, h)));
    EXPECT_EQ(taken(fs, h), 256u + static_cast<std::size_t>(std::max(GetParam().take, 0L)));
    EXPECT_EQ(fs.open_handles(), 3u);
}

INSTANTIATE_TEST_SUITE_P(kinds, after_a_failed_write,
                         ::testing::Values(failed_write_case{"refused", -1},
                                           failed_write_case{"nothing_taken", 0},
                                           failed_write_case{"cut_short", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device opened for writing, such as a printer that refuses: its failure
// is reported as a file's is.
TEST(device_stream, a_failed_flush_is_reported_and_ends_the_writing) {
    fake::file_system fs;
    fs.files["PRN"].char_device = true;
    text_stream* s = text_open("PRN", "wt");
    const int h = s->handle;
    fs.fail(fake::op::write);
    EXPECT_FALSE(fake::put(s, "lost\n"));
    EXPECT_TRUE(text_failed(s));
    EXPECT_FALSE(fake::put(s, "more\n"));
    EXPECT_EQ(text_close(s), -1);
    EXPECT_EQ(fs.writes(h), sizes{6});
}

// "wt" on a name that leads to the file being read: the cut would empty
// the input, so the open fails before it and the file keeps its bytes.
TEST(writing, never_cuts_a_file_that_a_stream_reads) {
    fake::file_system fs;
    fs.files["IN"].bytes = "macro\n";
    fs.files["OTHER"].bytes = "old";
    fs.files["CON"].char_device = true;
    fs.links["LINK"] = "IN";
    text_stream* in = text_open("IN", "rt");
    ASSERT_NE(in, nullptr);
    fs.calls.clear();
    EXPECT_EQ(text_open("LINK", "wt"), nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev same close release");
    EXPECT_EQ(fs.files["IN"].bytes, "macro\n");
    EXPECT_EQ(text_slots[6].handle, platform::no_handle);
    // When the question cannot be answered, the file is not cut either.
    fs.fail(fake::op::same_file);
    EXPECT_EQ(text_open("OTHER", "wt"), nullptr);
    EXPECT_EQ(fs.files["OTHER"].bytes, "old");
    // Another file, and a device, are opened as ever.
    fs.calls.clear();
    text_stream* other = text_open("OTHER", "wt");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(fs.trace(), "obtain attr open_write dev same same same hold write0");
    EXPECT_NE(text_open("CON", "wt"), nullptr);
    EXPECT_EQ(fs.open_handles(), 6u);
}

TEST(standard_output, on_a_device_each_block_is_one_write_at_once) {
    fake::file_system fs;
    text_settle_stdout();
    EXPECT_EQ(text_stdout->buffer(), nullptr);
    const std::string text = "Attendere, conversione della riga: 1\r";
    EXPECT_TRUE(text_write_block(text.data(), text.size(), text_stdout));
    EXPECT_TRUE(text_write_block("ab\ncd", 5, text_stdout));
    EXPECT_EQ(fs.writes(1), (sizes{text.size(), 6}));
    EXPECT_EQ(fs.console(), text + "ab\r\ncd");
    fs.fail(fake::op::write);
    EXPECT_FALSE(text_write_block("x", 1, text_stdout));
    EXPECT_FALSE(text_failed(text_stdout));
}

TEST(standard_output, redirected_it_is_buffered_and_never_line_buffered) {
    fake::file_system fs;
    fs.stdout_is_device(false);
    text_settle_stdout();
    ASSERT_NE(text_stdout->buffer(), nullptr);
    EXPECT_EQ(text_stdout->buffering(), text_buffering::full);
    const std::string text = "Attendere, conversione della riga: 1\r";
    std::string all;
    while (all.size() + text.size() <= 512) {
        text_write_block(text.data(), text.size(), text_stdout);
        all += text;
    }
    EXPECT_EQ(fs.writes(1).size(), 0u);
    text_write_block(text.data(), text.size(), text_stdout);
    all += text;
    EXPECT_EQ(fs.writes(1), (sizes{128, 128, 128, 128}));
    EXPECT_EQ(fs.console(), all.substr(0, 512));
    text_flush_standard();
    EXPECT_EQ(fs.console(), all);
}

// Unbuffered, a text is written at once as the rule says however it ends:
// one that ends in LF gets its CR, and a longer one goes in units, the
// first refused unit ending the put with failure and nothing after it.
TEST(standard_output, unbuffered_texts_ending_in_lf_and_refused_units) {
    fake::file_system fs;
    text_settle_stdout();
    ASSERT_EQ(text_stdout->buffering(), text_buffering::none);
    EXPECT_TRUE(fake::put(text_stdout, "abc\n"));
    EXPECT_EQ(fs.console(), "abc\r\n");
    const std::string lines = bytes(127) + "\n" + bytes(200) + "\n";
    for (const int refused : {1, 2}) {
        fs.console().clear();
        fs.fail(fake::op::write, refused);
        EXPECT_FALSE(fake::put(text_stdout, lines)) << refused;
        EXPECT_EQ(fs.console(), refused == 1 ? "" : bytes(127) + "\r\n") << refused;
    }
}

// Without the passes at the end of the process nothing would ever write out
// what standard output holds: where they cannot be put in place, it writes
// each text at once.
TEST(standard_output, is_unbuffered_when_the_passes_at_the_end_cannot_be_put_in_place) {
    for (const bool refused : {false, true}) {
        fake::file_system fs;
        fs.stdout_is_device(false);
        fs.keep_exit_functions = true;
        if (refused) fs.fail(fake::op::at_exit);
        text_start_process();
        EXPECT_EQ(fs.count(fake::op::at_exit), 1) << refused;
        EXPECT_EQ(fs.exit_functions.size(), refused ? 0u : 1u);
        EXPECT_EQ(text_stdout->buffering(), refused ? text_buffering::none : text_buffering::full);
        EXPECT_EQ(text_stdout->buffer() == nullptr, refused);
        EXPECT_EQ(fs.live_blocks(), refused ? 0u : 1u);
        fake::put(text_stdout, "Attendere\r");
        EXPECT_EQ(fs.console(), refused ? "Attendere\r" : "") << refused;
        for (void (*pass)() : fs.exit_functions) pass();
        EXPECT_EQ(fs.console(), "Attendere\r") << refused;
    }
}

TEST(standard_output, stays_unbuffered_when_no_buffer_is_to_be_had) {
    fake::file_system fs;
    fs.stdout_is_device(false);
    fs.fail(fake::op::obtain);
    text_settle_stdout();
    EXPECT_EQ(text_stdout->buffer(), nullptr);
    text_write_block("abc", 3, text_stdout);
    EXPECT_EQ(fs.writes(1), sizes{3});
}

TEST(end_of_process, flushes_standard_output_then_closes_every_stream_in_slot_order) {
    fake::file_system fs;
    fs.stdout_is_device(false);
    fs.files["IN"].bytes = "abc\n";
    text_settle_stdout();
    fake::put(text_stdout, "Non posso aprire il file AUTOFILE.DAT .");
    text_stream* in = text_open("IN", "rt");
    text_stream* out = text_open("OUT", "wt");
    fake::put(out, "pending");
    fs.calls.clear();
    text_flush_standard();
    text_close_all();
    EXPECT_EQ(fs.console(), "Non posso aprire il file AUTOFILE.DAT .");
    // Handles 3 and 4 have no device here: nothing is closed for them, and
    // the files' own handles come after the standard ones.
    EXPECT_EQ(fs.trace(), "write39 close release close close release close write7 release close");
    EXPECT_EQ(fs.files["OUT"].bytes, "pending");
    for (const text_stream& s : text_slots) EXPECT_EQ(s.handle, platform::no_handle);
    EXPECT_EQ(in->handle, out->handle);
    EXPECT_EQ(fs.live_blocks(), 0u);
    EXPECT_EQ(fs.open_handles(), 0u);
}

// The staging rule byte by byte: each LF staged as CR LF, and a write
// whenever 128 bytes or more are staged after a source byte.
sizes staged_writes(const std::string& source, std::string* file) {
    sizes writes;
    std::string stage;
    for (char b : source) {
        if (b == '\n') stage += '\r';
        stage += b;
        if (stage.size() >= 128) {
            writes.push_back(stage.size());
            *file += stage;
            stage.clear();
        }
    }
    if (!stage.empty()) {
        writes.push_back(stage.size());
        *file += stage;
    }
    return writes;
}

TEST(handle_write_text, writes_what_the_byte_by_byte_rule_writes) {
    // Runs of every length around the 128-byte units and over several
    // 512-byte pieces, LFs (and CRs of the data) dense and sparse.
    draws next{12345};
    for (int round = 0; round < 400; ++round) {
        std::string source;
        const std::uint32_t spacing = 1 + next(300);
        for (std::uint32_t n = 1 + next(1500); n > 0; --n) {
            const std::uint32_t pick = next(spacing);
            source += pick == 0 ? '\n' : pick == 1 ? '\r' : 'x';
        }
        fake::file_system fs;
        fs.files["OUT"];
        int h = -1;
        ASSERT_TRUE(fs.create_normal("NEW", &h));
        ASSERT_TRUE(handle_write_text(h, reinterpret_cast<const unsigned char*>(source.data()),
                                      source.size()));
        std::string expected;
        EXPECT_EQ(fs.writes(h), staged_writes(source, &expected)) << "round " << round;
        EXPECT_EQ(fs.files["NEW"].bytes, expected) << "round " << round;
    }
}

// A fully buffered stream writes each 512 bytes of text as they fill, and
// the rest at the close, each by the byte-by-byte rule, however the text
// was cut into puts: puts of every size, ones that straddle the buffer's
// end among them, LFs and CRs dense and sparse. Each put's bytes end where
// a page begins that cannot be read: a search or copy past them stops the
// test.
TEST(writing, puts_of_any_size_reach_the_file_as_the_rule_for_each_512_bytes_writes) {
    draws next{777};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::uint32_t spacing = 1 + next(200);
        for (std::uint32_t n = 1 + next(3000); n > 0; --n) {
            const std::uint32_t pick = next(spacing);
            text += pick == 0 ? '\n' : pick == 1 ? '\r' : 'x';
        }
        fake::file_system fs;
        text_stream* s = text_open("OUT", "wt");
        ASSERT_NE(s, nullptr);
        const int h = s->handle;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n =
                std::min<std::size_t>(1 + next(next(4) == 0 ? 700 : 90), text.size() - at);
            const fake::guarded_block put(n, 1);
            std::memcpy(put.data(), text.data() + at, n);
            ASSERT_TRUE(text_write_block(reinterpret_cast<const char*>(put.data()), n, s));
            at += n;
        }
        ASSERT_EQ(text_close(s), 0);
        sizes expected_writes;
        std::string expected;
        for (std::size_t at = 0; at < text.size(); at += 512) {
            std::string piece;
            const sizes w = staged_writes(text.substr(at, 512), &piece);
            expected_writes.insert(expected_writes.end(), w.begin(), w.end());
            expected += piece;
        }
        EXPECT_EQ(fs.writes(h), expected_writes) << "round " << round;
        EXPECT_EQ(fs.files["OUT"].bytes, expected) << "round " << round;
    }
}

// A shell's redirection makes standard output or error write into one of
// the program's files: that file is neither opened nor cut, the standard
// stream is withheld, and messages go to the other one, or nowhere. When the
// file is made known before any open (text_protect), this holds for the
// message of an open that fails for another reason too (a missing input),
// and the file's own open fails without a call.
struct redirect_case {
    const char* name;
    std::vector<int> into;  // the standard handles that write into FILE
    const char* mode;
    int messages;                 // the slot that messages go to; -1 for none
    bool known = false;           // FILE made known with text_protect first
    const char* opened = "FILE";  // the name then opened, which fails
    bool no_memory = false;       // no buffer for the stream opened
    friend void PrintTo(const redirect_case& c, std::ostream* os) { *os << c.name; }
};

class redirected_into_a_file : public ::testing::TestWithParam<redirect_case> {};

TEST_P(redirected_into_a_file, is_neither_opened_nor_written) {
    const redirect_case& c = GetParam();
    fake::file_system fs;
    fs.files["FILE"].bytes = "kept";
    for (int h : c.into) fs.redirect(h, "FILE");
    text_settle_stdout();
    if (c.known) {
        EXPECT_TRUE(text_protect("FILE"));
        EXPECT_EQ(fs.count(fake::op::same_name), 2);
    }
    const std::size_t before = fs.calls.size();
    if (c.no_memory) fs.fail(fake::op::obtain);
    EXPECT_EQ(text_open(c.opened, c.mode), nullptr);
    if (c.known && std::string(c.opened) == "FILE") {
        EXPECT_EQ(fs.calls.size(), before);
    }
    EXPECT_EQ(text_messages(), c.messages < 0 ? nullptr : &text_slots[c.messages]);
    // Nothing a withheld stream is given reaches the file, now or at the end;
    // a put to it fails and holds nothing.
    if (text_stream* m = text_messages()) fake::put(m, "Non posso aprire il file");
    const bool stdout_withheld = c.into.front() == 1;
    EXPECT_NE(fake::put(text_stdout, "Attendere\r"), stdout_withheld);
    if (stdout_withheld) {
        EXPECT_EQ(text_stdout->fill, 0u);
    }
    fake::put(&text_slots[2], "errore");
    text_flush_standard();
    EXPECT_EQ(fs.files["FILE"].bytes, "kept");
    EXPECT_EQ(fs.open_handles(), 3u);
    EXPECT_EQ(fs.live_blocks(), c.into.front() == 1 ? 1u : 0u);  // standard output's own
}

INSTANTIATE_TEST_SUITE_P(
    cases, redirected_into_a_file,
    ::testing::Values(
        redirect_case{"output_into_the_output", {1}, "wt", 2},
        redirect_case{"output_into_the_input", {1}, "rt", 2},
        redirect_case{"error_into_the_output", {2}, "wt", 1},
        redirect_case{"both_into_the_output", {1, 2}, "wt", -1},
        redirect_case{"known_output_into_the_output", {1}, "wt", 2, true},
        redirect_case{"known_output_into_the_input", {1}, "rt", 2, true},
        redirect_case{
            "known_output_into_the_output_with_the_input_missing", {1}, "rt", 2, true, "MISSING"},
        redirect_case{
            "known_error_into_the_output_with_the_input_missing", {2}, "rt", 1, true, "MISSING"},
        redirect_case{
            "known_output_into_the_input_with_no_memory", {1}, "rt", 2, true, "FILE", true},
        redirect_case{"known_both_into_the_output_with_the_input_missing",
                      {1, 2},
                      "rt",
                      -1,
                      true,
                      "MISSING"}),
    [](const auto& info) { return std::string(info.param.name); });

// A question that cannot be answered counts as yes: the stream is
// withheld and the name's open fails.
TEST(protecting_a_name, a_stream_that_cannot_be_examined_is_withheld) {
    fake::file_system fs;
    fs.files["FILE"].bytes = "kept";
    fs.fail(fake::op::same_name);  // standard output's
    EXPECT_TRUE(text_protect("FILE"));
    EXPECT_EQ(text_messages(), &text_slots[2]);
    EXPECT_EQ(text_open("FILE", "wt"), nullptr);
    EXPECT_EQ(fs.files["FILE"].bytes, "kept");
    // Four names can be kept, and no more.
    for (const char* name : {"B", "C", "D"}) {
        fs.files[name];
        fs.redirect(2, name);
        EXPECT_TRUE(text_protect(name));
    }
    fs.calls.clear();
    EXPECT_FALSE(text_protect("E"));
    EXPECT_TRUE(fs.calls.empty());
}

// A chunk from riga (80 bytes) or a progress line (48) put where it just
// fits before the flush point, or passes it by one or two bytes: the flush
// falls where single puts would have it, the 513th byte of text.
TEST(writing, a_chunk_that_meets_the_flush_point_flushes_where_single_puts_would) {
    for (const std::size_t before : {470, 500, 510}) {
        const std::size_t room = text_buffer_size - before;
        for (std::size_t n = room > 2 ? room - 2 : 1; n <= room + 2 && n < 48; ++n) {
            for (const bool line_end : {false, true}) {
                fake::file_system fs;
                text_stream* s = text_open("OUT", "wt");
                ASSERT_NE(s, nullptr);
                ASSERT_TRUE(fake::put(s, bytes(before)));
                char riga[80] = {};
                char progress[48] = {};
                std::string chunk = bytes(n, 'c');
                if (line_end) chunk.back() = '\n';
                chunk.copy(riga, n);
                chunk.copy(progress, n);
                const std::size_t calls = fs.calls.size();
                ASSERT_TRUE(n % 2 == 0 ? text_write_chunk(riga, n, s)
                                       : text_write_chunk(progress, n, s));
                const std::size_t flushed = fs.calls.size() - calls;
                EXPECT_EQ(flushed != 0, before + n > text_buffer_size)
                    << before << " then " << n << (line_end ? " with LF" : "");
                EXPECT_EQ(text_close(s), 0);
                std::string expected = bytes(before) + chunk;
                if (line_end) expected.insert(expected.size() - 1, "\r");
                EXPECT_EQ(fs.files["OUT"].bytes, expected) << before << " then " << n;
            }
        }
    }
}

}  // namespace
