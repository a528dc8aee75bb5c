// The file services on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/file_services.h"
#include "platform/posix.h"

namespace platform {

namespace {

// Files and FIFOs have a name that can lead to them twice.
bool named(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

}  // namespace

bool posix::one_file(const struct stat& a, const struct stat& b) {
    return named(a) && named(b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// One rule for every call that can be interrupted (an open, a read, a
// write, the cut): a call that a signal interrupted is made again, so that
// an interruption (a stop and continue, say) never ends a copy. Only close
// is never made again: Linux has released the descriptor all the same.
template <typename Call>
auto retry(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

int open_file(const char* name, int flags, mode_t mode = 0) {
    return retry([&] { return ::open(name, flags | O_CLOEXEC, mode); });
}

// Opens a name that is not a directory: Linux opens a directory for
// reading, DOS never. The descriptor with what fstat found in st, or -1:
// the services tell only whether an open succeeded, so no errno is kept.
int open_not_a_directory(const char* name, int flags, struct stat* st) {
    const int fd = open_file(name, flags);
    if (fd < 0) return -1;
    if (::fstat(fd, st) == 0 && !S_ISDIR(st->st_mode)) return fd;
    ::close(fd);
    return -1;
}

bool posix_open_read(const char* name, handle_t* handle) {
    struct stat st {};
    const int fd = open_not_a_directory(name, O_RDONLY, &st);
    if (fd < 0) return false;
    *handle = fd;
    return true;
}

name_state posix_get_attributes(const char* name) {
    struct stat st {};
    if (::stat(name, &st) == 0) return name_state::exists;
    return errno == ENOENT ? name_state::not_found : name_state::failed;
}

bool posix_create_normal(const char* name, handle_t* handle) {
    // Only called for a name that was missing: O_EXCL keeps a file that
    // appeared meanwhile, or one behind a dangling link, out of reach.
    const int fd = open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return false;
    *handle = fd;
    return true;
}

bool posix_open_write(const char* name, handle_t* handle, bool* read_only) {
    struct stat st {};
    const int fd = open_not_a_directory(name, O_WRONLY, &st);
    if (fd < 0) return false;
    // The DOS read-only attribute is a file without its owner's write bit.
    // Root gets such a file open for writing all the same, so the mode is
    // checked here; the streams compare it and close it.
    *read_only = (st.st_mode & S_IWUSR) == 0;
    *handle = fd;
    return true;
}

long posix_read(handle_t handle, void* bytes, std::size_t n) {
    return retry([&] { return ::read(handle, bytes, n); });
}

bool posix_move_back(handle_t handle, long n) {
    return ::lseek(handle, -static_cast<off_t>(n), SEEK_CUR) != -1;
}

bool posix_is_char_device(handle_t handle) {
    struct stat st {};
    return ::fstat(handle, &st) == 0 && S_ISCHR(st.st_mode);
}

bool posix_same_file(handle_t a, handle_t b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return true;
    return posix::one_file(sa, sb);
}

// A name that leads nowhere, or that cannot be looked up, is no file that
// an open of it could reach.
bool posix_same_name(handle_t handle, const char* name) {
    struct stat sh {};
    if (::fstat(handle, &sh) != 0) return true;
    if (!named(sh)) return false;
    struct stat sn {};
    return ::stat(name, &sn) == 0 && posix::one_file(sh, sn);
}

// A write lock on the whole file, whatever it grows to, that belongs to
// this open of it and ends with the descriptor: a second copy's open is a
// second holder, and is refused. Linux keeps it apart from flock(2), so a
// job wrapper that locks AUTOFILE.DAT with flock(1) on a local file system
// does not meet it. A system that does not know such locks (EINVAL) is
// asked for flock instead. Only a lock held by another refuses: a file
// system that keeps no locks cannot tell of a second copy either, and the
// copy goes on there, as it always has.
bool posix_hold(handle_t handle) {
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // from the start, and a length of 0: to any end
    if (retry([&] { return ::fcntl(handle, F_OFD_SETLK, &whole); }) == 0) return true;
    if (errno != EINVAL) return errno != EAGAIN && errno != EACCES;
#endif
    return retry([&] { return ::flock(handle, LOCK_EX | LOCK_NB); }) == 0 || errno != EWOULDBLOCK;
}

// DOS cuts the file at the position on a write of zero bytes. A pipe has
// no length to cut: shell redirection writes to one as it stands.
[[gnu::noinline]] long cut_at_position(handle_t handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    if (S_ISFIFO(st.st_mode)) return 0;
    const off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here == -1) return -1;
    return retry([&] { return ::ftruncate(handle, here); }) == 0 ? 0 : -1;
}

// DOS cuts the file at the position on a write of zero bytes; anything
// else is the plain call, made for every 128 bytes.
long posix_write(handle_t handle, const void* bytes, std::size_t n) {
    if (n == 0) return cut_at_position(handle);
    return ::write(handle, bytes, n);
}

// What a write that did not take all its bytes still owes: made again when
// a signal interrupted it, and the rest written when a terminal or a pipe
// took only part (a stop and continue while it waited).
long posix_finish_write(handle_t handle, const void* bytes, std::size_t n, long taken) {
    const auto* from = static_cast<const char*>(bytes);
    if (taken == -1 && errno == EINTR) taken = retry([&] { return ::write(handle, from, n); });
    if (taken <= 0) return taken;
    auto done = static_cast<std::size_t>(taken);
    while (done < n) {
        const long more = retry([&] { return ::write(handle, from + done, n - done); });
        if (more <= 0) break;
        done += static_cast<std::size_t>(more);
    }
    return static_cast<long>(done);
}

bool posix_close(handle_t handle) { return ::close(handle) == 0 || errno == EINTR; }

void* posix_obtain(std::size_t n) { return std::malloc(n); }
void posix_release(void* memory) { std::free(memory); }
bool posix_at_exit(void (*function)()) { return std::atexit(function) == 0; }

// SIGINT ends the process, and the shell sees a status that is not 0.
void posix_end_on_break(handle_t, const break_end*, const break_end*) {}

// Gives the closed descriptor `fd` what `keep` is, and closes `keep` and
// `other` (the second end of a pipe, or -1). `other` may be fd itself, as
// a pipe takes the lowest free numbers: dup2 then closes it. True when fd
// is then open.
bool fill_with(int fd, int keep, int other) {
    const bool placed = keep == fd || ::dup2(keep, fd) == fd;
    if (keep != fd) ::close(keep);
    if (other >= 0 && (other != fd || !placed)) ::close(other);
    return placed;
}

// Started with descriptor 0, 1 or 2 closed, the process would give that
// number to the first file it opens, and standard output's texts would land
// in the output file. Each one missing is opened on the null device or,
// where there is none (a bare chroot or a sandbox), made the end of a pipe
// that needs no file system: 1 and 2 the writing end of one whose reading
// end is closed, so that every write fails (SIGPIPE is ignored), and 0 the
// reading end of one whose writing end is closed, which reads as the end of
// the file. Not closed on exec, as standard descriptors are not.
void open_missing_standard() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = retry([&] { return ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); });
        if (null >= 0 && fill_with(fd, null, -1)) continue;
        int ends[2];
        if (::pipe(ends) != 0) continue;
        if (fd == 0)
            fill_with(fd, ends[0], ends[1]);
        else
            fill_with(fd, ends[1], ends[0]);
    }
}

}  // namespace

// No AUX or PRN here.
constinit const handle_t aux_handle = absent_device;
constinit const handle_t printer_handle = absent_device;

constinit const file_services native_table{
    .open_read = posix_open_read,
    .get_attributes = posix_get_attributes,
    .create_normal = posix_create_normal,
    .open_write = posix_open_write,
    .read = posix_read,
    .move_back = posix_move_back,
    .is_char_device = posix_is_char_device,
    .same_file = posix_same_file,
    .same_name = posix_same_name,
    .hold = posix_hold,
    .write = posix_write,
    .finish_write = posix_finish_write,
    .close = posix_close,
    .obtain = posix_obtain,
    .release = posix_release,
    .at_exit = posix_at_exit,
    .end_on_break = posix_end_on_break,
};

void prepare_process() {
    open_missing_standard();
    // A closed pipe or an exceeded file-size limit then shows as a refused
    // or short write, as a full disk does on DOS.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
