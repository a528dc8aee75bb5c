// Runs the program under test in a scratch directory and collects what it
// did: its exit status, what it wrote to standard output and, on request,
// the system calls it made.
//
// The program is $AUTOFILE_PROGRAM (else the one built beside these tests);
// $AUTOFILE_EMULATOR, when set, is a command put in front of it (the words
// split on blanks), for a build that runs under an emulator.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// closed_pipe: a pipe whose reading end is gone before the program starts.
enum class console { file, pipe, closed_pipe, null_device, terminal };

// One step of a fed run: wait until standard output has shown `await`,
// then hand `then` to the program's input.
struct feed_step {
    std::string await;
    std::string then;
    // When given, runs once `await` has been shown and before `then` is
    // handed over: a second copy of the program started meanwhile, say.
    std::function<void()> meanwhile = nullptr;
};

// A standard descriptor of the program opened on a file of its folder, as
// a shell's `>`, `>>` or `1<>` opens it.
struct redirection {
    int fd;
    const char* name;
    int flags;  // open(2)'s
};

// A system call that the program is refused, as a sandbox or a file system
// may refuse it (a seccomp filter): calls `call`, or only those whose
// argument `arg` equals `value` (or, with `bits`, has all its bits set),
// fail with `error`.
struct refusal {
    long call;  // SYS_...
    int error;
    int arg = -1;  // -1: every call
    unsigned value = 0;
    bool bits = false;
};

struct run_options {
    console out = console::file;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool trace = false;  // record the system calls (native builds only)
    // When given, the input is a FIFO that the harness writes in these
    // steps, then closes; standard output must be a pipe or a terminal.
    std::vector<feed_step> feed;
    // Standard descriptors the program is started without, as some
    // supervisors start jobs (0 and 1, say); nothing of what it writes to
    // a closed one is then seen.
    std::vector<int> closed;
    // Seconds after which a program that has not ended is killed (it then
    // shows as killed by a signal); 0 for no limit.
    int time_limit = 0;
    // Applied last, over the console and standard error.
    std::vector<redirection> redirect;
    // Run with an empty /dev (a private mount of its own), as in a bare
    // chroot or container: there is no null device to open.
    bool no_dev = false;
    // When given, runs while the program runs, with the id of its process
    // group; the console is read only after it returns.
    std::function<void(int group)> meanwhile;
    // Put in front of the program (and its emulator), as a job wrapper such
    // as `flock -n AUTOFILE.DAT` is.
    std::vector<std::string> wrapper;
    // Refused to the program (Linux system calls; needs::refused_calls).
    std::vector<refusal> refuse;
    // Run as an ordinary user (needs::ordinary_user): as root, the scratch
    // folder is given to uid 65534 and the program runs as that user.
    bool ordinary_user = false;
};

struct syscall_line {
    std::string name;  // "read", "write", ...
    int fd;            // first argument
    long result;
    std::string data;  // the bytes of a write, decoded
};

struct run_result {
    int status = -1;                  // exit status, or -1 when killed by a signal
    std::string console;              // standard output's bytes
    std::string errors;               // standard error's bytes
    std::vector<syscall_line> calls;  // with trace: what the program did
    int steps_seen = 0;               // with feed: the awaited texts that came

    std::vector<long> writes_to(int fd) const;
};

// A fresh directory, removed with everything in it at the end.
class scratch {
public:
    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // A file beside the folder, not in it: "console" is where standard
    // output goes in a run with console::file.
    std::filesystem::path side(const char* name) const { return root_ / name; }
    void put(const char* name, const std::string& bytes) const;
    std::string get(const char* name) const;
    bool has(const char* name) const;
    run_result run(const run_options& options = {}) const;

private:
    std::filesystem::path root_;  // dir_ and the side files of a run
    std::filesystem::path dir_;
};

// True when the program runs under an emulator (Wine, DOSBox, QEMU).
bool emulated();

// What a case needs of the system that runs the program, where not every
// system (Linux, Windows under Wine, DOS under DOSBox or FreeDOS) can give it
// truthfully.
enum class needs {
    native_calls,        // strace of Linux system calls
    proc,                // Linux's /proc
    file_size_limit,     // RLIMIT_FSIZE seen by the program as a short write
    unix_permissions,    // a mode without write permission as read-only
    readable_terminal,   // a terminal whose screen the harness reads
    fifo_input,          // KALVERO.MAC a FIFO the harness feeds
    fifo_output,         // AUTOFILE.DAT a FIFO with a reader
    closed_descriptors,  // the program started with descriptors closed
    compared_handles,    // standard handles compared with the program's files
    no_dev,              // a private, empty /dev (a mount namespace; root)
    stop_signals,        // SIGSTOP and SIGCONT reaching the program's own write
    locks,               // a lock that a second copy of the program sees
    links,               // hard and symbolic links
    full_device,         // /dev/full behind a name
    refused_calls,       // Linux system calls refused to the program by number
    ordinary_user,       // the program run by a user whom permissions bind
    superuser,           // the harness running as root, whom they do not
    interrupt,           // a SIGINT to the program's group reaching it as a Ctrl-C
    large_files,         // an input of more than 4 GiB (sparse), in the folder as it is
};

// Why the program under test cannot meet the need truthfully, or nullptr
// when it can. The table of reasons lives in the harness.
const char* cannot(needs need);

// Whether a Ctrl-C (a SIGINT to the program, needs::interrupt) ends the
// program with a status and a message of its own (Windows, whose console
// hands the program its Ctrl-C), rather than by the signal (Linux).
bool ctrl_c_ends_with_a_status();

// The progress texts of reads 1 to n, back to back.
std::string progress(long first, long last);

inline const std::string input = "KALVERO.MAC";
inline const std::string output = "AUTOFILE.DAT";
inline const std::string cannot_open_input = "Non posso aprire il file KALVERO.MAC .";
inline const std::string cannot_open_output = "Non posso aprire il file AUTOFILE.DAT .";
inline const std::string cannot_read_input = "Non posso leggere il file KALVERO.MAC .";
inline const std::string cannot_write_output = "Non posso scrivere il file AUTOFILE.DAT .";

}  // namespace e2e
