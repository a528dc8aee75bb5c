// Every call that the conversion makes to the file services, made to fail one
// at a time: refused, or for a write taking none or some of its bytes, or for
// the buffer, no memory. Each run is the whole program (its main, compiled in
// here as autofile_main) in a child process over the in-memory services, so
// that its exit goes through the real end-of-process passes; what the child
// left behind is sent back and checked against the rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../support/fake_services.h"
#include "../support/progress_texts.h"
#include "textio/table.h"

int autofile_main();
extern char riga[80];

namespace {

using fake::op;

const std::string in_name = "KALVERO.MAC";
const std::string out_name = "AUTOFILE.DAT";
const std::string msg_in = "Non posso aprire il file KALVERO.MAC .";
const std::string msg_out = "Non posso aprire il file AUTOFILE.DAT .";
const std::string msg_read = "Non posso leggere il file KALVERO.MAC .";
const std::string msg_write = "Non posso scrivere il file AUTOFILE.DAT .";
const std::string msg_interrupted = "Conversione interrotta.";

struct fixture {
    const char* name;
    std::string input;
    std::optional<std::string> old_output;  // AUTOFILE.DAT before the run
    bool stdout_device;
    bool output_device = false;  // AUTOFILE.DAT names a device, a printer say
    // Run on the child's file system before the program starts: a name
    // that changes under it, say.
    void (*prepare)(fake::file_system&) = nullptr;
};

struct fault {
    long at = -1;    // the call that fails; -1 for none
    long take = -1;  // a write takes this many bytes; -1 refuses
    // A second fault of its own kind: the n-th call of that kind fails (0:
    // none); and the bytes the disk has room for.
    op kind = op::read;
    int nth = 0;
    std::size_t disk_room = std::numeric_limits<std::size_t>::max();
    // A break by the user at the call with this place (-1: none), before
    // it is made or once it is done.
    long break_at = -1;
    bool break_after = false;
};

struct outcome {
    int status = -1;  // -1: the child did not exit normally
    std::string console;
    std::string errors;  // standard error's bytes
    std::optional<std::string> output;
    std::optional<std::string> input;  // KALVERO.MAC afterwards
    std::vector<fake::call> calls;
    std::size_t live_blocks = 0, open_handles = 0, busy_slots = 0;
};

// --- the child's report, sent through a pipe ---

void put_number(std::string& to, unsigned long long v) {
    to.append(reinterpret_cast<char*>(&v), sizeof v);
}
void put_text(std::string& to, const std::string& s) {
    put_number(to, s.size());
    to += s;
}

struct reader {
    const std::string& from;
    std::size_t at = 0;
    unsigned long long number() {
        unsigned long long v = 0;
        std::memcpy(&v, from.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = number();
        std::string s = from.substr(at, n);
        at += n;
        return s;
    }
};

fake::file_system* child_fs = nullptr;
int report_fd = -1;

// Runs after the end-of-process passes: it was put in place before them.
void report() {
    fake::file_system& fs = *child_fs;
    std::string r;
    put_text(r, fs.console());
    put_text(r, fs.errors());
    const bool has_output = fs.files.count(out_name) != 0;
    put_number(r, has_output);
    put_text(r, has_output ? fs.files[out_name].bytes : "");
    const bool has_input = fs.files.count(in_name) != 0;
    put_number(r, has_input);
    put_text(r, has_input ? fs.files[in_name].bytes : "");
    put_number(r, fs.calls.size());
    for (const fake::call& c : fs.calls) {
        put_number(r, static_cast<unsigned long long>(c.what));
        put_number(r, static_cast<unsigned long long>(c.handle));
        put_number(r, c.n);
        put_number(r, static_cast<unsigned long long>(c.result));
        put_text(r, c.name);
    }
    put_number(r, fs.live_blocks());
    put_number(r, fs.open_handles());
    std::size_t busy = 0;
    for (const text_stream& s : text_slots) busy += s.handle != platform::no_handle;
    put_number(r, busy);
    for (std::size_t done = 0; done < r.size();) {
        const ssize_t n = ::write(report_fd, r.data() + done, r.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void child(const fixture& f, const fault& x) {
    child_fs = new fake::file_system;  // the child's to the end
    child_fs->files[in_name].bytes = f.input;
    if (f.old_output) child_fs->files[out_name].bytes = *f.old_output;
    if (f.output_device) child_fs->files[out_name].char_device = true;
    child_fs->stdout_is_device(f.stdout_device);
    child_fs->fail_at = x.at;
    child_fs->fail_take = x.take;
    if (x.nth > 0) child_fs->fail(x.kind, x.nth);
    child_fs->disk_room = x.disk_room;
    child_fs->break_at = x.break_at;
    child_fs->break_after = x.break_after;
    // A break ends the process at once, without the passes at its end.
    child_fs->end_process = [](int status) {
        report();
        ::_exit(status);
    };
    if (f.prepare != nullptr) f.prepare(*child_fs);
    std::atexit(report);
    text_start_process();
    std::exit(autofile_main());
}

outcome run(const fixture& f, const fault& x) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        report_fd = ends[1];
        child(f, x);
    }
    ::close(ends[1]);
    std::string got;
    char block[65536];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;)
        got.append(block, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got.empty()) {
        o.status = -1;
        return o;
    }
    reader r{got};
    o.console = r.text();
    o.errors = r.text();
    const bool has_output = r.number() != 0;
    std::string output = r.text();
    if (has_output) o.output = output;
    const bool has_input = r.number() != 0;
    std::string input = r.text();
    if (has_input) o.input = input;
    o.calls.resize(r.number());
    for (fake::call& c : o.calls) {
        c.what = static_cast<op>(r.number());
        c.handle = static_cast<int>(r.number());
        c.n = r.number();
        c.result = static_cast<long>(r.number());
        c.name = r.text();
    }
    o.live_blocks = r.number();
    o.open_handles = r.number();
    o.busy_slots = r.number();
    return o;
}

// --- what the rules say a fault must lead to ---

struct expectation {
    int status;
    std::string message;  // at the end of standard output
    int shown_on = 1;     // the handle the message goes to: 2 when standard output is withheld
};

struct roles {
    int in = -2, out = -2;
};

roles roles_of(const std::vector<fake::call>& calls) {
    roles r;
    for (const fake::call& c : calls) {
        if (c.result != 1) continue;
        if (c.what == op::open_read && c.name == in_name) r.in = c.handle;
        if ((c.what == op::create_normal || c.what == op::open_write) && c.name == out_name)
            r.out = c.handle;
    }
    return r;
}

bool opens(op w) { return w == op::open_read || w == op::create_normal || w == op::open_write; }

// Which open a call belongs to: the last one before it.
op opener_before(const std::vector<fake::call>& calls, std::size_t k) {
    for (std::size_t i = k; i-- > 0;)
        if (opens(calls[i].what)) return calls[i].what;
    return op::release;  // none
}

// Whose buffer a memory request is for: it comes before the open, and
// standard output's before any other.
op owner_of_buffer(const std::vector<fake::call>& calls, std::size_t k) {
    for (std::size_t i = k + 1; i < calls.size(); ++i) {
        const op w = calls[i].what;
        if (w == op::obtain) return op::release;  // standard output's, at start
        if (opens(w) || w == op::get_attributes) return w;
    }
    return op::release;
}

expectation cannot_open(op opener, int shown_on = 1) {
    const std::string& message = opener == op::open_read ? msg_in : msg_out;
    return {1, message, shown_on};
}

expectation expected(const std::vector<fake::call>& clean, std::size_t k) {
    const fake::call& c = clean[k];
    const roles r = roles_of(clean);
    switch (c.what) {
        case op::open_read:
            return {1, msg_in};
        case op::get_attributes:
        case op::create_normal:
        case op::open_write:
        case op::hold:  // another copy holds the file
            return {1, msg_out};
        case op::same_file:
            // Cannot tell: the file is not cut, and a standard stream that
            // may write into it is withheld; the message goes to the other.
            return cannot_open(opener_before(clean, k), c.handle == 1 ? 2 : 1);
        case op::same_name:
            // The same, asked before any file is opened: the open of that
            // name fails at once.
            return cannot_open(c.name == in_name ? op::open_read : op::open_write,
                               c.handle == 1 ? 2 : 1);
        case op::obtain: {
            const op o = owner_of_buffer(clean, k);
            if (o == op::release) return {0, ""};  // standard output stays unbuffered
            return cannot_open(o);
        }
        case op::write:
            if (c.handle == r.out)
                return c.n == 0 ? expectation{1, msg_out} : expectation{2, msg_write};
            return {0, ""};  // standard output: not reported
        case op::read:
            return {2, msg_read};
        case op::close:
            return c.handle == r.out ? expectation{2, msg_write} : expectation{0, ""};
        default:
            return {0, ""};  // a refused move back leaves the text ended all the same
    }
}

// The ways call c can fail.
std::vector<fault> faults_for(const fake::call& c, long k) {
    switch (c.what) {
        case op::open_read:
        case op::get_attributes:
        case op::create_normal:
        case op::open_write:
        case op::same_file:
        case op::same_name:
        case op::hold:
        case op::read:
        case op::move_back:
        case op::close:
        case op::obtain:
            return {{k, -1}};
        case op::write: {
            std::vector<fault> ways{{k, -1}};
            if (c.n > 0) ways.push_back({k, 0});
            if (c.n > 1) ways.push_back({k, static_cast<long>(c.n / 2)});
            return ways;
        }
        default:
            return {};  // a device query or a release cannot fail
    }
}

// Bytes the file system took for the output, the cut not counted.
std::size_t taken(const outcome& o, int out_handle) {
    std::size_t n = 0;
    for (const fake::call& c : o.calls)
        if (c.what == op::write && c.handle == out_handle && c.result > 0)
            n += static_cast<std::size_t>(c.result);
    return n;
}

// How many bytes the clean run wrote to standard output after the flush
// (or, unbuffered, the text) that call k belongs to. A buffered flush is
// the writes that make up 512 bytes, the last one at the end of the process
// what is left.
std::size_t texts_after(const outcome& clean, long k, bool buffered) {
    std::size_t after = 0, in_flush = 0;
    bool past = false;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        const fake::call& c = clean.calls[i];
        if (c.what != op::write || c.handle != 1) continue;
        if (past) after += c.n;
        in_flush += c.n;
        if (!buffered || in_flush == 512) {
            in_flush = 0;
            past = past || i >= static_cast<std::size_t>(k);
        }
    }
    return after;
}

// After a write to the output that failed, the file is left alone: only
// closes, releases, the message streams compared with the names once more,
// and standard output's texts follow.
bool quiet_after(const outcome& o, std::size_t k) {
    for (std::size_t i = k + 1; i < o.calls.size(); ++i) {
        const fake::call& c = o.calls[i];
        const bool allowed = c.what == op::close || c.what == op::release ||
                             c.what == op::same_name || (c.what == op::write && c.handle == 1);
        if (!allowed) return false;
    }
    return true;
}

// Checks one faulty run; gives what is wrong with it, or nothing.
std::string deviation(const fixture& f, const outcome& clean, const fault& x, const outcome& o) {
    const fake::call& c = clean.calls[static_cast<std::size_t>(x.at)];
    const expectation e = expected(clean.calls, static_cast<std::size_t>(x.at));
    const roles r = roles_of(clean.calls);
    if (o.status < 0) return "crashed";
    if (o.status != e.status)
        return "status " + std::to_string(o.status) + ", expected " + std::to_string(e.status);
    if (o.live_blocks || o.open_handles || o.busy_slots)
        return "left behind " + std::to_string(o.live_blocks) + " buffers, " +
               std::to_string(o.open_handles) + " handles, " + std::to_string(o.busy_slots) +
               " slots";
    const bool console_hit = c.what == op::write && c.handle == 1;
    if (e.shown_on == 2) {
        if (!o.console.empty()) return "standard output written though withheld";
        if (o.errors != e.message) return "standard error does not hold \"" + e.message + "\"";
    } else if (!o.errors.empty()) {
        return "standard error written";
    }
    if (console_hit) {
        // The texts after the failed write still reach standard output (a
        // disk file that took only part of one is full, and takes no more).
        // Of the text whose put called for the failed flush, the rest is
        // not put.
        const std::size_t after =
            x.take < 0 || f.stdout_device ? texts_after(clean, x.at, !f.stdout_device) : 0;
        const std::size_t sure = after > sizeof riga ? after - sizeof riga : 0;
        const std::string later = clean.console.substr(clean.console.size() - sure);
        if (o.console.size() < later.size() ||
            o.console.compare(o.console.size() - later.size(), std::string::npos, later) != 0)
            return "standard output took no more texts after a failed write";
    } else if (e.shown_on == 1) {
        if (o.console.size() < e.message.size() ||
            o.console.compare(o.console.size() - e.message.size(), std::string::npos, e.message) !=
                0)
            return "console does not end with \"" + e.message + "\"";
        const std::string texts = o.console.substr(0, o.console.size() - e.message.size());
        const long shown = static_cast<long>(std::count(texts.begin(), texts.end(), '\r'));
        if (texts != progress_texts(1, shown)) return "console texts garbled";
        if (e.status == 0 && o.console != clean.console)
            return "console differs from the clean run";
        if (e.status == 1 && shown != 0) return "progress shown before a failed open";
    }
    if (e.status == 1) {
        // Untouched before the file was created or cut; empty after.
        std::size_t made = clean.calls.size();
        for (std::size_t i = 0; i < clean.calls.size(); ++i) {
            const fake::call& m = clean.calls[i];
            if ((m.what == op::create_normal && m.result == 1) ||
                (m.what == op::write && m.handle == r.out && m.n == 0)) {
                made = i;
                break;
            }
        }
        const std::optional<std::string> want =
            static_cast<std::size_t>(x.at) > made ? std::optional<std::string>("") : f.old_output;
        if (o.output != want) return "output file changed by a failed open";
        return "";
    }
    if (!o.output) return "no output file";
    const std::size_t n = taken(o, roles_of(o.calls).out);
    if (e.status == 0) return o.output == clean.output ? "" : "output short without a report";
    if (*o.output != clean.output->substr(0, n)) return "output is not a prefix of the full output";
    if (c.what == op::write && c.handle == r.out && !quiet_after(o, static_cast<std::size_t>(x.at)))
        return "the run went on after the output refused a write";
    return "";
}

std::string lines(int n, std::size_t width) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(width, static_cast<char>('a' + i % 26)) + "\r\n";
    return s;
}

std::vector<fixture> fixtures() {
    const std::string marker = "20  AFCBNPF";
    std::vector<fixture> base = {
        {"empty", "", std::nullopt, false},
        {"short_lines_and_marker", "uno\r\ndue\r\n" + marker + " fine\r\ndopo\r\n",
         std::string(700, 'o'), false},
        {"long_lines_no_marker", lines(12, 150) + lines(20, 30), std::nullopt, false},
        {"ctrl_z", lines(10, 60) + "ultima\x1a" + marker + "\r\n" + lines(10, 60),
         std::string("vecchio"), false},
        {"output_is_a_device", lines(6, 100) + "fine\r\n", std::string(), false, true},
    };
    std::vector<fixture> all;
    for (bool device : {false, true})
        for (fixture f : base) {
            f.stdout_device = device;
            all.push_back(f);
        }
    return all;
}

TEST(fault_sweep, every_fault_point_keeps_the_rules) {
    const auto start = std::chrono::steady_clock::now();
    long points = 0, runs = 0, deviations = 0;
    const auto all = fixtures();
    for (const fixture& f : all) {
        const outcome clean = run(f, {});
        ASSERT_EQ(clean.status, 0) << f.name;
        ASSERT_TRUE(clean.output.has_value()) << f.name;
        ASSERT_EQ(clean.live_blocks + clean.open_handles + clean.busy_slots, 0u) << f.name;
        for (std::size_t k = 0; k < clean.calls.size(); ++k) {
            const auto ways = faults_for(clean.calls[k], static_cast<long>(k));
            points += !ways.empty();
            for (const fault& x : ways) {
                ++runs;
                const std::string wrong = deviation(f, clean, x, run(f, x));
                if (!wrong.empty()) {
                    ++deviations;
                    ADD_FAILURE() << f.name << (f.stdout_device ? " (console)" : " (redirected)")
                                  << ": call " << k << " (op "
                                  << static_cast<int>(clean.calls[k].what) << ", handle "
                                  << clean.calls[k].handle << ", " << clean.calls[k].n
                                  << " bytes), take " << x.take << ": " << wrong;
                }
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "fault sweep: " << all.size() << " fixtures, " << points
              << " fault points, 4 fault kinds, " << runs << " runs, " << deviations
              << " deviations, " << seconds << " s\n";
    EXPECT_GT(runs, 100);
}

// Two faults in one run: the message names the first thing that went
// wrong, the read that ended the copy before the write that then failed.
struct two_faults_case {
    const char* name;
    fault faults;
    int status;
    std::string message;
    friend void PrintTo(const two_faults_case& c, std::ostream* os) { *os << c.name; }
};

class two_faults : public ::testing::TestWithParam<two_faults_case> {};

TEST_P(two_faults, the_message_names_the_first) {
    const two_faults_case& c = GetParam();
    // Its first block goes into the output's buffer whole; the second read
    // fails, and the close's flush then meets a disk that is full, or that
    // takes only part of the first write.
    const fixture f{"two_blocks", lines(12, 60), std::nullopt, true};
    const outcome o = run(f, c.faults);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.console.ends_with(c.message)) << o.console;
    EXPECT_EQ(o.live_blocks + o.open_handles + o.busy_slots, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, two_faults,
    ::testing::Values(
        two_faults_case{"a_failed_read_then_a_full_disk", {-1, -1, op::read, 2, 0}, 2, msg_read},
        two_faults_case{
            "a_failed_read_then_a_short_write", {-1, -1, op::read, 2, 100}, 2, msg_read}),
    [](const auto& info) { return std::string(info.param.name); });

// A break by the user is armed before the first open, to end the run as a
// failed open does (status 1, the interrupted message) until the output is
// created or cut and as a failed write does from then on, with the message
// on standard output; once the copy is whole (the output closed) it is
// given back. After a failed write it is not: the run ends with status 2.
TEST(breaks, are_armed_before_the_opens_and_given_back_once_the_copy_is_whole) {
    const fixture f{"lines", lines(12, 60), std::string("vecchio"), true};
    for (const bool write_fails : {false, true}) {
        fault x;
        if (write_fails) x.disk_room = 100;  // the first load of the output fails
        const outcome o = run(f, x);
        ASSERT_EQ(o.status, write_fails ? 2 : 0);
        std::vector<std::size_t> at;
        std::size_t first_open = o.calls.size(), closed = o.calls.size();
        const roles r = roles_of(o.calls);
        for (std::size_t i = 0; i < o.calls.size(); ++i) {
            const fake::call& c = o.calls[i];
            if (c.what == op::end_on_break) at.push_back(i);
            if (opens(c.what) && first_open == o.calls.size()) first_open = i;
            if (c.what == op::close && c.handle == r.out) closed = i;
        }
        ASSERT_LT(first_open, o.calls.size());
        ASSERT_LT(closed, o.calls.size());
        ASSERT_EQ(at.size(), write_fails ? 1u : 2u) << write_fails;
        const fake::call& armed = o.calls[at[0]];
        EXPECT_LT(at[0], first_open);
        EXPECT_EQ(armed.handle, 1);
        EXPECT_EQ(armed.result, 1);
        EXPECT_EQ(armed.n, msg_interrupted.size());
        if (!write_fails) {
            EXPECT_GT(at[1], closed);
            EXPECT_LT(o.calls[at[1]].result, 0);
        }
    }
}

// What a break at moment (k, after) of the clean run may end with: 1
// before the output was created or cut, 2 from then on, 0 (the system's own
// end) once the break was given back. A device as the output is written as
// it stands: 1 until its first byte was written, 2 from then on, either in
// between (from its open on, nothing has reached it yet).
std::pair<int, int> status_of_break(const std::vector<fake::call>& calls, const roles& r, long k,
                                    bool after) {
    bool changed = false, device = false, given_back = false;
    for (long i = 0; i < k + (after ? 1 : 0); ++i) {
        const fake::call& c = calls[static_cast<std::size_t>(i)];
        if (c.what == op::end_on_break) given_back = c.result < 0;
        if (c.what == op::is_char_device && c.handle == r.out && c.result == 1) device = true;
        if ((c.what == op::create_normal && c.result == 1) ||
            (c.what == op::write && c.handle == r.out && (c.n == 0 || device)))
            changed = true;
    }
    if (given_back) return {0, 0};
    if (changed) return {2, 2};
    return {1, device ? 2 : 1};
}

// A break at every call of a clean run, before the call is made and once
// it is done: the run ends with the status of its side of the cut, and
// AUTOFILE.DAT is as it was (1), a clean beginning of the output (2), or,
// once the copy is whole, the whole output (0).
TEST(breaks, at_every_call_end_by_their_side_of_the_cut) {
    long runs = 0;
    for (const fixture& f : fixtures()) {
        const outcome clean = run(f, {});
        ASSERT_EQ(clean.status, 0) << f.name;
        const roles r = roles_of(clean.calls);
        for (long k = 0; k < static_cast<long>(clean.calls.size()); ++k) {
            for (const bool after : {false, true}) {
                fault x;
                x.break_at = k;
                x.break_after = after;
                const outcome o = run(f, x);
                ++runs;
                const auto [least, most] = status_of_break(clean.calls, r, k, after);
                const std::string where = std::string(f.name) +
                                          (f.stdout_device ? " (console)" : " (redirected)") +
                                          ": a break at call " + std::to_string(k) +
                                          (after ? ", after it" : ", before it");
                ASSERT_TRUE(o.status == least || o.status == most)
                    << where << ": status " << o.status;
                const int want = o.status;
                if (want == 1) {
                    EXPECT_EQ(o.console, msg_interrupted) << where;
                    EXPECT_EQ(o.output, f.old_output) << where;
                } else if (want == 2) {
                    EXPECT_TRUE(o.console.ends_with(msg_write)) << where << ": " << o.console;
                    ASSERT_TRUE(o.output.has_value()) << where;
                    EXPECT_EQ(*o.output, clean.output->substr(0, o.output->size())) << where;
                } else {
                    EXPECT_EQ(o.output, clean.output) << where;
                }
                EXPECT_TRUE(o.errors.empty()) << where;
                EXPECT_EQ(o.input, f.input) << where;
            }
        }
    }
    EXPECT_GT(runs, 100);
}

// Standard output comes to write into AUTOFILE.DAT as it is opened (a
// redirection made meanwhile): once the open has found it so, a break's
// message goes to standard error, never into the file, which keeps its
// content.
TEST(breaks, put_no_message_into_a_file_that_standard_output_came_to_write) {
    fixture f{"late_redirection", lines(5, 40), std::string("vecchio"), false};
    f.prepare = [](fake::file_system& fs) {
        fs.before_call = [&fs](const fake::call& c) {
            if (c.what == op::open_write) fs.redirect(1, out_name);
        };
    };
    const outcome clean = run(f, {});
    ASSERT_EQ(clean.status, 1);
    ASSERT_EQ(clean.errors, msg_out);
    long found = -1;  // the comparison that finds standard output writing into the file
    for (std::size_t i = 0; i < clean.calls.size() && found < 0; ++i)
        if (clean.calls[i].what == op::same_file && clean.calls[i].handle == 1 &&
            clean.calls[i].result == 1)
            found = static_cast<long>(i);
    ASSERT_GE(found, 0);
    // Standard output is then withheld, and the break handed standard
    // error.
    long moved = found + 1;
    while (moved < static_cast<long>(clean.calls.size()) &&
           clean.calls[static_cast<std::size_t>(moved)].what != op::end_on_break)
        ++moved;
    ASSERT_LT(moved, static_cast<long>(clean.calls.size())) << "the break stays on standard output";
    EXPECT_EQ(clean.calls[static_cast<std::size_t>(moved)].handle, 2);
    // Up to the end of the process, which closes standard error.
    for (long k = moved; k < static_cast<long>(clean.calls.size()); ++k) {
        const fake::call& c = clean.calls[static_cast<std::size_t>(k)];
        if (c.what == op::close && c.handle == 2) break;
        fault x;
        x.break_at = k;
        x.break_after = k == moved;
        const outcome o = run(f, x);
        EXPECT_EQ(o.status, 1) << "a break at call " << k;
        EXPECT_EQ(o.output, f.old_output) << "a break at call " << k;
        EXPECT_TRUE(o.errors.ends_with(msg_interrupted)) << "a break at call " << k;
    }
}

// A name that comes to lead to standard output's file after the start and
// before a message (a link made meanwhile by another process): the message
// goes to standard error, never into the file, and neither file changes.
// Each fixture makes the change at the one moment that matters: the name is
// compared again before the message, and a read-only output's handle before
// it is refused (even when the name has moved on again by the message).
struct late_link_case {
    const char* name;
    void (*prepare)(fake::file_system&);
    std::string input;  // KALVERO.MAC, or none when empty
    std::optional<std::string> old_output;
    std::string message;
    // Both files afterwards: unchanged by the message.
    std::optional<std::string> input_after;
    std::optional<std::string> output_after;
    friend void PrintTo(const late_link_case& c, std::ostream* os) { *os << c.name; }
};

class late_link : public ::testing::TestWithParam<late_link_case> {};

TEST_P(late_link, puts_no_message_into_either_file) {
    const late_link_case& c = GetParam();
    fixture f{c.name, c.input, c.old_output, false};
    f.prepare = c.prepare;
    const outcome o = run(f, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.console, "");
    EXPECT_EQ(o.errors, c.message);
    EXPECT_EQ(o.input, c.input_after);
    EXPECT_EQ(o.output, c.output_after);
    EXPECT_EQ(o.live_blocks + o.open_handles + o.busy_slots, 0u);
}

// After the call of kind `when` (its first), standard output writes into
// `file`, which holds `holds`.
template <op when>
void link_stdout_after(fake::file_system& fs, const char* file) {
    fs.before_call = [&fs, file, seen = false](const fake::call&) mutable {
        if (seen || fs.calls.size() < 2 || fs.calls[fs.calls.size() - 2].what != when) return;
        seen = true;
        fs.files[file];
        fs.redirect(1, file);
    };
}

INSTANTIATE_TEST_SUITE_P(
    cases, late_link,
    ::testing::Values(
        // The input is missing at its open; then standard output's file is
        // linked as KALVERO.MAC.
        late_link_case{"a_missing_input",
                       [](fake::file_system& fs) {
                           fs.files.erase(in_name);
                           link_stdout_after<op::open_read>(fs, "KALVERO.MAC");
                       },
                       "", std::nullopt, msg_in, std::string(), std::nullopt},
        // AUTOFILE.DAT is missing when its attributes are asked; then
        // standard output's file takes the name, and the exclusive create
        // meets it.
        late_link_case{"an_output_that_appears_before_its_create",
                       [](fake::file_system& fs) {
                           link_stdout_after<op::get_attributes>(fs, "AUTOFILE.DAT");
                       },
                       "uno\r\n", std::nullopt, msg_out, std::string("uno\r\n"), std::string()},
        // A read-only AUTOFILE.DAT that standard output writes into from its
        // open on; by the message the name leads elsewhere again.
        late_link_case{"a_read_only_output_written_by_standard_output",
                       [](fake::file_system& fs) {
                           fs.files[out_name].read_only = true;
                           fs.before_call = [&fs, opened = false](const fake::call& c) mutable {
                               if (c.what == op::open_write) {
                                   fs.redirect(1, out_name);
                                   opened = true;
                               }
                               if (c.what == op::close && opened) fs.links[out_name] = "ALTROVE";
                           };
                           fs.files["ALTROVE"];
                       },
                       "uno\r\n", std::string("vecchio"), msg_out, std::string("uno\r\n"),
                       std::string("vecchio")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
