#include "harness.h"

#include "../support/progress_texts.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

namespace fsys = std::filesystem;

std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string program() {
    const char* chosen = std::getenv("AUTOFILE_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? chosen : AUTOFILE_DEFAULT_PROGRAM;
}

std::string slurp(const fsys::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Decodes the first string argument of a line that strace wrote with -xx.
std::string first_string(const std::string& line) {
    std::string out;
    std::size_t i = line.find('"');
    if (i == std::string::npos) return out;
    for (++i; i + 3 < line.size() && line[i] == '\\' && line[i + 1] == 'x'; i += 4)
        out.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
    return out;
}

std::vector<syscall_line> parse_trace(const std::string& text) {
    std::vector<syscall_line> calls;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t open = line.find('(');
        const std::size_t eq = line.rfind(" = ");  // strings are all hex
        if (open == std::string::npos || eq == std::string::npos) continue;
        syscall_line c;
        c.name = line.substr(0, open);
        c.fd = std::atoi(line.c_str() + open + 1);
        if (c.name == "openat") c.fd = -1;
        c.result = std::atol(line.c_str() + eq + 3);
        c.data = first_string(line);
        calls.push_back(c);
    }
    return calls;
}

// Wine's console shows a program's text on a Unix terminal between its own
// cursor hide and show sequences; they are not the program's bytes.
void drop_emulator_cursor(std::string& text) {
    for (const char* seq : {"\x1b[?25l", "\x1b[?25h"})
        for (std::size_t at; (at = text.find(seq)) != std::string::npos;)
            text.erase(at, std::strlen(seq));
}

// Reads what is there within `ms` milliseconds; false once the writers are
// gone.
bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char block[4096];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) into.append(block, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

// Opens the FIFO for writing once the program has opened it for reading.
int open_feed(const fsys::path& fifo, int console_fd, std::string& console) {
    for (int tries = 0; tries < 3000; ++tries) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        read_some(console_fd, console, 10);
    }
    return -1;
}

// Writes the steps of a fed run: each once its awaited text has been shown,
// or not at all when it does not come within 30 seconds.
int feed(const run_options& o, const fsys::path& fifo, int console_fd, std::string& console) {
    const int fd = open_feed(fifo, console_fd, console);
    int seen = 0;
    for (const feed_step& step : o.feed) {
        bool shown = false;
        for (int waited = 0; waited < 30000 && !shown; waited += 10) {
            if (!read_some(console_fd, console, 10)) break;
            std::string clean = console;
            if (emulated()) drop_emulator_cursor(clean);
            shown = clean.find(step.await) != std::string::npos;
        }
        if (!shown) break;
        ++seen;
        if (step.meanwhile) step.meanwhile();
        if (fd >= 0 && ::write(fd, step.then.data(), step.then.size()) < 0) break;
    }
    if (fd >= 0) ::close(fd);
    return seen;
}

// Reads what the child writes until every writer is gone.
std::string drain(int fd) {
    std::string got;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0) {
            got.append(block, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // a pseudo-terminal says EIO once its last writer is gone
        }
    }
    return got;
}

// A /dev of the process's own, empty: a mount namespace whose mounts reach
// no other process, with a fresh tmpfs over /dev.
bool empty_dev() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
}

// The uid and gid that an ordinary user's run takes when the harness is root.
constexpr uid_t ordinary_id = 65534;

// Makes the refusals a seccomp filter of the process, which the program it
// starts inherits.
bool install_refusals(const std::vector<refusal>& refusals) {
    std::vector<sock_filter> f;
    const auto load = [&](std::uint32_t at) {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
    };
    load(offsetof(seccomp_data, arch));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const refusal& r : refusals) {
        const bool checked = r.arg >= 0;
        load(offsetof(seccomp_data, nr));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.call), 0,
                             static_cast<std::uint8_t>(checked ? 3 : 1)));
        if (checked) {
            load(static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * r.arg));
            f.push_back(BPF_JUMP(BPF_JMP | (r.bits ? BPF_JSET : BPF_JEQ) | BPF_K, r.value, 0, 1));
        }
        f.push_back(BPF_STMT(BPF_RET | BPF_K,
                             SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(r.error) & 0xFFFF)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool become_ordinary_user() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(ordinary_id) == 0 && ::setuid(ordinary_id) == 0;
}

[[noreturn]] void child(const fsys::path& dir, const run_options& o, int out_fd, int errors_fd,
                        const fsys::path& trace_file) {
    std::signal(SIGPIPE, SIG_DFL);
    if (o.out != console::terminal) ::setpgid(0, 0);
    if (o.ordinary_user && !become_ordinary_user()) ::_exit(126);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    int out = out_fd;
    if (o.out == console::null_device) out = ::open("/dev/null", O_WRONLY);
    if (o.out == console::terminal) {
        ::setsid();
        ::ioctl(out, TIOCSCTTY, 0);
        termios raw{};
        ::tcgetattr(out, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(out, TCSANOW, &raw);
    }
    ::dup2(out, 1);
    ::dup2(errors_fd, 2);
    ::closefrom(3);
    for (const redirection& r : o.redirect) {
        const int fd = ::open(r.name, r.flags, 0644);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, r.fd);
        ::close(fd);
    }
    for (const int fd : o.closed) ::close(fd);
    if (o.no_dev && !empty_dev()) ::_exit(126);
    // A program under an emulator cannot ignore a Unix signal itself: a
    // Windows build sees an exceeded file-size limit as the short write of a
    // full disk only when the signal does not kill the emulator first.
    if (emulated()) std::signal(SIGXFSZ, SIG_IGN);
    if (o.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{o.file_size_limit, o.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // LeakSanitizer stops the world with ptrace, which a traced process
    // cannot: a sanitized build checks its leaks in the untraced runs.
    if (o.trace) ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<std::string> argv;
    if (o.time_limit > 0) argv = {"timeout", "--signal=KILL", std::to_string(o.time_limit)};
    argv.insert(argv.end(), o.wrapper.begin(), o.wrapper.end());
    if (o.trace)
        for (std::string& w : words("strace -qq -xx -s 65536 -e signal=none "
                                    "-e trace=openat,read,write,close,lseek,ftruncate -o"))
            argv.push_back(w);
    if (o.trace) argv.push_back(trace_file.string());
    for (const std::string& w : words(std::getenv("AUTOFILE_EMULATOR"))) argv.push_back(w);
    argv.push_back(program());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (!o.refuse.empty() && !install_refusals(o.refuse)) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

}  // namespace

std::vector<long> run_result::writes_to(int fd) const {
    std::vector<long> sizes;
    for (const syscall_line& c : calls)
        if (c.name == "write" && c.fd == fd) sizes.push_back(static_cast<long>(c.data.size()));
    return sizes;
}

scratch::scratch() {
    char pattern[] = "/tmp/autofile-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    dir_ = root_ / "work";
    fsys::create_directory(dir_);
}

scratch::~scratch() {
    std::error_code ec;
    for (const auto& e : fsys::recursive_directory_iterator(root_, ec))
        fsys::permissions(e.path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    fsys::remove_all(root_, ec);
}

void scratch::put(const char* name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
}

std::string scratch::get(const char* name) const { return slurp(dir_ / name); }

bool scratch::has(const char* name) const { return fsys::exists(dir_ / name); }

run_result scratch::run(const run_options& o) const {
    // A program that ends while the harness still writes to its FIFO must
    // not take the tests with it.
    std::signal(SIGPIPE, SIG_IGN);
    const fsys::path console_file = side("console");
    const fsys::path errors_file = root_ / "errors";
    const int errors_fd =
        ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors_fd < 0) throw std::runtime_error("errors file");
    const fsys::path trace_file = root_ / "trace";
    int out_fd = -1;
    int read_fd = -1;
    if (o.out == console::file)
        out_fd = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o.out == console::pipe || o.out == console::closed_pipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_fd = ends[0];
        out_fd = ends[1];
        if (o.out == console::closed_pipe) {
            ::close(read_fd);
            read_fd = -1;
        }
    }
    if (o.out == console::terminal) {
        read_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (read_fd < 0 || ::grantpt(read_fd) != 0 || ::unlockpt(read_fd) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // The terminal side is opened here, before the fork: it is then open
        // from the child's first moment, and the master's end of file (EIO)
        // can only mean that the program and everything it started are gone.
        out_fd = ::open(::ptsname(read_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out_fd < 0) throw std::runtime_error("no pseudo-terminal");
    }
    const fsys::path fifo = dir_ / "KALVERO.MAC";
    if (!o.feed.empty() && ::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
    // An ordinary user's run gets the folder, and what it holds, as its own.
    if (o.ordinary_user && ::geteuid() == 0) {
        for (const auto& e : fsys::recursive_directory_iterator(root_))
            if (::lchown(e.path().c_str(), ordinary_id, ordinary_id) != 0)
                throw std::runtime_error("lchown");
        if (::chown(root_.c_str(), ordinary_id, ordinary_id) != 0)
            throw std::runtime_error("chown");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) child(dir_, o, out_fd, errors_fd, trace_file);
    if (out_fd >= 0) ::close(out_fd);
    ::close(errors_fd);

    run_result r;
    if (o.meanwhile) o.meanwhile(pid);
    if (!o.feed.empty()) r.steps_seen = feed(o, fifo, read_fd, r.console);
    if (read_fd >= 0) r.console += drain(read_fd);
    if (o.out == console::terminal && emulated()) drop_emulator_cursor(r.console);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only now: closing a terminal's master hangs up a program that has
    // closed its standard output but not yet ended.
    if (read_fd >= 0) ::close(read_fd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // timeout says 137 for the program it killed.
    if (o.time_limit > 0 && r.status == 128 + SIGKILL) r.status = -1;
    if (o.out == console::file) r.console = slurp(console_file);
    r.errors = slurp(errors_file);
    if (o.trace) r.calls = parse_trace(slurp(trace_file));
    return r;
}

bool emulated() { return !words(std::getenv("AUTOFILE_EMULATOR")).empty(); }

namespace {

// The systems a program can run on here, as bits: a limit names all the
// systems it holds for.
// qemu_user: a Linux build for another processor, run by qemu-user.
enum target : unsigned {
    linux = 1,
    windows = 2,
    dosbox = 4,
    freedos = 8,
    dos = dosbox | freedos,
    qemu_user = 16
};

target program_target() {
    for (const std::string& w : words(std::getenv("AUTOFILE_EMULATOR"))) {
        if (w.find("dosbox") != std::string::npos) return dosbox;
        if (w.find("freedos") != std::string::npos) return freedos;
        if (fsys::path(w).filename().string().rfind("qemu-", 0) == 0) return qemu_user;
    }
    return emulated() ? windows : linux;
}

struct limit {
    unsigned where;
    needs need;
    const char* why;
};

// What cannot be run truthfully, and why. The full disk and the read-only
// attribute are real on DOS on a FAT disk image: tests/dos/image.sh; on
// FreeDOS the read-only attribute is set on its hard disk too.
constexpr limit limits[] = {
    {windows, needs::native_calls, "traces native system calls"},
    {windows, needs::proc, "needs Linux's /proc"},
    {windows, needs::fifo_output, "a FIFO is no Windows object"},
    {windows, needs::closed_descriptors, "Windows has standard handles of its own"},
    {windows, needs::full_device, "Wine takes /dev/full for a disk file"},
    {windows, needs::no_dev, "Wine needs a /dev of its own"},
    {windows, needs::stop_signals,
     "a Unix stop and continue reach Wine, not a Windows program's write"},
    {windows, needs::refused_calls,
     "refused Linux calls reach Wine itself, not the Windows program's own calls"},
    {windows, needs::ordinary_user, "Wine's prefix belongs to the user who made it"},
    {dos, needs::native_calls, "traces native system calls"},
    {dos, needs::proc, "needs Linux's /proc"},
    {dos, needs::file_size_limit,
     "a file-size limit never reaches a DOS program as a short write; the full disk is a real "
     "one on a FAT image in tests/dos/image.sh"},
    {dosbox, needs::unix_permissions,
     "host permissions never show as DOS's read-only attribute under DOSBox; the attribute is "
     "set on a FAT image in tests/dos/image.sh"},
    {dosbox, needs::readable_terminal, "DOSBox's screen cannot be read back"},
    {freedos, needs::readable_terminal, "QEMU's screen cannot be read back"},
    {dos, needs::fifo_input, "DOS reads files, not pipes"},
    {dos, needs::fifo_output, "DOS has no pipes"},
    {dos, needs::closed_descriptors, "DOS has standard handles of its own"},
    {dos, needs::links, "DOS has no links"},
    {dos, needs::full_device, "DOS has devices of its own"},
    {dosbox, needs::compared_handles,
     "DOS has no call that compares two handles, and DOSBox sends handle 2 to its screen"},
    {freedos, needs::compared_handles,
     "DOS has no call that compares two handles, and handle 2 is FreeDOS's screen"},
    {dos, needs::no_dev, "DOS has devices of its own"},
    {dos, needs::stop_signals, "DOS has no signals"},
    {dosbox, needs::refused_calls, "refused Linux calls reach DOSBox, not DOS calls"},
    {freedos, needs::refused_calls, "refused Linux calls reach QEMU, not DOS calls"},
    {qemu_user, needs::native_calls,
     "strace sees qemu-user's calls, which carry the program's but add their own (its -L "
     "folder looked at first)"},
    {qemu_user, needs::refused_calls,
     "qemu-user makes the program's calls itself and takes no seccomp filter for them"},
    {dos, needs::interrupt,
     "DOS has no signals; tests/dos/breaks.sh raises a break at every DOS call of a run"},
    {dos, needs::large_files,
     "a DOS file ends before 4 GiB, and the runners copy the folder onto a small FAT disk"},
    {dos, needs::ordinary_user, "DOS has no users"},
    {dos, needs::superuser, "DOS has no users"},
    {dosbox, needs::locks,
     "DOSBox runs one program at a time, and its host folders keep no DOS sharing modes"},
    {freedos, needs::locks,
     "FreeDOS runs one program at a time, and without SHARE (not on the boot floppy) keeps no "
     "sharing modes"},
};

}  // namespace

// Whether this machine lets a test process make a mount namespace (root,
// and a kernel and sandbox that allow it): asked once, of a child.
bool private_mounts() {
    static const bool can = [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(empty_dev() ? 0 : 1);
        int status = 1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

// Whether an ordinary user can run the program: as root, whether uid 65534
// reaches it; asked once, of a child.
bool ordinary_user_runs_it() {
    static const bool can = [] {
        if (::geteuid() != 0) return true;
        const std::string path = program();
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(become_ordinary_user() && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
        int status = 1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

const char* cannot(needs need) {
    const target here = program_target();
    for (const limit& l : limits)
        if ((l.where & here) != 0 && l.need == need) return l.why;
    if (need == needs::no_dev && !private_mounts())
        return "this machine makes no mount namespace for a test (root is needed)";
    if (need == needs::ordinary_user && !ordinary_user_runs_it())
        return "uid 65534 cannot reach the program here (a folder on its path is closed to others)";
    if (need == needs::superuser && ::geteuid() != 0)
        return "only root opens a read-only file for appending, as the case needs";
    return nullptr;
}

bool ctrl_c_ends_with_a_status() { return program_target() == windows; }

std::string progress(long first, long last) { return progress_texts(first, last); }

}  // namespace e2e
