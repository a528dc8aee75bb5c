// Standard output: buffered when redirected to a file or pipe, unbuffered on
// a character device, and the system calls that make it so.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using e2e::progress;

namespace {

using sizes = std::vector<long>;

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line\r\n";
    return s;
}

// The calls made once the input is open: the loader's own come before.
std::vector<e2e::syscall_line> after_open(const e2e::run_result& r) {
    for (std::size_t i = 0; i < r.calls.size(); ++i)
        if (r.calls[i].name == "openat" && r.calls[i].data == "KALVERO.MAC")
            return {r.calls.begin() + static_cast<long>(i), r.calls.end()};
    return {};
}

// Index of the first write to fd 1, and of the close of the output (fd 4).
std::size_t first(const std::vector<e2e::syscall_line>& calls, const char* name, int fd) {
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == name && calls[i].fd == fd) return i;
    return calls.size();
}

class native_only : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = e2e::cannot(e2e::needs::native_calls)) GTEST_SKIP() << why;
    }
};

using buffered_console = native_only;

// Redirected to a file, the texts wait in 512 bytes. Texts 1 to 9 are 37
// bytes, the next ones 38: 13 texts make 485 bytes, written only at the end,
// after both files are closed; the 14th holds the 513th byte, so the first
// 512 go out before the copy ends. Either way in the writes of 128 that
// every text handle makes.
struct buffering_case {
    const char* name;
    int lines;
    bool written_before_the_close;
    sizes writes;
    friend void PrintTo(const buffering_case& c, std::ostream* os) { *os << c.name; }
};

class buffered_console_by_size : public ::testing::TestWithParam<buffering_case> {
protected:
    void SetUp() override {
        if (const char* why = e2e::cannot(e2e::needs::native_calls)) GTEST_SKIP() << why;
    }
};

TEST_P(buffered_console_by_size, holds_512_bytes_until_one_more_comes) {
    const buffering_case& c = GetParam();
    e2e::scratch s;
    s.put("KALVERO.MAC", lines(c.lines));
    e2e::run_options o;
    o.trace = true;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, progress(1, c.lines + 1));
    const auto calls = after_open(r);
    EXPECT_EQ(first(calls, "write", 1) < first(calls, "close", 4), c.written_before_the_close);
    EXPECT_EQ(r.writes_to(1), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    texts, buffered_console_by_size,
    ::testing::Values(
        buffering_case{"nothing_before_the_513th_byte", 12, false, {128, 128, 128, 101}},
        buffering_case{"the_513th_byte_flushes_512", 13, true, {128, 128, 128, 128, 11}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(buffered_console, a_failed_open_writes_the_message_alone_at_the_end) {
    e2e::scratch s;
    e2e::run_options o;
    o.trace = true;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.writes_to(1), (sizes{38}));
    EXPECT_EQ(r.console, e2e::cannot_open_input);
}

using device_console = native_only;

TEST_F(device_console, the_null_device_gets_one_write_per_text) {
    e2e::scratch s;
    s.put("KALVERO.MAC", lines(20));
    e2e::run_options o;
    o.out = e2e::console::null_device;
    o.trace = true;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 0);
    sizes expected(9, 37);
    expected.resize(21, 38);
    EXPECT_EQ(r.writes_to(1), expected);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), lines(20));
}

TEST_F(device_console, a_terminal_sees_each_text_before_the_read_it_announces) {
    // 600 bytes: the first block holds 85 lines and the start of the 86th,
    // so the input is read for texts 1, 86 and 101 (the end).
    e2e::scratch s;
    s.put("KALVERO.MAC", lines(100));
    e2e::run_options o;
    o.out = e2e::console::terminal;
    o.trace = true;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, progress(1, 101));
    std::vector<int> shown_before_read;
    int shown = 0;
    for (const e2e::syscall_line& c : after_open(r)) {
        if (c.name == "write" && c.fd == 1) ++shown;
        if (c.name == "read" && c.fd == 3) shown_before_read.push_back(shown);
    }
    EXPECT_EQ(shown_before_read, (std::vector<int>{1, 86, 101}));
    EXPECT_EQ(r.writes_to(1).size(), 101u);
}

TEST(console, on_a_terminal_each_text_comes_before_the_read_it_announces) {
    // The input is a FIFO fed one line at a time, each only once the text
    // that announces its read has been shown: buffered output would never
    // show it, and the run would stall.
    for (e2e::needs n : {e2e::needs::readable_terminal, e2e::needs::fifo_input})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    e2e::scratch s;
    e2e::run_options o;
    o.out = e2e::console::terminal;
    o.feed = {{progress(1, 1), "uno\r\n"}, {progress(1, 2), "due\r\n"}, {progress(1, 3), ""}};
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.steps_seen, 3);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, progress(1, 3));  // the third read finds the end
    EXPECT_EQ(s.get("AUTOFILE.DAT"), "uno\r\ndue\r\n");
}

// Whatever standard output is, the conversion runs whole; where the texts
// can be read back, they are all there. A closed pipe takes none of them,
// unreported, as a full device on DOS.
struct console_case {
    const char* name;
    e2e::console out;
    int lines;
    bool readable;
    friend void PrintTo(const console_case& c, std::ostream* os) { *os << c.name; }
};

class every_console : public ::testing::TestWithParam<console_case> {};

TEST_P(every_console, gets_the_whole_conversion) {
    const console_case& c = GetParam();
    if (c.out == e2e::console::terminal)
        if (const char* why = e2e::cannot(e2e::needs::readable_terminal)) GTEST_SKIP() << why;
    e2e::scratch s;
    s.put("KALVERO.MAC", lines(c.lines));
    e2e::run_options o;
    o.out = c.out;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), lines(c.lines));
    if (c.readable) {
        EXPECT_EQ(r.console, progress(1, c.lines + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    kinds, every_console,
    ::testing::Values(console_case{"pipe", e2e::console::pipe, 30, true},
                      console_case{"closed_pipe", e2e::console::closed_pipe, 300, false},
                      console_case{"null_device", e2e::console::null_device, 20, false},
                      console_case{"terminal", e2e::console::terminal, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
