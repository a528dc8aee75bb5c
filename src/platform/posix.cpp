// The file services on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/file_services.h"

namespace platform {
namespace {

// A call interrupted by a signal is made again.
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

bool refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return false;
}

bool posix_open_read(const char* name, handle_t* handle) {
    const int fd = open_file(name, O_RDONLY);
    if (fd < 0) return false;
    // Linux opens a directory for reading; DOS does not.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR);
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

bool posix_open_write(const char* name, handle_t* handle) {
    const int fd = open_file(name, O_WRONLY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR);
    // The DOS read-only attribute is a file without its owner's write bit.
    // Root gets such a file open for writing all the same, so the mode is
    // checked here.
    if ((st.st_mode & S_IWUSR) == 0) return refuse(fd, EACCES);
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

// One file on disk: the same device and inode, whichever name or link led
// to it.
bool posix_same_file(handle_t a, handle_t b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return true;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

// No signal handler is ever set in this process (prepare_process only
// ignores two signals), and without one Linux does not interrupt a write:
// it is made once, as a plain call, for it is made for every 128 bytes.
long posix_write(handle_t handle, const void* bytes, std::size_t n) {
    if (n == 0) return cut_at_position(handle);
    return ::write(handle, bytes, n);
}

bool posix_close(handle_t handle) {
    // Linux has released the descriptor even when close is interrupted, so
    // it is never made again.
    return ::close(handle) == 0 || errno == EINTR;
}

void* posix_obtain(std::size_t n) { return std::malloc(n); }
void posix_release(void* memory) { std::free(memory); }

// Started with descriptor 0, 1 or 2 closed, the process would give that
// number to the first file it opens, and standard output's texts would land
// in the output file: each one missing is opened on the null device.
void open_missing_standard() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

constinit const file_services native_table{
    .open_read = posix_open_read,
    .get_attributes = posix_get_attributes,
    .create_normal = posix_create_normal,
    .open_write = posix_open_write,
    .read = posix_read,
    .move_back = posix_move_back,
    .is_char_device = posix_is_char_device,
    .same_file = posix_same_file,
    .write = posix_write,
    .close = posix_close,
    .obtain = posix_obtain,
    .release = posix_release,
};

void prepare_process() {
    open_missing_standard();
    // A closed pipe or an exceeded file-size limit then shows as a refused
    // or short write, as a full disk does on DOS.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
