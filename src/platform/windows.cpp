// The file services on Windows. Handles are the C runtime's small numbers,
// so the standard ones are 0, 1 and 2 as on DOS; the bytes go through the
// system's own handles, untranslated: the streams do their own CR LF.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>

#include "platform/attributes.h"
#include "platform/file_services.h"

static_assert(FILE_ATTRIBUTE_READONLY == platform::attributes::read_only &&
              FILE_ATTRIBUTE_DIRECTORY == platform::attributes::directory);

namespace platform {
namespace {

HANDLE system_handle(handle_t handle) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime hands system handles out as integers
    return reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
}

bool open_file(const char* name, int flags, handle_t* handle) {
    int fd = -1;
    if (::_sopen_s(&fd, name, flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) !=
        0)
        return false;
    *handle = fd;
    return true;
}

bool is_directory(handle_t handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(system_handle(handle), &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool win_open_read(const char* name, handle_t* handle) {
    if (!open_file(name, _O_RDONLY, handle)) return false;
    if (is_directory(*handle)) {
        ::_close(*handle);
        return false;
    }
    return true;
}

name_state win_get_attributes(const char* name) {
    if (::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return name_state::exists;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? name_state::not_found : name_state::failed;
}

// A break by the user (see end_on_break in file_services.h): the console
// calls on_console_event on a thread of its own, at any moment. The lock
// keeps it from deciding while the main thread creates or cuts a file, and
// from reading the ends while they change; the handler never gives it back,
// as it ends the process.
// A lock of its own rather than a critical section: usable from the
// process's first moment, with no call to set it up, on every Windows
// since XP. It is held only for a call that creates or cuts a file, or
// for the handler's own decision.
class break_lock_t {
public:
    void lock() {
        while (::InterlockedExchange(&taken_, 1) != 0) ::Sleep(0);
    }
    void unlock() { ::InterlockedExchange(&taken_, 0); }

private:
    LONG volatile taken_ = 0;
};
constinit break_lock_t break_lock;
HANDLE main_thread = nullptr;  // the program's own, stopped before the message
DWORD main_thread_id = 0;
struct {
    const break_end* untouched = nullptr;  // none before the ends are given, or once given back
    const break_end* cut = nullptr;
    HANDLE to = INVALID_HANDLE_VALUE;
    bool changed = false;  // a file was created or cut
    bool waiting = false;  // a Ctrl-C or Ctrl-Break came before the ends
} breaks;

// Stops the program's own thread, so that nothing of its reaches a file
// after the decision, writes the end's message straight to the message
// handle, past every stream (that thread may have stopped in the middle of
// a flush), and ends the process with its status, without the
// end-of-process passes. With the lock held.
[[noreturn]] void end_by_break(const break_end& end) {
    if (main_thread != nullptr && ::GetCurrentThreadId() != main_thread_id)
        ::SuspendThread(main_thread);
    DWORD written = 0;
    if (breaks.to != INVALID_HANDLE_VALUE && end.n > 0)
        ::WriteFile(breaks.to, end.message, static_cast<DWORD>(end.n), &written, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(end.status));
    ::ExitProcess(static_cast<UINT>(end.status));
}

BOOL WINAPI on_console_event(DWORD event) {
    break_lock.lock();
    if (breaks.cut != nullptr) end_by_break(breaks.changed ? *breaks.cut : *breaks.untouched);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // As the process starts, before the ends are given: kept for them.
        breaks.waiting = true;
        break_lock.unlock();
        return TRUE;
    }
    // A console closed that early, which will not wait: nothing is touched
    // yet.
    ::TerminateProcess(::GetCurrentProcess(), 1);
    ::ExitProcess(1);
}

// The file created or cut by `change`, with a break kept out meanwhile.
template <typename Change>
auto changing(Change change) {
    break_lock.lock();
    const auto done = change();
    if (done) breaks.changed = true;
    break_lock.unlock();
    return done;
}

bool win_create_normal(const char* name, handle_t* handle) {
    // Only called for a name that was missing: one that appeared meanwhile
    // is not overwritten.
    return changing([&] { return open_file(name, _O_WRONLY | _O_CREAT | _O_EXCL, handle); });
}

// A handle that may only query the file and shares everything, so that no
// other opener of it is disturbed, not even a shell that holds it for this
// program's redirected output; INVALID_HANDLE_VALUE when there is none.
HANDLE query_handle(const char* name) {
    return ::CreateFileA(name, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Such a handle as one of the runtime's numbers; false when there is none.
bool look_at(const char* name, handle_t* handle) {
    const HANDLE h = query_handle(name);
    if (h == INVALID_HANDLE_VALUE) return false;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime takes system handles as integers
    *handle = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (*handle != -1) return true;
    ::CloseHandle(h);
    return false;
}

bool one_file(HANDLE ha, HANDLE hb);

// The file behind a query handle opened anew for writing: the same file,
// whatever its name leads to by now (ReOpenFile, Windows Vista and later).
// Where the system has no such call (XP), it is opened by its name. Either
// way it is kept only when it is that file (Wine reopens by the name the
// file had). A device (NUL) is opened by its name: it has no file to be.
// False when refused.
bool reopen_for_writing(handle_t looked, const char* name, handle_t* handle) {
    using reopen_call = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
    const auto reopen = reinterpret_cast<reopen_call>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "ReOpenFile")));
    const HANDLE queried = system_handle(looked);
    if (::GetFileType(queried) != FILE_TYPE_DISK) return open_file(name, _O_WRONLY, handle);
    if (reopen != nullptr) {
        const HANDLE h = reopen(queried, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime takes system handles as integers
        *handle = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY);
        if (*handle == -1) {
            ::CloseHandle(h);
            return false;
        }
    } else if (!open_file(name, _O_WRONLY, handle)) {
        return false;
    }
    if (one_file(system_handle(*handle), queried)) return true;
    ::_close(*handle);
    return false;
}

// One file, one handle: the name is looked at once, through a query
// handle, and all that is decided is decided of that file, whatever the
// name leads to a moment later. A read-only file comes back as that handle,
// marked, for the streams to compare with the message streams and refuse;
// so does one whose open for writing is refused (another handle keeps it
// from being written, as cmd opens this very program's redirected output),
// so that the file the refusal's message could reach is the one compared.
// Else the handle to write is that file's, opened anew from the query
// handle.
bool win_open_write(const char* name, handle_t* handle, bool* read_only) {
    handle_t looked = no_handle;
    if (!look_at(name, &looked)) return false;
    // A device (NUL, a printer) has no attributes to refuse it by.
    const HANDLE h = system_handle(looked);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) == FILE_TYPE_DISK &&
        (::GetFileInformationByHandle(h, &info) == 0 ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        ::_close(looked);
        return false;
    }
    *read_only = true;
    *handle = looked;
    handle_t writing = no_handle;
    if (attributes::refuse_writing(info.dwFileAttributes) ||
        !reopen_for_writing(looked, name, &writing))
        return true;
    ::_close(looked);
    *read_only = false;
    *handle = writing;
    return true;
}

long win_read(handle_t handle, void* bytes, std::size_t n) {
    DWORD got = 0;
    if (::ReadFile(system_handle(handle), bytes, static_cast<DWORD>(n), &got, nullptr) != 0)
        return static_cast<long>(got);
    // A pipe whose writer is gone has simply ended.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool win_move_back(handle_t handle, long n) {
    LARGE_INTEGER by{};
    by.QuadPart = -static_cast<LONGLONG>(n);
    return ::SetFilePointerEx(system_handle(handle), by, nullptr, FILE_CURRENT) != 0;
}

bool win_is_char_device(handle_t handle) {
    return ::GetFileType(system_handle(handle)) == FILE_TYPE_CHAR;
}

// The file system's own number for the file, which asks for no access right
// on the handle; false when it cannot be had.
bool file_number(HANDLE h, LARGE_INTEGER* number) {
    IO_STATUS_BLOCK done{};
    return NT_SUCCESS(
        ::NtQueryInformationFile(h, &done, number, sizeof *number, FileInternalInformation));
}

// One file on disk: the same volume and file index, whichever name or link
// led to it. A standard handle that the parent opened for writing only may
// not answer for its volume (Wine's do not): the file numbers alone then
// decide, and two equal ones count as the same file.
bool one_file(HANDLE ha, HANDLE hb) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (::GetFileInformationByHandle(ha, &ia) != 0 && ::GetFileInformationByHandle(hb, &ib) != 0)
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    LARGE_INTEGER na{};
    LARGE_INTEGER nb{};
    return !file_number(ha, &na) || !file_number(hb, &nb) || na.QuadPart == nb.QuadPart;
}

bool win_same_file(handle_t a, handle_t b) {
    const HANDLE ha = system_handle(a);
    const HANDLE hb = system_handle(b);
    return ::GetFileType(ha) == FILE_TYPE_DISK && ::GetFileType(hb) == FILE_TYPE_DISK &&
           one_file(ha, hb);
}

// The name is looked at through a query handle (query_handle).
bool win_same_name(handle_t handle, const char* name) {
    const HANDLE h = system_handle(handle);
    if (::GetFileType(h) != FILE_TYPE_DISK) return false;
    const HANDLE named = query_handle(name);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = one_file(h, named);
    ::CloseHandle(named);
    return same;
}

// One byte far beyond any data a file can hold (2^62), as databases keep
// their lock bytes: locked for this handle alone, it lets a second copy's
// lock fail while every reader and the program's own writes go on as ever.
// The lock is taken once the file has been compared with the standard
// handles, which a share mode given at the open could not wait for (a
// shell's redirection holds the file open for writing). A volume that keeps
// no locks cannot tell of a second copy: the copy goes on there.
bool win_hold(handle_t handle) {
    OVERLAPPED lock_byte{};
    lock_byte.OffsetHigh = 0x40000000;
    if (::LockFileEx(system_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     1, 0, &lock_byte) != 0)
        return true;
    const DWORD why = ::GetLastError();
    return why != ERROR_LOCK_VIOLATION && why != ERROR_SHARING_VIOLATION;
}

long win_write(handle_t handle, const void* bytes, std::size_t n) {
    const HANDLE h = system_handle(handle);
    // DOS cuts the file at the position on a write of zero bytes; a pipe
    // has no length to cut.
    if (n == 0) {
        if (::GetFileType(h) == FILE_TYPE_PIPE) return 0;
        return changing([h] { return ::SetEndOfFile(h) != 0; }) ? 0 : -1;
    }
    DWORD taken = 0;
    if (::WriteFile(h, bytes, static_cast<DWORD>(n), &taken, nullptr) == 0 && taken == 0) return -1;
    return static_cast<long>(taken);
}

// WriteFile takes all it can: a short count is a full disk.
long win_finish_write(handle_t, const void*, std::size_t, long taken) { return taken; }

bool win_close(handle_t handle) { return ::_close(handle) == 0; }

void* win_obtain(std::size_t n) { return std::malloc(n); }
void win_release(void* memory) { std::free(memory); }
bool win_at_exit(void (*function)()) { return std::atexit(function) == 0; }

// The ends given: a break that waited for them ends the process now. Given
// back: the console's own handling from now on.
void win_end_on_break(handle_t handle, const break_end* untouched, const break_end* cut) {
    break_lock.lock();
    breaks.untouched = untouched;
    breaks.cut = untouched == nullptr ? nullptr : cut;
    breaks.to = handle < 0 ? INVALID_HANDLE_VALUE : system_handle(handle);
    if (breaks.cut == nullptr) {
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
    } else if (breaks.waiting) {
        end_by_break(breaks.changed ? *breaks.cut : *breaks.untouched);
    }
    break_lock.unlock();
}

}  // namespace

// No AUX or PRN here.
constinit const handle_t aux_handle = absent_device;
constinit const handle_t printer_handle = absent_device;

constinit const file_services native_table{
    .open_read = win_open_read,
    .get_attributes = win_get_attributes,
    .create_normal = win_create_normal,
    .open_write = win_open_write,
    .read = win_read,
    .move_back = win_move_back,
    .is_char_device = win_is_char_device,
    .same_file = win_same_file,
    .same_name = win_same_name,
    .hold = win_hold,
    .write = win_write,
    .finish_write = win_finish_write,
    .close = win_close,
    .obtain = win_obtain,
    .release = win_release,
    .at_exit = win_at_exit,
    .end_on_break = win_end_on_break,
};

// The bytes go to the system's handles, past the runtime's text mode, and
// Windows sends no signals that end a copy. A Ctrl-C, Ctrl-Break or a
// closed console is the program's own to end from the start (see
// end_on_break).
void prepare_process() {
    main_thread_id = ::GetCurrentThreadId();
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &main_thread, THREAD_SUSPEND_RESUME, FALSE, 0) == 0)
        main_thread = nullptr;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
