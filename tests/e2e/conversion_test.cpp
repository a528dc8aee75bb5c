// The real program, run in a scratch directory: the file it writes, what it
// shows and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"

using namespace std::string_literals;
using e2e::progress;

namespace {

// Eleven bytes with two spaces in the middle. It counts only at the very start of a chunk as read,
// with this exact case and spacing. The chunk that begins with it is still written, and nothing
// after that chunk is read or copied.
const std::string marker = "20  AFCBNPF";

// A string of its own because a hex escape swallows every hex digit behind it: with EF in the same
// literal, the escape would run on into the E and the F.
const std::string ctrl_z = "\x1a";

std::string rep(std::size_t n, char c) { return std::string(n, c); }

// A KALVERO.MAC of more than 4 GiB, sparse, its marker in its first lines:
// a 32-bit build opens and reads it as a 64-bit one does (large-file
// offsets), and the copy ends at the marker at once.
TEST(conversion, of_an_input_past_4_gib_ends_at_its_marker) {
    if (const char* why = e2e::cannot(e2e::needs::large_files)) GTEST_SKIP() << why;
    e2e::scratch s;
    const std::string head = "uno\r\n" + marker + " fine\r\n";
    s.put("KALVERO.MAC", head);
    std::error_code ec;
    std::filesystem::resize_file(s.dir() / "KALVERO.MAC", (std::uintmax_t{5} << 30) + 17, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 5 GiB here: " << ec.message();
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), head);
    EXPECT_EQ(r.console, progress(1, 2));
}

// 200 short lines: the input spans several blocks.
const std::string many_lines = [] {
    std::string s;
    // The number makes each line different, so a block lost or repeated at a boundary would show.
    // The lines take 8, 9 or 10 bytes, 1890 in all.
    for (int i = 0; i < 200; ++i) s += "riga " + std::to_string(i) + "\r\n";
    return s;
}();

struct conversion_case {
    const char* name;
    std::string input;
    std::string output;  // AUTOFILE.DAT afterwards
    // Counts the read that finds the end too, when the last chunk did not already reach it.
    long reads;          // progress texts shown
    // GoogleTest calls this to print a parameter; the name keeps the input's raw bytes out of its
    // messages.
    friend void PrintTo(const conversion_case& c, std::ostream* os) { *os << c.name; }
};

class conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(conversion, writes_the_text_up_to_the_marker_and_counts_the_reads) {
    e2e::scratch s;
    s.put("KALVERO.MAC", GetParam().input);
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), GetParam().output);
    EXPECT_EQ(r.console, progress(1, GetParam().reads));
}

// A chunk ends after an LF, at 79 bytes or at the end of the text, and CRs are dropped on reading,
// so they neither count nor end a line. A marker line of 100 is thus cut to 11 + 68 bytes and gets
// no line end. A marker behind 79 or 158 other bytes starts the second or third chunk and is found
// in mid-line, while behind 5 bytes it is missed. A full chunk of 79 stops short of seeing the
// end, so one more read is needed; a shorter last chunk without LF needs none.
INSTANTIATE_TEST_SUITE_P(
    cases, conversion,
    ::testing::Values(
        conversion_case{"marker_found", "A\r\n" + marker + " x\r\nC\r\n",
                        "A\r\n" + marker + " x\r\n", 2},
        conversion_case{"no_marker_final_lf", "a\r\nb\r\n", "a\r\nb\r\n", 3},
        conversion_case{"no_marker_no_final_lf", "a\r\nb", "a\r\nb", 2},
        conversion_case{"last_chunk_of_79_without_lf", rep(79, 'x'), rep(79, 'x'), 2},
        conversion_case{"empty", "", "", 1},
        conversion_case{"ctrl_z_first", "\x1a" + marker + "\r\n", "", 1},
        conversion_case{"lf_only_line_ends", "a\nb\n", "a\r\nb\r\n", 3},
        conversion_case{"cr_only_line_ends_run_together", "a\rb\r", "ab", 1},
        conversion_case{"ctrl_z_ends_the_text", "AB\r\nCD" + ctrl_z + "EF\r\n" + marker + "\r\n",
                        "AB\r\nCD", 2},
        conversion_case{"marker_behind_ctrl_z_is_never_reached", "a\r\n\x1a" + marker + "\r\nb\r\n",
                        "a\r\n", 2},
        conversion_case{"marker_first_line", marker + "\r\nrest\r\n", marker + "\r\n", 1},
        conversion_case{"marker_line_of_100", marker + rep(89, 'y') + "\r\nnext\r\n",
                        marker + rep(68, 'y'), 1},
        conversion_case{"marker_line_of_79", marker + rep(68, 'y') + "\r\nnext\r\n",
                        marker + rep(68, 'y'), 1},
        conversion_case{"marker_at_byte_80", rep(79, 'a') + marker + "zz\r\nafter\r\n",
                        rep(79, 'a') + marker + "zz\r\n", 2},
        conversion_case{"marker_at_byte_159",
                        rep(158, 'a') + marker + rep(100, 'b') + "\r\nafter\r\n",
                        rep(158, 'a') + marker + rep(68, 'b'), 3},
        conversion_case{"marker_elsewhere_in_a_line", rep(5, 'a') + marker + "\r\n",
                        rep(5, 'a') + marker + "\r\n", 2},
        conversion_case{"near_misses_are_copied",
                        "20  afcbnpf\r\n " + marker + "\r\n20 AFCBNPF\r\n20\t AFCBNPF\r\n",
                        "20  afcbnpf\r\n " + marker + "\r\n20 AFCBNPF\r\n20\t AFCBNPF\r\n", 5},
        // The eleventh byte counts: a line that differs only there goes on.
        conversion_case{"last_marker_byte_differs", "20  AFCBNPx tail\r\n" + marker + "\r\nz\r\n",
                        "20  AFCBNPx tail\r\n" + marker + "\r\n", 2},
        conversion_case{"ten_marker_bytes_at_the_end", "a\n" + marker.substr(0, 10),
                        "a\r\n" + marker.substr(0, 10), 2},
        conversion_case{"marker_exactly_at_the_end", "a\n" + marker, "a\r\n" + marker, 2},
        conversion_case{"line_of_79_then_lf", rep(79, 'x') + "\r\n", rep(79, 'x') + "\r\n", 3},
        // NUL bytes are data: each chunk is written whole.
        conversion_case{"nul_bytes_are_kept", "ab\0cd\r\nef\r\n"s, "ab\0cd\r\nef\r\n"s, 3},
        conversion_case{"nul_inside_the_marker_is_no_match",
                        "20  AF\0CBNPF\r\n"s + marker + "\r\nz\r\n",
                        "20  AF\0CBNPF\r\n"s + marker + "\r\n", 2},
        conversion_case{"input_over_many_blocks", many_lines + marker + "\r\n",
                        many_lines + marker + "\r\n", 201}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(counter, counts_reads_and_wraps_at_sixteen_bits) {
    e2e::scratch s;
    std::string in;
    for (int i = 0; i < 65537; ++i) in += "r\n";
    s.put("KALVERO.MAC", in);
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 0);
    // The wrap in the program's own words, whatever the reference below
    // says: 32767, then -32768; -1, then 0, then 1; and the last count.
    const std::string wrap = "riga: 32767\rAttendere, conversione della riga: -32768\r";
    const std::string through_zero =
        "riga: -1\rAttendere, conversione della riga: 0\rAttendere, conversione della riga: 1\r";
    EXPECT_EQ(r.console.find(wrap), r.console.find("riga: 32767\r")) << "no wrap after 32767";
    EXPECT_NE(r.console.find(through_zero), std::string::npos) << "no count through 0";
    EXPECT_TRUE(r.console.ends_with("riga: 2\r"));  // 65538 reads, as a 16-bit count
    EXPECT_EQ(r.console.find("32768"), r.console.find("-32768") + 1) << "a count past 32767";
    // 65537 lines and the read that finds the end, every text as the
    // reference gives them.
    EXPECT_EQ(r.console, progress(1, 65538));
    EXPECT_EQ(s.get("AUTOFILE.DAT").size(), 65537u * 3);
}

TEST(opening, a_missing_input_is_reported_and_the_output_is_left_alone) {
    e2e::scratch s;
    e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, e2e::cannot_open_input);
    EXPECT_FALSE(s.has("AUTOFILE.DAT"));

    // The same failure with an output already there: the input has to be opened first, since
    // opening the output for writing would cut it.
    s.put("AUTOFILE.DAT", "earlier");
    r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), "earlier");
}

TEST(opening, an_input_that_is_a_directory_cannot_be_opened) {
    e2e::scratch s;
    // Unix lets a directory be opened for reading and fails only at the read. Status 1, not 2,
    // shows that it is turned down at the opening.
    std::filesystem::create_directory(s.dir() / "KALVERO.MAC");
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, e2e::cannot_open_input);
    EXPECT_FALSE(s.has("AUTOFILE.DAT"));
}

// The open has to fail before anything is cut, and the file must not be removed and made anew,
// which would lose the mode 0444.
TEST(opening, a_read_only_output_keeps_its_content_and_mode) {
    if (const char* why = e2e::cannot(e2e::needs::unix_permissions)) GTEST_SKIP() << why;
    e2e::scratch s;
    s.put("KALVERO.MAC", "a\r\n");
    s.put("AUTOFILE.DAT", "earlier");
    ::chmod((s.dir() / "AUTOFILE.DAT").c_str(), 0444);
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, e2e::cannot_open_output);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), "earlier");
    struct stat st {};
    ::stat((s.dir() / "AUTOFILE.DAT").c_str(), &st);
    // The mask leaves out the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(opening, an_output_that_is_a_directory_cannot_be_opened) {
    e2e::scratch s;
    s.put("KALVERO.MAC", "a\r\n");
    std::filesystem::create_directory(s.dir() / "AUTOFILE.DAT");
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, e2e::cannot_open_output);
}

TEST(opening, a_longer_existing_output_is_cut) {
    e2e::scratch s;
    s.put("KALVERO.MAC", "new\r\n" + marker + "\r\n");
    // Far longer than the 18 bytes of new text, so an output merely overwritten from its start
    // would keep a tail of these.
    s.put("AUTOFILE.DAT", rep(5000, 'o'));
    const e2e::run_result r = s.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), "new\r\n" + marker + "\r\n");
}

TEST(opening, a_missing_output_is_created_with_the_normal_mode) {
    e2e::scratch s;
    // Even an empty input must leave an output file behind.
    s.put("KALVERO.MAC", "");
    ASSERT_EQ(s.run().status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((s.dir() / "AUTOFILE.DAT").c_str(), &st), 0);
    // The umask can be read only by setting it, so it is put back at once. With 022, for example,
    // the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// A disk that fills: the file holds what fit, and the failure is reported.
TEST(failures, a_full_disk_keeps_what_fit_and_ends_with_status_2) {
    if (const char* why = e2e::cannot(e2e::needs::file_size_limit)) GTEST_SKIP() << why;
    e2e::scratch s;
    // Each line has its own letter until the alphabet repeats, so a gap or a misplaced load would
    // show in the comparison.
    std::string in, expected;
    for (int i = 0; i < 40; ++i) {
        in += rep(70, static_cast<char>('A' + i % 26)) + "\r\n";
        expected += rep(70, static_cast<char>('A' + i % 26)) + "\r\n";
    }
    s.put("KALVERO.MAC", in);
    e2e::run_options o;
    o.out = e2e::console::pipe;  // a pipe is not held to the file-size limit
    // Falls inside the second flush. The first 512 bytes of text hold 7 LFs and become 519 bytes
    // in the file; 1024 bytes hold 14 and would become 1038.
    o.file_size_limit = 1000;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 2);
    // Thirteen whole lines of 72 bytes and 64 bytes of the fourteenth: the load that meets the
    // limit is written in part, not dropped, and nothing follows it.
    EXPECT_EQ(s.get("AUTOFILE.DAT"), expected.substr(0, 1000));
    // The copy stops at the failure: the 15th line holds the 1024th byte,
    // whose put calls for the flush that the limit cuts short.
    EXPECT_EQ(r.console, progress(1, 15) + e2e::cannot_write_output);
}

TEST(failures, a_read_failure_is_reported_with_status_2) {
    if (const char* why = e2e::cannot(e2e::needs::proc)) GTEST_SKIP() << why;
    e2e::scratch s;
    // Reading a process's memory at offset 0 fails with an I/O error.
    std::filesystem::create_symlink("/proc/self/mem", s.dir() / "KALVERO.MAC");
    const e2e::run_result r = s.run();
    // The opening succeeds and only the read fails, hence 2 and not the 1 of a failed opening.
    EXPECT_EQ(r.status, 2);
    // One progress text, because it is shown before the read it announces; the failed read is not
    // taken for the end of the text.
    EXPECT_EQ(r.console, progress(1, 1) + e2e::cannot_read_input);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), "");
}

}  // namespace
