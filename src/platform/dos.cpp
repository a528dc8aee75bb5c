// The file services on DOS itself: each one the INT 21h call that the old
// program made. Pointers are offsets in the program's one segment, which
// DS holds, so a name or a buffer is handed over in DX as it stands.
#include <cstdint>

#include "platform/dos_runtime.h"
#include "platform/file_services.h"

namespace platform {
namespace {

// The registers of one call, in and out.
struct dos_registers {
    std::uint32_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// Makes the call; false when DOS reports a failure (the carry flag), with
// the DOS error code in ax.
bool int21(dos_registers& r) {
    bool failed = false;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed)
                 :
                 : "memory");
    // DOS sets only the 16-bit halves.
    r.ax &= 0xFFFF;
    r.bx &= 0xFFFF;
    r.cx &= 0xFFFF;
    r.dx &= 0xFFFF;
    return !failed;
}

std::uint32_t offset(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

constexpr std::uint32_t error_file_not_found = 2;
constexpr std::uint32_t attribute_read_only = 0x01;
constexpr std::uint32_t attribute_directory = 0x10;
constexpr std::uint32_t device_is_char = 0x80;

bool open_with(const char* name, std::uint32_t access, handle_t* handle) {
    dos_registers r;
    r.ax = 0x3D00 | access;
    r.dx = offset(name);
    if (!int21(r)) return false;
    *handle = static_cast<handle_t>(r.ax);
    return true;
}

// DOS refuses to open a directory.
bool dos_open_read(const char* name, handle_t* handle) { return open_with(name, 0, handle); }

bool attributes_of(const char* name, dos_registers& r) {
    r.ax = 0x4300;
    r.dx = offset(name);
    return int21(r);
}

name_state dos_get_attributes(const char* name) {
    dos_registers r;
    if (attributes_of(name, r)) return name_state::exists;
    return r.ax == error_file_not_found ? name_state::not_found : name_state::failed;
}

bool dos_create_normal(const char* name, handle_t* handle) {
    dos_registers r;
    r.ax = 0x3C00;
    r.cx = 0;  // the normal attribute
    r.dx = offset(name);
    if (!int21(r)) return false;
    *handle = static_cast<handle_t>(r.ax);
    return true;
}

// Write access; others may read but not write (SHARE and networks keep
// to it): a second copy's open is refused while this one holds the file.
constexpr std::uint32_t write_deny_write = 0x21;

// DOS refuses a read-only file for writing, but DOSBox opens one all the
// same: the attribute is looked at here, as on Windows.
bool dos_open_write(const char* name, handle_t* handle) {
    dos_registers r;
    if (!attributes_of(name, r) || (r.cx & (attribute_read_only | attribute_directory)) != 0)
        return false;
    return open_with(name, write_deny_write, handle);
}

// A read (3Fh) or a write (40h) of n bytes: the count moved, or -1.
long transfer(std::uint32_t function, handle_t handle, const void* bytes, std::size_t n) {
    dos_registers r;
    r.ax = function << 8;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = static_cast<std::uint32_t>(n);
    r.dx = offset(bytes);
    return int21(r) ? static_cast<long>(r.ax) : -1;
}

long dos_read(handle_t handle, void* bytes, std::size_t n) {
    return transfer(0x3F, handle, bytes, n);
}

bool dos_move_back(handle_t handle, long n) {
    const auto by = static_cast<std::uint32_t>(-n);
    dos_registers r;
    r.ax = 0x4201;  // from the current position
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = by >> 16;
    r.dx = by & 0xFFFF;
    return int21(r);
}

bool dos_is_char_device(handle_t handle) {
    dos_registers r;
    r.ax = 0x4400;
    r.bx = static_cast<std::uint32_t>(handle);
    return int21(r) && (r.dx & device_is_char) != 0;
}

// DOS has no call that compares two handles, and DOS itself has no links.
bool dos_same_file(handle_t, handle_t) { return false; }

// The sharing mode of the open holds the file: nothing more to ask.
bool dos_hold(handle_t) { return true; }

// A write of zero bytes is DOS's own cut at the position.
long dos_write(handle_t handle, const void* bytes, std::size_t n) {
    return transfer(0x40, handle, bytes, n);
}

bool dos_close(handle_t handle) {
    dos_registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint32_t>(handle);
    return int21(r);
}

// Standard output's buffer and one for each of the fifteen files that can be
// open at once.
constinit dos::block_pool<16, block_size> buffers;

void* dos_obtain(std::size_t n) { return buffers.obtain(n); }
void dos_release(void* memory) { buffers.release(memory); }

}  // namespace

constinit const file_services native_table{
    .open_read = dos_open_read,
    .get_attributes = dos_get_attributes,
    .create_normal = dos_create_normal,
    .open_write = dos_open_write,
    .read = dos_read,
    .move_back = dos_move_back,
    .is_char_device = dos_is_char_device,
    .same_file = dos_same_file,
    .hold = dos_hold,
    .write = dos_write,
    .close = dos_close,
    .obtain = dos_obtain,
    .release = dos_release,
};

// DOS starts every program with its five standard handles open and sends
// it no signals: there is nothing to settle.
void prepare_process() {}

}  // namespace platform
