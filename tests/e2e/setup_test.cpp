// Hostile setups: the output a link to the input or to a failing device, an
// endless input on a small file-size limit, the output a pipe, standard
// descriptors closed. Nothing may be lost without a report, and the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

using e2e::progress;

namespace {

namespace fsys = std::filesystem;

const std::string macro = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "riga " + std::to_string(i) + "\r\n";
    return s;
}();

struct setup_case {
    const char* name;
    std::function<void(const e2e::scratch&)> prepare;
    e2e::run_options options;
    int status;
    std::string console;
    std::function<void(const e2e::scratch&)> check;  // of the files afterwards
    std::vector<e2e::needs> needs;                   // of the system that runs the program
    friend void PrintTo(const setup_case& c, std::ostream* os) { *os << c.name; }
};

class setup : public ::testing::TestWithParam<setup_case> {};

TEST_P(setup, ends_as_the_rules_say) {
    const setup_case& c = GetParam();
    for (e2e::needs n : c.needs)
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    e2e::scratch s;
    c.prepare(s);
    const e2e::run_result r = s.run(c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, c.console);
    c.check(s);
}

void input_kept(const e2e::scratch& s) { EXPECT_EQ(s.get("KALVERO.MAC"), macro); }

e2e::run_options piped(int file_size_limit = 0) {
    e2e::run_options o;
    o.out = e2e::console::pipe;  // a pipe is not held to the file-size limit
    if (file_size_limit > 0) o.file_size_limit = static_cast<rlim_t>(file_size_limit);
    o.time_limit = 20;  // a run that never ends shows as killed
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    cases, setup,
    ::testing::Values(
        // The cut would empty the one file: the open fails before it.
        setup_case{"output_a_symbolic_link_to_the_input",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       fsys::create_symlink("KALVERO.MAC", s.dir() / "AUTOFILE.DAT");
                   },
                   piped(),
                   1,
                   e2e::cannot_open_output,
                   input_kept,
                   {e2e::needs::links}},
        setup_case{"output_a_hard_link_to_the_input",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       fsys::create_hard_link(s.dir() / "KALVERO.MAC", s.dir() / "AUTOFILE.DAT");
                   },
                   piped(),
                   1,
                   e2e::cannot_open_output,
                   input_kept,
                   {e2e::needs::links}},
        // A device whose every write fails: the first line is refused.
        setup_case{"output_a_link_to_a_full_device",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       fsys::create_symlink("/dev/full", s.dir() / "AUTOFILE.DAT");
                   },
                   piped(),
                   2,
                   progress(1, 1) + e2e::cannot_write_output,
                   input_kept,
                   {e2e::needs::links, e2e::needs::full_device}},
        // An endless input: the copy stops at the limit instead of reading
        // on for ever. Chunks of 79 NULs, buffers of 512: 20 fill the limit,
        // and the 21st is refused while the 137th chunk is put.
        setup_case{"endless_input_and_a_file_size_limit",
                   [](const e2e::scratch& s) {
                       fsys::create_symlink("/dev/zero", s.dir() / "KALVERO.MAC");
                   },
                   piped(10240),
                   2,
                   progress(1, 137) + e2e::cannot_write_output,
                   [](const e2e::scratch& s) {
                       EXPECT_EQ(s.get("AUTOFILE.DAT"), std::string(10240, '\0'));
                   },
                   {e2e::needs::file_size_limit, e2e::needs::links}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shell redirection writes to a FIFO as it stands: it is not cut, and a
// reader that holds it open gets the whole output.
TEST(setups, an_output_fifo_with_a_reader_gets_the_whole_output) {
    if (const char* why = e2e::cannot(e2e::needs::fifo_output)) GTEST_SKIP() << why;
    e2e::scratch s;
    s.put("KALVERO.MAC", macro);
    const fsys::path fifo = s.dir() / "AUTOFILE.DAT";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const e2e::run_result r = s.run(piped());  // the output fits in the pipe
    std::string got;
    char block[4096];
    for (ssize_t n; (n = ::read(reader, block, sizeof block)) > 0;)
        got.append(block, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got, macro);
    EXPECT_EQ(r.console, progress(1, 31));
}

// Started without standard input and output, the program must not let
// its files take their numbers: the texts would land in AUTOFILE.DAT.
TEST(setups, closed_standard_descriptors_keep_the_texts_out_of_the_output) {
    if (const char* why = e2e::cannot(e2e::needs::closed_descriptors)) GTEST_SKIP() << why;
    e2e::scratch s;
    s.put("KALVERO.MAC", macro);
    e2e::run_options o;
    o.closed_standard = true;
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), macro);
    EXPECT_EQ(s.get("KALVERO.MAC"), macro);
}

}  // namespace
