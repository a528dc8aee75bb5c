// autofile's benchmark: times autofile beside a floor program that makes the
// same system calls and nothing else, and beside dd, cp and a shell pipeline
// for scale, with standard output to a regular file and to /dev/null; then
// counts autofile's user-space instructions per input byte (callgrind) and
// its peak resident size at 1 MB and at the full size.
//
//   autofile-bench [--size MB] [--runs N] [--dir DIR]
//   autofile-bench --input FILE [--size MB]   (only writes the input)
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

// What the program aims at: its wall time against the floor's, and its
// instructions per input byte, in either standard output kind.
constexpr double floor_target = 1.05;
constexpr double instructions_target = 5.0;

const std::string marker = "20  AFCBNPF";

// --- the input: macro-like DOS text ---

struct generated {
    std::uint64_t size = 0;
    std::uint64_t copied = 0;  // bytes up to and including the marker line
};

// Lines of 20 to 100 bytes before their CR LF, one in ten over 79, and the
// marker line near the end with a few lines behind it.
generated make_input(const fsys::path& file, std::uint64_t size) {
    static const char* const words[] = {"CAMPO",  "NOME",   "INDIRIZZO", "CAP",    "CITTA",
                                        "STAMPA", "RIGA",   "FORMATO",   "TOTALE", "CLIENTI",
                                        "ALFA",   "NUM",    "SALTA",     "LEGGI",  "APRI",
                                        "CHIUDI", "VALORE", "ARCHIVIO",  "CODICE", "DATA"};
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&](std::uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33) % n;
    };
    std::ofstream out(file, std::ios::binary);
    generated g;
    std::string line;
    const std::uint64_t marker_at = size - std::min<std::uint64_t>(size / 1000 + 300, size / 2);
    bool marked = false;
    while (g.size < size) {
        const std::uint32_t length = next(10) == 0 ? 80 + next(21) : 20 + next(60);
        line = std::to_string(10 + next(10)) + "  ";
        if (!marked && g.size >= marker_at) line = marker + " ";
        while (line.size() < length)
            line += std::string(words[next(20)]) + std::string(1 + next(4), ' ');
        line.resize(length);
        line += "\r\n";
        out << line;
        g.size += line.size();
        if (!marked && line.compare(0, marker.size(), marker) == 0) {
            marked = true;
            g.copied = g.size;
        }
    }
    if (!marked) g.copied = g.size;
    return g;
}

// --- running a program ---

struct sample {
    double wall = 0, cpu = 0;
    int status = -1;
};

enum class console { file, null };

sample run(const std::vector<std::string>& argv, const fsys::path& dir, console c) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int fd = c == console::null
                           ? ::open("/dev/null", O_WRONLY)
                           : ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    sample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

// Peak resident size in KiB: read at the very end of the process, stopped
// there by ptrace, from its own high-water mark (which the spawning
// process's size does not enter).
long peak_kib(const std::string& program, const fsys::path& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 1);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    long peak = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped at exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal = WSTOPSIG(status);
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream st("/proc/" + std::to_string(pid) + "/status");
            for (std::string l; std::getline(st, l);)
                if (l.rfind("VmHWM:", 0) == 0) peak = std::atol(l.c_str() + 6);
            signal = 0;
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    return peak;
}

// User-space instructions of one run, counted by callgrind.
double instructions(const std::string& program, const fsys::path& dir, console c) {
    const fsys::path out = dir / "callgrind.out";
    const sample s =
        run({"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + out.string(), program},
            dir, c);
    if (s.status != 0) return -1;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);)
        if (l.rfind("summary:", 0) == 0 || l.rfind("totals:", 0) == 0)
            return std::atof(l.c_str() + l.find(':') + 1);
    return -1;
}

// Reads and writes of one run, as strace counts them.
std::pair<long, long> syscalls(const std::string& program, const fsys::path& dir) {
    const fsys::path out = dir / "strace.out";
    run({"strace", "-c", "-e", "trace=read,write", "-o", out.string(), program}, dir,
        console::file);
    std::pair<long, long> n{0, 0};
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);) {
        std::istringstream words(l);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() >= 5 && w.back() == "read") n.first = std::atol(w[3].c_str());
        if (w.size() >= 5 && w.back() == "write") n.second = std::atol(w[3].c_str());
    }
    return n;
}

bool has(const char* command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool same_prefix(const fsys::path& written, const fsys::path& input, std::uint64_t n) {
    if (fsys::file_size(written) != n) return false;
    std::ifstream a(written, std::ios::binary), b(input, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    for (std::uint64_t left = n; left > 0;) {
        const auto k = static_cast<std::streamsize>(std::min<std::uint64_t>(left, x.size()));
        a.read(x.data(), k);
        b.read(y.data(), k);
        if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(k)) != 0) return false;
        left -= static_cast<std::uint64_t>(k);
    }
    return true;
}

struct contender {
    std::string name;
    std::vector<std::string> argv;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t megabytes = 64;
    int runs = 5;
    fsys::path dir = fsys::temp_directory_path() / "autofile-bench";
    fsys::path input_only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--size")
            megabytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (flag == "--dir")
            dir = argv[i + 1];
        else if (flag == "--input")
            input_only = argv[i + 1];
        else {
            std::cerr << "usage: autofile-bench [--size MB] [--runs N] [--dir DIR]\n"
                         "       autofile-bench --input FILE [--size MB]\n";
            return 2;
        }
    }
    if (megabytes == 0 || runs < 1) return 2;
    // The input alone, for another benchmark (the DOS one): FILE must not
    // exist yet.
    if (!input_only.empty()) {
        if (fsys::exists(input_only)) {
            std::cerr << "autofile-bench: " << input_only << " exists already\n";
            return 2;
        }
        make_input(input_only, megabytes << 20);
        return 0;
    }
    const std::string autofile = AUTOFILE_PATH;
    const std::string floor = FLOOR_PATH;
    fsys::create_directories(dir / "full");
    fsys::create_directories(dir / "small");
    fsys::create_directories(dir / "counted");

    const generated full = make_input(dir / "full" / "KALVERO.MAC", megabytes << 20);
    make_input(dir / "small" / "KALVERO.MAC", 1 << 20);
    const std::uint64_t counted_size = std::min<std::uint64_t>(4, megabytes) << 20;
    make_input(dir / "counted" / "KALVERO.MAC", counted_size);
    std::printf("input: %.1f MB of CR LF macro text, %llu bytes copied up to the marker\n",
                static_cast<double>(full.size) / (1 << 20),
                static_cast<unsigned long long>(full.copied));

    const std::vector<contender> all = {
        {"autofile", {autofile}},
        {"floor", {floor}},
        {"dd ibs=512 obs=128",
         {"dd", "if=KALVERO.MAC", "of=AUTOFILE.DAT", "ibs=512", "obs=128", "status=none"}},
        {"cp", {"cp", "KALVERO.MAC", "AUTOFILE.DAT"}},
        {"tr | sed | sed",
         {"sh", "-c",
          "tr -d '\\r' <KALVERO.MAC | sed '/^20  AFCBNPF/q' | sed 's/$/\\r/' >AUTOFILE.DAT"}},
    };
    int failures = 0;
    for (const console c : {console::file, console::null}) {
        std::vector<std::vector<double>> wall(all.size()), cpu(all.size());
        // Round by round, each round starting with the next program, so that
        // whatever the machine does meanwhile falls on all of them alike;
        // the file system writes back what the last run left before the
        // next one starts.
        for (int r = 0; r < runs; ++r)
            for (std::size_t k = 0; k < all.size(); ++k) {
                const std::size_t p = (k + static_cast<std::size_t>(r)) % all.size();
                ::sync();
                const sample s = run(all[p].argv, dir / "full", c);
                if (s.status != 0) {
                    std::fprintf(stderr, "%s ended with status %d\n", all[p].name.c_str(),
                                 s.status);
                    ++failures;
                }
                if (p == 0 && !same_prefix(dir / "full" / "AUTOFILE.DAT",
                                           dir / "full" / "KALVERO.MAC", full.copied)) {
                    std::fprintf(stderr,
                                 "autofile wrote something else than the text up to the marker\n");
                    ++failures;
                }
                wall[p].push_back(s.wall);
                cpu[p].push_back(s.cpu);
            }
        std::printf("\nstandard output to %s, median of %d runs\n",
                    c == console::file ? "a regular file" : "/dev/null", runs);
        std::printf("  %-20s %10s %10s %16s %16s\n", "program", "wall s", "cpu s",
                    "autofile/it wall", "autofile/it cpu");
        const double aw = median(wall[0]), ac = median(cpu[0]);
        for (std::size_t p = 0; p < all.size(); ++p) {
            const double w = median(wall[p]), u = median(cpu[p]);
            std::printf("  %-20s %10.3f %10.3f %16.3f %16.3f\n", all[p].name.c_str(), w, u, aw / w,
                        u > 0 ? ac / u : 0.0);
        }
        const double to_floor = aw / median(wall[1]);
        std::printf("  wall against the floor: %.3f (target: at most %.2f, %s)\n", to_floor,
                    floor_target, to_floor <= floor_target ? "met" : "not met");
    }

    std::printf("\n");
    if (has("valgrind")) {
        for (const console c : {console::file, console::null}) {
            const double n = instructions(autofile, dir / "counted", c);
            const double per_byte = n / static_cast<double>(counted_size);
            std::printf(
                "user-space instructions per input byte (callgrind, %.0f MB, standard output to "
                "%s): %.2f (target: at most %.1f, %s)\n",
                static_cast<double>(counted_size >> 20),
                c == console::file ? "a file" : "/dev/null", per_byte, instructions_target,
                per_byte <= instructions_target ? "met" : "not met");
        }
    } else {
        std::printf("user-space instructions per input byte: valgrind is not installed\n");
    }
    // The high-water mark moves by a few pages from run to run, whatever
    // the input: the median of five.
    std::vector<double> small_peaks, full_peaks;
    for (int i = 0; i < 5; ++i) {
        small_peaks.push_back(static_cast<double>(peak_kib(autofile, dir / "small")));
        full_peaks.push_back(static_cast<double>(peak_kib(autofile, dir / "full")));
    }
    const double small_peak = median(small_peaks), full_peak = median(full_peaks);
    std::printf(
        "peak resident size, median of 5: %.0f KiB at 1 MB, %.0f KiB at %llu MB (difference %.0f "
        "KiB)\n",
        small_peak, full_peak, static_cast<unsigned long long>(megabytes), full_peak - small_peak);
    if (has("strace")) {
        const auto a = syscalls(autofile, dir / "small"), f = syscalls(floor, dir / "small");
        std::printf(
            "system calls on 1 MB: autofile %ld reads and %ld writes, floor %ld reads and %ld "
            "writes\n",
            a.first, a.second, f.first, f.second);
    }
    return failures == 0 ? 0 : 1;
}
