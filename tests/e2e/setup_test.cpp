// Hostile setups: the output a link to the input or to a failing device, an
// endless input on a small file-size limit, the output a pipe, standard
// descriptors closed. Nothing may be lost without a report, and the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <chrono>
#include <fstream>
#include <map>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/process_state.h"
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
    std::string errors;                              // standard error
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
    EXPECT_EQ(r.errors, c.errors);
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
                   "",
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
                   "",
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
                   "",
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
                   "",
                   [](const e2e::scratch& s) {
                       EXPECT_EQ(s.get("AUTOFILE.DAT"), std::string(10240, '\0'));
                   },
                   {e2e::needs::file_size_limit, e2e::needs::links}}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output or error writing into one of the two files, as a shell's
// redirection makes it: the program neither cuts nor writes either file and
// ends with status 1; its message goes to standard output, or to standard
// error when standard output is one of the files, or nowhere when both are.
const std::string old_output = "vecchio contenuto\r\n";

void macro_and_old_output(const e2e::scratch& s) {
    s.put("KALVERO.MAC", macro);
    s.put("AUTOFILE.DAT", old_output);
}

e2e::run_options redirected(std::vector<e2e::redirection> r) {
    e2e::run_options o;
    o.redirect = std::move(r);
    return o;
}

void both_kept(const e2e::scratch& s) {
    input_kept(s);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), old_output);
}

constexpr int append = O_WRONLY | O_APPEND;

// A file's bytes, read whatever its mode (the harness may not be root).
std::string bytes_of(const e2e::scratch& s, const char* name) {
    fsys::permissions(s.dir() / name, fsys::perms::owner_read, fsys::perm_options::add);
    return s.get(name);
}

void mode_of(const e2e::scratch& s, const char* name, fsys::perms mode) {
    fsys::permissions(s.dir() / name, mode);
}

void old_output_kept_no_input(const e2e::scratch& s) {
    EXPECT_EQ(s.get("AUTOFILE.DAT"), old_output);
    EXPECT_FALSE(fsys::is_regular_file(s.dir() / "KALVERO.MAC"));
}

INSTANTIATE_TEST_SUITE_P(
    into_the_files, setup,
    ::testing::Values(
        // `autofile > AUTOFILE.DAT`: the shell has cut it already.
        setup_case{"output_cut_by_the_shell",
                   macro_and_old_output,
                   redirected({{1, "AUTOFILE.DAT", O_WRONLY | O_TRUNC}}),
                   1,
                   "",
                   e2e::cannot_open_output,
                   [](const e2e::scratch& s) {
                       input_kept(s);
                       EXPECT_EQ(s.get("AUTOFILE.DAT"), "");
                   },
                   {e2e::needs::compared_handles}},
        setup_case{"output_appended_to",
                   macro_and_old_output,
                   redirected({{1, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   e2e::cannot_open_output,
                   both_kept,
                   {e2e::needs::compared_handles}},
        setup_case{"output_opened_for_reading_and_writing",
                   macro_and_old_output,
                   redirected({{1, "AUTOFILE.DAT", O_RDWR}}),
                   1,
                   "",
                   e2e::cannot_open_output,
                   both_kept,
                   {e2e::needs::compared_handles}},
        // The name leads back to standard output, the console file.
        setup_case{"output_named_as_a_link_to_standard_output",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       fsys::create_symlink("/dev/stdout", s.dir() / "AUTOFILE.DAT");
                   },
                   {},
                   1,
                   "",
                   e2e::cannot_open_output,
                   input_kept,
                   {e2e::needs::compared_handles, e2e::needs::links, e2e::needs::proc}},
        // `autofile >> KALVERO.MAC`: the input would grow as it is read.
        setup_case{"output_appended_to_the_input",
                   [](const e2e::scratch& s) { s.put("KALVERO.MAC", macro); },
                   redirected({{1, "KALVERO.MAC", append}}),
                   1,
                   "",
                   e2e::cannot_open_input,
                   [](const e2e::scratch& s) {
                       input_kept(s);
                       EXPECT_FALSE(s.has("AUTOFILE.DAT"));
                   },
                   {e2e::needs::compared_handles}},
        setup_case{"error_appended_to_the_output",
                   macro_and_old_output,
                   redirected({{2, "AUTOFILE.DAT", append}}),
                   1,
                   e2e::cannot_open_output,
                   "",
                   both_kept,
                   {e2e::needs::compared_handles}},
        setup_case{"output_and_error_appended_to_the_output",
                   macro_and_old_output,
                   redirected({{1, "AUTOFILE.DAT", append}, {2, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   "",
                   both_kept,
                   {e2e::needs::compared_handles}},
        // A message for an open that fails before its file is compared with
        // the standard streams: they were compared with both names at the
        // start, so it never lands in either file.
        setup_case{"output_appended_to_with_the_input_missing",
                   [](const e2e::scratch& s) { s.put("AUTOFILE.DAT", old_output); },
                   redirected({{1, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   e2e::cannot_open_input,
                   old_output_kept_no_input,
                   {e2e::needs::compared_handles}},
        setup_case{"output_cut_by_the_shell_with_the_input_missing",
                   [](const e2e::scratch& s) { s.put("AUTOFILE.DAT", old_output); },
                   redirected({{1, "AUTOFILE.DAT", O_WRONLY | O_TRUNC}}),
                   1,
                   "",
                   e2e::cannot_open_input,
                   [](const e2e::scratch& s) { EXPECT_EQ(s.get("AUTOFILE.DAT"), ""); },
                   {e2e::needs::compared_handles}},
        setup_case{"output_appended_to_with_the_input_a_directory",
                   [](const e2e::scratch& s) {
                       s.put("AUTOFILE.DAT", old_output);
                       fsys::create_directory(s.dir() / "KALVERO.MAC");
                   },
                   redirected({{1, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   e2e::cannot_open_input,
                   old_output_kept_no_input,
                   {e2e::needs::compared_handles}},
        setup_case{"output_appended_to_with_the_input_unreadable",
                   [](const e2e::scratch& s) {
                       macro_and_old_output(s);
                       mode_of(s, "KALVERO.MAC", fsys::perms::none);
                   },
                   [] {
                       e2e::run_options o = redirected({{1, "AUTOFILE.DAT", append}});
                       o.ordinary_user = true;
                       return o;
                   }(),
                   1,
                   "",
                   e2e::cannot_open_input,
                   [](const e2e::scratch& s) {
                       EXPECT_EQ(s.get("AUTOFILE.DAT"), old_output);
                       EXPECT_EQ(bytes_of(s, "KALVERO.MAC"), macro);
                   },
                   {e2e::needs::compared_handles, e2e::needs::ordinary_user}},
        // Root's shell appends to a read-only file; the program refuses it.
        setup_case{"read_only_output_appended_to_by_root",
                   [](const e2e::scratch& s) {
                       macro_and_old_output(s);
                       mode_of(s, "AUTOFILE.DAT", fsys::perms::owner_read);
                   },
                   redirected({{1, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   e2e::cannot_open_output,
                   both_kept,
                   {e2e::needs::compared_handles, e2e::needs::superuser}},
        setup_case{"output_appended_to_the_input_which_is_write_only",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       mode_of(s, "KALVERO.MAC", fsys::perms::owner_write);
                   },
                   [] {
                       e2e::run_options o = redirected({{1, "KALVERO.MAC", append}});
                       o.ordinary_user = true;
                       return o;
                   }(),
                   1,
                   "",
                   e2e::cannot_open_input,
                   [](const e2e::scratch& s) {
                       EXPECT_EQ(bytes_of(s, "KALVERO.MAC"), macro);
                       EXPECT_FALSE(s.has("AUTOFILE.DAT"));
                   },
                   {e2e::needs::compared_handles, e2e::needs::ordinary_user}},
        // Each stream into one of the files: the message has nowhere to go.
        setup_case{"output_into_the_output_and_error_into_the_input",
                   macro_and_old_output,
                   redirected({{1, "AUTOFILE.DAT", append}, {2, "KALVERO.MAC", append}}),
                   1,
                   "",
                   "",
                   both_kept,
                   {e2e::needs::compared_handles}},
        setup_case{"output_into_the_input_and_error_into_the_output",
                   macro_and_old_output,
                   redirected({{1, "KALVERO.MAC", append}, {2, "AUTOFILE.DAT", append}}),
                   1,
                   "",
                   "",
                   both_kept,
                   {e2e::needs::compared_handles}},
        // A file system that refuses the cut (ftruncate): the open fails
        // before anything is written, and a longer AUTOFILE.DAT keeps its
        // every byte, with no new text over its start.
        setup_case{"a_refused_cut_leaves_the_output_as_it_was",
                   [](const e2e::scratch& s) {
                       s.put("KALVERO.MAC", macro);
                       s.put("AUTOFILE.DAT", std::string(5000, 'v'));
                   },
                   [] {
                       e2e::run_options o = piped();
                       o.refuse = {{SYS_ftruncate, EPERM}};
                       return o;
                   }(),
                   1,
                   e2e::cannot_open_output,
                   "",
                   [](const e2e::scratch& s) {
                       EXPECT_EQ(s.get("AUTOFILE.DAT"), std::string(5000, 'v'));
                       input_kept(s);
                   },
                   {e2e::needs::refused_calls}}),
    [](const auto& info) { return std::string(info.param.name); });

// One FIFO behind both names: the program would read back its own output
// for ever. The two handles are one FIFO, so the output is not opened.
TEST(setups, one_fifo_as_both_files_is_not_read_back) {
    for (e2e::needs n : {e2e::needs::fifo_input, e2e::needs::links})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    e2e::scratch s;
    fsys::create_symlink("KALVERO.MAC", s.dir() / "AUTOFILE.DAT");
    e2e::run_options o = piped();
    o.feed = {{"", macro}};
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, e2e::cannot_open_output);
}

// Two copies in one folder, as two scheduled jobs that overlap. The first
// reads a FIFO, so it is surely still running when the second starts: it
// has shown the text of a read that waits for more input. The second finds
// the output held and leaves it as it was; the first then ends with the
// whole output. A third job meanwhile reads that output (as its own
// KALVERO.MAC, a link to it): the hold keeps no reader out. So too where the
// system knows no locks of an open file description, and both copies take
// flock's instead.
void a_second_copy_leaves_the_first_ones_output_alone(const std::vector<e2e::refusal>& refuse);

const e2e::refusal unknown_ofd_locks{SYS_fcntl, EINVAL, 1, F_OFD_SETLK};

TEST(setups, a_second_copy_leaves_the_first_ones_output_alone) {
    for (e2e::needs n : {e2e::needs::fifo_input, e2e::needs::readable_terminal, e2e::needs::locks,
                         e2e::needs::links})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    a_second_copy_leaves_the_first_ones_output_alone({});
}

TEST(setups, a_second_copy_leaves_the_first_ones_output_alone_under_flock) {
    for (e2e::needs n : {e2e::needs::fifo_input, e2e::needs::readable_terminal, e2e::needs::locks,
                         e2e::needs::links, e2e::needs::refused_calls})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    a_second_copy_leaves_the_first_ones_output_alone({unknown_ofd_locks});
}

void a_second_copy_leaves_the_first_ones_output_alone(const std::vector<e2e::refusal>& refuse) {
    std::string first, rest;
    for (int i = 0; i < 100; ++i) first += "prima parte, riga " + std::to_string(1000 + i) + "\r\n";
    for (int i = 0; i < 50; ++i) rest += "seconda parte, riga " + std::to_string(i) + "\r\n";
    e2e::scratch s;
    e2e::scratch reading;
    fsys::create_symlink(s.dir() / "AUTOFILE.DAT", reading.dir() / "KALVERO.MAC");
    e2e::run_result second, reader;
    std::string before, after;
    e2e::run_options o;
    o.out = e2e::console::terminal;
    o.refuse = refuse;
    e2e::feed_step overlap{progress(1, 101), rest, [&] {
                               before = s.get("AUTOFILE.DAT");
                               e2e::run_options other;
                               other.time_limit = 20;
                               other.refuse = refuse;
                               second = s.run(other);
                               reader = reading.run(other);
                               after = s.get("AUTOFILE.DAT");
                           }};
    o.feed = {{progress(1, 1), first}, overlap};
    const e2e::run_result r = s.run(o);
    ASSERT_EQ(r.steps_seen, 2);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.console, e2e::cannot_open_output);
    EXPECT_GE(before.size(), 1024u);  // the first copy had written part of its output
    EXPECT_EQ(after, before);
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(reading.get("AUTOFILE.DAT"), before);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.get("AUTOFILE.DAT"), first + rest);
}

// A Ctrl-C during a copy (a SIGINT to the program's group, as a terminal
// sends it; under Wine it reaches the program as the console's Ctrl-C),
// once the program has read the first part and waits for more: never the
// status of a finished copy, and AUTOFILE.DAT a clean beginning of the
// output. Linux ends the program by the signal; Windows by the program's
// own handler, with status 2 and the write message.
TEST(setups, a_ctrl_c_during_the_copy_leaves_a_clean_beginning) {
    if (const char* why = e2e::cannot(e2e::needs::interrupt)) GTEST_SKIP() << why;
    std::string first, rest;
    for (int i = 0; i < 40; ++i) first += "prima parte, riga " + std::to_string(1000 + i) + "\r\n";
    for (int i = 0; i < 40; ++i) rest += "seconda parte, riga " + std::to_string(i) + "\r\n";
    e2e::scratch s;
    s.put("AUTOFILE.DAT", "vecchio contenuto\r\n");
    int group = 0;
    e2e::run_options o;
    o.out = e2e::console::terminal;  // each progress text shown at once
    o.meanwhile = [&](int g) { group = g; };
    o.feed = {{progress(1, 1), first},
              {progress(1, 41), rest, [&] { ASSERT_EQ(::kill(-group, SIGINT), 0); }}};
    const e2e::run_result r = s.run(o);
    ASSERT_EQ(r.steps_seen, 2);
    const std::string output = s.get("AUTOFILE.DAT");
    EXPECT_EQ(output, (first + rest).substr(0, output.size()));
    if (e2e::ctrl_c_ends_with_a_status()) {
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.console.ends_with(e2e::cannot_write_output)) << r.console;
    } else {
        EXPECT_EQ(r.status, -1);  // ended by the signal
    }
}

// A terminal as AUTOFILE.DAT that is not read for a while, so the
// program's write waits; a stop and a continue then cut that write short.
// The rest is written after it, and nothing is lost.
TEST(setups, a_stopped_and_continued_write_to_a_terminal_goes_on) {
    for (e2e::needs n : {e2e::needs::stop_signals, e2e::needs::links})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += "riga " + std::to_string(10000 + i) + " del file di prova\r\n";
    e2e::scratch s;
    s.put("KALVERO.MAC", big);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);  // the bytes as the program wrote them
    ::tcsetattr(terminal, TCSANOW, &raw);
    fsys::create_symlink(::ptsname(master), s.dir() / "AUTOFILE.DAT");
    std::string got;
    bool stopped_in_write = false;
    e2e::run_options o;
    o.time_limit = 30;
    o.meanwhile = [&](int group) {
        // The program (not the timeout that runs it) waits in its write to
        // the terminal, which nobody reads yet; it is stopped there, and
        // continued once it is.
        pid_t program = 0;
        for (int tries = 0; program == 0 && tries < 20000; ++tries) {
            program = process_state::member(group, "timeout");
            if (program == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped_in_write = program != 0 && process_state::await(program, program, 'S');
        ::kill(-group, SIGSTOP);
        stopped_in_write = stopped_in_write && process_state::await(program, program, 'T');
        ::kill(-group, SIGCONT);
        char block[65536];
        pollfd p{master, POLLIN, 0};
        while (got.size() < big.size() && ::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(master, block, sizeof block);
            if (n <= 0) break;
            got.append(block, static_cast<std::size_t>(n));
        }
    };
    const e2e::run_result r = s.run(o);
    ::close(terminal);
    ::close(master);
    EXPECT_TRUE(stopped_in_write) << "the program was not stopped in its write";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, progress(1, 3001));
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

// The standard descriptors a parent may start the program without: input
// and output, error alone, all three.
const std::vector<std::vector<int>> closed_sets = {{0, 1}, {2}, {0, 1, 2}};

// Where /dev has no null device (a bare chroot or container), a closed
// standard descriptor is filled with one that no write reaches; so too in a
// sandbox that lets no folder be opened either: the filler needs no file
// system at all. The input's progress texts pass 64 KB, more than a pipe
// holds: a filler whose writes did not fail at once would stop the program.
TEST(setups, closed_descriptors_without_a_null_device_keep_the_texts_out) {
    for (e2e::needs n :
         {e2e::needs::closed_descriptors, e2e::needs::no_dev, e2e::needs::refused_calls})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "riga " + std::to_string(10000 + i) + "\r\n";
    ASSERT_GT(progress(1, 3001).size(), 65536u);
    for (const std::vector<int>& closed : closed_sets) {
        for (const bool no_folders : {false, true}) {
            e2e::scratch s;
            s.put("KALVERO.MAC", big);
            e2e::run_options o;
            o.closed = closed;
            o.no_dev = true;
            o.time_limit = 10;  // a run that waits for ever shows as killed
            if (no_folders) o.refuse = {{SYS_openat, EACCES, 2, O_DIRECTORY, true}};
            const e2e::run_result r = s.run(o);
            const std::string which = std::to_string(closed.size()) + (no_folders ? " n" : "");
            EXPECT_EQ(r.status, 0) << which;
            EXPECT_TRUE(s.get("AUTOFILE.DAT") == big) << which;
            EXPECT_TRUE(s.get("KALVERO.MAC") == big) << which;
        }
    }
}

// The hold meets no job wrapper that locks AUTOFILE.DAT with flock(1), and
// where the system keeps no locks, or knows no locks of an open file
// description (then flock is taken instead), the copy goes on unheld.
struct hold_case {
    const char* name;
    e2e::run_options options;
    int status;
    friend void PrintTo(const hold_case& c, std::ostream* os) { *os << c.name; }
};

class holding : public ::testing::TestWithParam<hold_case> {};

TEST_P(holding, ends_as_the_rules_say) {
    const hold_case& c = GetParam();
    if (!c.options.refuse.empty())
        if (const char* why = e2e::cannot(e2e::needs::refused_calls)) GTEST_SKIP() << why;
    if (const char* why = e2e::cannot(e2e::needs::locks)) GTEST_SKIP() << why;
    e2e::scratch s;
    s.put("KALVERO.MAC", macro);
    const e2e::run_result r = s.run(c.options);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(r.console, progress(1, 31));
        EXPECT_EQ(s.get("AUTOFILE.DAT"), macro);
    } else {
        EXPECT_EQ(r.console, e2e::cannot_open_output);
    }
    input_kept(s);
}

e2e::run_options wrapped(std::vector<std::string> wrapper, std::vector<e2e::refusal> refuse = {},
                         std::vector<e2e::redirection> redirect = {}) {
    e2e::run_options o;
    o.wrapper = std::move(wrapper);
    o.refuse = std::move(refuse);
    o.redirect = std::move(redirect);
    return o;
}

const std::vector<std::string> flock_wrapper = {"flock", "-n", "AUTOFILE.DAT"};
const e2e::refusal no_ofd_locks{SYS_fcntl, ENOLCK, 1, F_OFD_SETLK};
// POSIX lets fcntl report a lock that another holds as EACCES.
const e2e::refusal ofd_lock_held_as_eacces{SYS_fcntl, EACCES, 1, F_OFD_SETLK};

INSTANTIATE_TEST_SUITE_P(
    cases, holding,
    ::testing::Values(hold_case{"under_flock", wrapped(flock_wrapper), 0},
                      // `(flock -n 9; autofile) 9>>AUTOFILE.DAT`
                      hold_case{"under_flock_on_a_descriptor",
                                wrapped({"sh", "-c", "flock -n 9 && exec \"$0\" \"$@\""}, {},
                                        {{9, "AUTOFILE.DAT", O_WRONLY | O_APPEND | O_CREAT}}),
                                0},
                      hold_case{"no_locks_kept", wrapped({}, {no_ofd_locks}), 0},
                      hold_case{"no_locks_of_either_kind",
                                wrapped({}, {unknown_ofd_locks, {SYS_flock, ENOLCK}}), 0},
                      hold_case{"flock_taken_where_the_other_locks_are_unknown",
                                wrapped(flock_wrapper, {unknown_ofd_locks}), 1},
                      hold_case{"a_lock_held_elsewhere_reported_as_eacces",
                                wrapped({}, {ofd_lock_held_as_eacces}), 1}),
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

// Started without standard input and output, or error, the program must
// not let its files take their numbers: the texts would land in
// AUTOFILE.DAT, or a file would be taken for a standard stream that writes
// into it and refused.
TEST(setups, closed_standard_descriptors_keep_the_texts_out_of_the_output) {
    if (const char* why = e2e::cannot(e2e::needs::closed_descriptors)) GTEST_SKIP() << why;
    for (const std::vector<int>& closed : closed_sets) {
        e2e::scratch s;
        s.put("KALVERO.MAC", macro);
        e2e::run_options o;
        o.closed = closed;
        const e2e::run_result r = s.run(o);
        EXPECT_EQ(r.status, 0) << closed.size();
        EXPECT_EQ(s.get("AUTOFILE.DAT"), macro) << closed.size();
        EXPECT_EQ(s.get("KALVERO.MAC"), macro) << closed.size();
        // Standard output, where it was open, got every text.
        if (closed.front() != 0) {
            EXPECT_EQ(r.console, progress(1, 31));
        }
    }
}

// A name that comes to lead to standard output's file while the program
// runs, at the one moment that matters: strace holds the program at the
// return of a call on the name (delay_exit) and says so in its trace, and
// the link is made then. The message of the failed open goes to standard
// error, and standard output's file (the console) gets nothing.
struct late_link_case {
    const char* name;
    const char* on;  // the name whose calls are traced (missing at the start)
    // The calls held: strace's SYSCALL or SYSCALL:when=...
    std::vector<std::string> delayed;
    std::function<void(const e2e::scratch&)> prepare;
    // Each step runs once the trace has shown the held call on its name.
    std::vector<std::pair<const char*, std::function<void(const e2e::scratch&)>>> steps;
    std::string message;
    std::vector<e2e::needs> needs;
    friend void PrintTo(const late_link_case& c, std::ostream* os) { *os << c.name; }
};

class late_link : public ::testing::TestWithParam<late_link_case> {};

// Waits until the trace shows `times` held calls whose line names `what`.
bool traced(const fsys::path& trace, const std::string& what, int times) {
    for (int waited = 0; waited < 20000; waited += 2) {
        std::ifstream in(trace);
        int seen = 0;
        for (std::string line; std::getline(in, line);)
            seen += line.find(what) != std::string::npos && line.ends_with("(DELAYED)");
        if (seen >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_P(late_link, the_message_of_the_failed_open_stays_out_of_it) {
    const late_link_case& c = GetParam();
    for (e2e::needs n : c.needs)
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    for (e2e::needs n : {e2e::needs::native_calls, e2e::needs::links})
        if (const char* why = e2e::cannot(n)) GTEST_SKIP() << why;
    e2e::scratch s;
    c.prepare(s);
    const fsys::path trace = s.side("held");
    e2e::run_options o;
    o.time_limit = 30;
    o.wrapper = {"strace", "-qq", "-o", trace.string(),
                 "-P",     c.on,  "-e", "trace=openat,newfstatat"};
    for (const std::string& call : c.delayed) {
        const std::size_t colon = call.find(':');
        o.wrapper.push_back("-e");
        o.wrapper.push_back("inject=" + call.substr(0, colon) + ":delay_exit=1000000" +
                            (colon == std::string::npos ? "" : call.substr(colon)));
    }
    std::vector<bool> done;
    o.meanwhile = [&](int) {
        std::map<std::string, int> times;
        for (const auto& [name, step] : c.steps) {
            const bool seen = traced(trace, name, ++times[name]);
            done.push_back(seen);
            if (seen) step(s);
        }
    };
    const e2e::run_result r = s.run(o);
    EXPECT_EQ(done, std::vector<bool>(c.steps.size(), true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.errors, c.message);
}

void link_console_as(const e2e::scratch& s, const char* name) {
    fsys::create_hard_link(s.side("console"), s.dir() / name);
}

INSTANTIATE_TEST_SUITE_P(
    cases, late_link,
    ::testing::Values(
        // The input is missing at its open; then the console is linked as
        // KALVERO.MAC.
        late_link_case{
            "a_missing_input",
            "KALVERO.MAC",
            {"openat"},
            [](const e2e::scratch&) {},
            {{"KALVERO.MAC", [](const e2e::scratch& s) { link_console_as(s, "KALVERO.MAC"); }}},
            e2e::cannot_open_input,
            {}},
        // AUTOFILE.DAT is missing when it is looked up; then the console
        // takes the name, and the exclusive create meets it.
        // (Its third look-up is the open's own: the first two are standard
        // output's and error's compares at the start.)
        late_link_case{
            "an_output_that_appears_before_its_create",
            "AUTOFILE.DAT",
            {"newfstatat:when=3"},
            [](const e2e::scratch& s) { s.put("KALVERO.MAC", macro); },
            {{"AUTOFILE.DAT", [](const e2e::scratch& s) { link_console_as(s, "AUTOFILE.DAT"); }}},
            e2e::cannot_open_output,
            {}},
        // The console, made read-only, is linked as AUTOFILE.DAT after
        // standard output's compare at the start (while standard error's is
        // held); root's open of it is refused, and by then the name has
        // moved on: only the open handle tells that the console is the file.
        late_link_case{"a_read_only_output_that_was_the_console",
                       "AUTOFILE.DAT",
                       {"newfstatat:when=2", "openat"},
                       [](const e2e::scratch& s) { s.put("KALVERO.MAC", macro); },
                       {{"AUTOFILE.DAT",
                         [](const e2e::scratch& s) {
                             fsys::permissions(s.side("console"), fsys::perms::owner_read);
                             link_console_as(s, "AUTOFILE.DAT");
                         }},
                        {"openat",
                         [](const e2e::scratch& s) {
                             fsys::rename(s.dir() / "AUTOFILE.DAT", s.dir() / "AUTOFILE.OLD");
                         }}},
                       e2e::cannot_open_output,
                       {e2e::needs::superuser}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
