// The file services on DOS itself: each one an INT 21h call, the ones the
// users' scripts have always seen. Pointers are offsets in the program's one segment, which
// DS holds, so a name or a buffer is handed over in DX as it stands.
#include <cstdint>
#include <cstdlib>

#include "platform/attributes.h"

#include "platform/dos/runtime.h"
#include "platform/file_services.h"

namespace platform {
namespace {

// The registers of one call, in and out.
struct dos_registers {
    std::uint32_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// Makes the call; false when DOS reports a failure (the carry flag), with
// the DOS error code in ax. DOS keeps only the 16-bit halves of the
// registers, and a resident program that hooks the call may change the
// upper ones: the compiler keeps pointers in ESI, EDI and EBP and addresses
// the stack through ESP, so those are saved whole around the call, ESP
// is made from SP again and the direction flag is cleared.
[[gnu::noinline]] bool int21(dos_registers& r) {
    bool failed = false;
    asm volatile(
        "pushl %%esi\n\t"
        "pushl %%edi\n\t"
        "pushl %%ebp\n\t"
        "int $0x21\n\t"
        "popl %%ebp\n\t"
        "popl %%edi\n\t"
        "popl %%esi\n\t"
        "movzwl %%sp, %%esp\n\t"
        "cld"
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

// What a break by the user does (see end_on_break in file_services.h), as
// the handler below reads it: while `dos_break_ends` is 0 it only marks
// the break in `dos_break_waits` and lets DOS go on with its call, else it
// writes its message and ends the process. The handler is DOS's from the
// first moment of the run (prepare_process) to its give-back, and it waits
// at the start, until the program says how a break ends, and while a file
// is created or cut, until DOS has done it.
}  // namespace
}  // namespace platform

extern "C" {
[[gnu::used]] constinit volatile std::uint8_t dos_break_ends = 0;
[[gnu::used]] constinit volatile std::uint8_t dos_break_waits = 0;
[[gnu::used]] constinit std::uint16_t dos_break_handle = 0;
[[gnu::used]] constinit std::uint16_t dos_break_text = 0;
[[gnu::used]] constinit volatile std::uint16_t dos_break_length = 0;
[[gnu::used]] constinit std::uint16_t dos_break_exit = 0x4C00;
void dos_break();
}

namespace platform {
namespace {

// The two ends the program gave (none before it, or once given back), and
// what decides between them.
struct {
    const break_end* untouched = nullptr;
    const break_end* cut = nullptr;
    handle_t handle = no_handle;
    bool changed = false;  // a file was created or cut
} breaks;

// A break met from now on waits for settle_breaks: a file is about to be
// created or cut, and only once DOS has made the call is it known which
// end is right.
void hold_breaks() {
    if (breaks.cut != nullptr) dos_break_ends = 0;
}

// The end that is right now, given to the handler; a break that waited
// meanwhile ends the process by it at once.
void settle_breaks() {
    if (breaks.cut == nullptr) return;
    const break_end& end = breaks.changed ? *breaks.cut : *breaks.untouched;
    dos_break_handle = static_cast<std::uint16_t>(breaks.handle);
    dos_break_text = static_cast<std::uint16_t>(offset(end.message));
    dos_break_length = breaks.handle < 0 ? 0 : static_cast<std::uint16_t>(end.n);
    dos_break_exit = static_cast<std::uint16_t>(0x4C00 | (end.status & 0xFF));
    dos_break_ends = 1;
    if (dos_break_waits != 0) {
        // The handler itself, which ends the process now.
        asm volatile("jmp dos_break" : : : "memory");
        __builtin_unreachable();
    }
}

// Creates the file (3Ch), or cuts it to length zero when it exists (the
// cut below, which holds the breaks itself: a break that waited then ends
// the process as soon as the file is cut, with the cut's end).
bool dos_create_normal(const char* name, handle_t* handle) {
    hold_breaks();
    dos_registers r;
    r.ax = 0x3C00;
    r.cx = 0;  // the normal attribute
    r.dx = offset(name);
    const bool made = int21(r);
    if (made) {
        *handle = static_cast<handle_t>(r.ax);
        breaks.changed = true;
    }
    settle_breaks();
    return made;
}

// Write access; others may read but not write (SHARE and networks keep
// to it): a second copy's open is refused while this one holds the file.
constexpr std::uint32_t write_deny_write = 0x21;

// The attributes are looked at first (see attributes.h). DOS has no call
// that compares two handles, so a read-only file is never opened at all.
bool dos_open_write(const char* name, handle_t* handle, bool*) {
    dos_registers r;
    if (!attributes_of(name, r) || platform::attributes::refuse_writing(r.cx)) return false;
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

// Moves the position (42h) by `by` from the start (0), the current
// position (1) or the end (2); the new position, or -1.
long move(handle_t handle, std::uint32_t from, std::int32_t by) {
    const auto offset = static_cast<std::uint32_t>(by);
    dos_registers r;
    r.ax = 0x4200 | from;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = offset >> 16;
    r.dx = offset & 0xFFFF;
    if (!int21(r)) return -1;
    return static_cast<long>(r.dx << 16 | r.ax);
}

bool dos_move_back(handle_t handle, long n) { return move(handle, 1, -n) != -1; }

bool dos_is_char_device(handle_t handle) {
    dos_registers r;
    r.ax = 0x4400;
    r.bx = static_cast<std::uint32_t>(handle);
    return int21(r) && (r.dx & device_is_char) != 0;
}

// DOS has no call that compares two handles, and DOS itself has no links.
bool dos_same_file(handle_t, handle_t) { return false; }
bool dos_same_name(handle_t, const char*) { return false; }

// The sharing mode of the open holds the file: nothing more to ask.
bool dos_hold(handle_t) { return true; }

bool dos_close(handle_t handle) {
    dos_registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint32_t>(handle);
    return int21(r);
}

// Makes `to` a second handle of the file behind `from` (46h); `to` is
// closed first if it was open.
bool force_duplicate(handle_t from, handle_t to) {
    dos_registers r;
    r.ax = 0x4600;
    r.bx = static_cast<std::uint32_t>(from);
    r.cx = static_cast<std::uint32_t>(to);
    return int21(r);
}

// Makes a second handle of the file behind `from` (45h): the lowest one
// that is closed.
bool duplicate(handle_t from, handle_t* to) {
    dos_registers r;
    r.ax = 0x4500;
    r.bx = static_cast<std::uint32_t>(from);
    if (!int21(r)) return false;
    *to = static_cast<handle_t>(r.ax);
    return true;
}

// A write of zero bytes is DOS's own cut at the position. DOSBox answers it
// with success on a disk image and leaves the file as it was, so the length
// is asked afterwards; a file opened for writing whose start was to be its
// end is then created anew under its name, which the write brings
// (file_services.h), 3Ch cutting everywhere. 3Ch gives a
// handle in compatibility mode, so the file is opened once more to deny
// writing to others, and that handle takes the stream's own number (46h):
// the stream keeps its handle and its hold. When that open is refused, the
// create's handle takes the number instead, without the hold. The stream's
// handle stays open meanwhile, so that no new handle can take its number.
// Once the file is created anew its old text is gone, and the copy must go
// on into it: should the move be refused too, the stream's old handle
// (which knows the file as it was) is closed, and a plain copy of the
// create's handle takes the number that this frees, the lowest closed one.
// When even that fails, the number stays closed: the first write then fails,
// and the run ends as a failed write does, with the file empty. Only a DOS
// whose zero-byte write does not cut comes here, and DOSBox ignores sharing
// modes; under SHARE the re-create of a file that this program holds would
// be refused, and the open would fail with the file as it was.
long cut_at_position(handle_t handle, const char* name) {
    const long here = move(handle, 1, 0);
    if (here == -1 || transfer(0x40, handle, "", 0) == -1) return -1;
    const long length = move(handle, 2, 0);
    if (length == here) {
        breaks.changed = true;
        return 0;
    }
    if (here != 0) return -1;
    handle_t created = no_handle;
    if (!dos_create_normal(name, &created)) return -1;
    handle_t held = no_handle;
    const bool reopened = open_with(name, write_deny_write, &held);
    bool moved = force_duplicate(reopened ? held : created, handle);
    if (reopened) dos_close(held);
    if (!moved) {
        dos_close(handle);
        handle_t copy = no_handle;
        moved = duplicate(created, &copy);
        if (moved && copy != handle) dos_close(copy);
    }
    dos_close(created);
    return 0;
}

// DOS takes all it can: a short count is a full disk.
long dos_finish_write(handle_t, const void*, std::size_t, long taken) { return taken; }

// The cut, with a break kept waiting until it is done. Out of the way of
// the plain write, which every progress line and unit takes: inlined there,
// its registers would be saved at every write.
[[gnu::noinline]] long cut_holding_breaks(handle_t handle, const char* name) {
    hold_breaks();
    const long cut = cut_at_position(handle, name);
    settle_breaks();
    return cut;
}

long dos_write(handle_t handle, const void* bytes, std::size_t n) {
    if (n != 0) return transfer(0x40, handle, bytes, n);
    return cut_holding_breaks(handle, static_cast<const char*>(bytes));
}

// Every stream's buffer is a run of the pool's blocks: tests/dos/build_checks.cpp
// checks it, where the streams' sizes are known too.
constinit dos::stream_pool buffers;

void* dos_obtain(std::size_t n) { return buffers.obtain(n); }
void dos_release(void* memory) { buffers.release(memory); }
bool dos_at_exit(void (*function)()) { return std::atexit(function) == 0; }

}  // namespace

// INT 23h: DOS calls it when it meets a Ctrl-C or Ctrl-Break, from inside
// whichever call it was making, with the program's stack. While breaks
// wait it marks the break and returns (IRET, every register as it was), so
// that DOS goes on with its call. Else it writes the message straight to
// the handle (40h), never through a stream that may be in the middle of a
// flush, and ends the process with the status (4Ch), which closes every
// file: AUTOFILE.DAT keeps the whole writes made so far. The message's
// length is taken and zeroed at once, so that a second break, which DOS may
// meet during that very write and which enters the handler again, ends the
// process at once rather than write the message twice.
asm(R"(
    .section .text.dos_break, "ax"
    .code16
    .globl dos_break
dos_break:
    cmpb $0, %cs:dos_break_ends
    jne 1f
    movb $1, %cs:dos_break_waits
    iret
1:  pushw %cs
    popw %ds
    xorw %cx, %cx
    xchgw dos_break_length, %cx
    jcxz 2f
    movw $0x4000, %ax
    movw dos_break_handle, %bx
    movw dos_break_text, %dx
    int $0x21
2:  movw dos_break_exit, %ax
    int $0x21
    .code16gcc
    .previous
)");

namespace {

// Points INT 23h at segment:offset by writing its vector (at 0000:008Ch)
// itself: DOS may meet a break at the start of any call, 25h among them,
// and end the program by its own handler there. DOS puts back the vector it
// saved in the PSP as the program ends, however it was set.
void set_break_vector(std::uint16_t segment, std::uint16_t at) {
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "pushw %%fs\n\t"
        "pushw %w2\n\t"
        "popw %%fs\n\t"
        "movw %w1, %%fs:0x8c\n\t"
        "movw %w0, %%fs:0x8e\n\t"
        "popw %%fs\n\t"
        "popfw"
        :
        : "r"(static_cast<std::uint32_t>(segment)), "r"(static_cast<std::uint32_t>(at)),
          "r"(std::uint32_t{0})
        : "memory");
}

// The handler in place, as the program starts: breaks wait for the ends.
void point_break_at_handler() {
    std::uint16_t segment = 0;
    asm volatile("movw %%cs, %w0" : "=r"(segment));
    set_break_vector(segment,
                     static_cast<std::uint16_t>(offset(reinterpret_cast<const void*>(&dos_break))));
}

// The ends given, or given back: then the vector that DOS saved in the PSP
// (at 0Eh) as the program started, the one it puts back at the end.
void dos_end_on_break(handle_t handle, const break_end* untouched, const break_end* cut) {
    breaks.untouched = untouched;
    breaks.cut = untouched == nullptr ? nullptr : cut;
    breaks.handle = handle;
    if (breaks.cut != nullptr) {
        settle_breaks();
        return;
    }
    std::uint16_t at = 0;
    std::uint16_t segment = 0;
    asm volatile("movw 0x0e, %w0\n\tmovw 0x10, %w1" : "=r"(at), "=r"(segment) : : "memory");
    set_break_vector(segment, at);
}

// Whether handle h of this process is closed, as its handle table in the
// PSP says (DOS 3.0 and later: the table's size at PSP:32h, its far address
// at PSP:34h; an entry of FFh is a closed handle), whatever IOCTL answers:
// a resident program may change what that says of a closed handle. The PSP
// is at offset 0 of the program's segment.
bool handle_closed(handle_t h) {
    std::uint16_t size = 0;
    std::uint16_t table = 0;
    std::uint16_t segment = 0;
    asm volatile("movw 0x32, %w0\n\tmovw 0x34, %w1\n\tmovw 0x36, %w2"
                 : "=r"(size), "=r"(table), "=r"(segment)
                 :
                 : "memory");
    if (static_cast<std::uint16_t>(h) >= size) return true;
    const std::uint32_t entry_at = static_cast<std::uint16_t>(table + h);
    std::uint32_t entry = 0;
    asm volatile("movw %w1, %%fs\n\tmovzbl %%fs:(%2), %0"
                 : "=r"(entry)
                 : "r"(static_cast<std::uint32_t>(segment)), "r"(entry_at)
                 : "memory");
    return entry == 0xFF;
}

}  // namespace

// DOS gives every program its AUX and PRN on handles 3 and 4.
constinit const handle_t aux_handle = 3;
constinit const handle_t printer_handle = 4;

constinit const file_services native_table{
    .open_read = dos_open_read,
    .get_attributes = dos_get_attributes,
    .create_normal = dos_create_normal,
    .open_write = dos_open_write,
    .read = dos_read,
    .move_back = dos_move_back,
    .is_char_device = dos_is_char_device,
    .same_file = dos_same_file,
    .same_name = dos_same_name,
    .hold = dos_hold,
    .write = dos_write,
    .finish_write = dos_finish_write,
    .close = dos_close,
    .obtain = dos_obtain,
    .release = dos_release,
    .at_exit = dos_at_exit,
    .end_on_break = dos_end_on_break,
};

// A parent may start the program with handles 0, 1 or 2 closed; the first
// files it opens would then take those numbers, and standard output's texts
// would land in AUTOFILE.DAT. Each one closed is opened on NUL first. Before
// anything, a break is the program's own to end (see end_on_break); DOS
// sends no signals: there is nothing else to settle.
void prepare_process() {
    point_break_at_handler();
    for (handle_t h = 0; h <= 2; ++h) {
        if (!handle_closed(h)) continue;
        handle_t nul = no_handle;
        if (!open_with("NUL", h == 0 ? 0 : 1, &nul) || nul == h) continue;
        force_duplicate(nul, h);
        dos_close(nul);
    }
}

}  // namespace platform
