// The file services that the text streams stand on: the few DOS calls the
// program makes (each one the INT 21h call of the DOS build), and the
// memory for stream buffers.
//
// The streams reach the operating system only through the table returned by
// services(), so a test can put a table of its own in its place, count
// the calls, shorten a write or refuse any one call.
//
// What the services keep between calls, all of it: the memory that
// obtain hands out (DOS: a fixed pool of blocks in the program's segment;
// elsewhere the C library's heap); the functions at_exit registered (DOS:
// the program's own start keeps them; elsewhere the C library); and, for
// end_on_break, the two ends, the message handle and whether a file has
// been created or cut yet, which create_normal and a write of zero bytes
// set (DOS and Windows; Windows also the main thread, which the handler
// stops, and the lock that keeps the handler out of such a call). Every
// other call learns nothing that a later one reads: what an open finds
// out comes back through its arguments.
#pragma once

#include <cstddef>

#include "platform/handle.h"

namespace platform {

enum class name_state { exists, not_found, failed };

struct file_services {
    // Open an existing file for reading only. Refused for a directory.
    bool (*open_read)(const char* name, handle_t* handle);
    // Attributes of a name: whether it exists. A missing name is
    // not_found; any other trouble is failed. A folder on the path that is
    // missing is failed on DOS and Windows (their "path not found") and
    // not_found on POSIX, where the system gives both one error.
    name_state (*get_attributes)(const char* name);
    // Create a new, empty file with the normal attribute, open for writing.
    bool (*create_normal)(const char* name, handle_t* handle);
    // Open an existing file for writing only, at its start. Refused for a
    // directory and for a read-only file. Where the system opens a
    // read-only file all the same (root on POSIX) or can open it to be
    // looked at (Windows: also a file whose open for writing it refused),
    // its handle comes back with *read_only set: it is only compared with
    // the standard streams, so that the message of the refusal cannot
    // reach it, and closed.
    bool (*open_write)(const char* name, handle_t* handle, bool* read_only);
    // Read up to n bytes at the current position: the count, 0 at the end,
    // -1 on failure.
    long (*read)(handle_t handle, void* bytes, std::size_t n);
    // Move the position back by n bytes from where it is.
    bool (*move_back)(handle_t handle, long n);
    // Whether the handle is a character device (a terminal, the null device).
    bool (*is_char_device)(handle_t handle);
    // Whether two open handles are one file (a link to it counts): cutting
    // or writing one would destroy what the other reads, or mix two texts.
    // Two handles on one FIFO are the same, and on POSIX so are two on one
    // pipe; devices never are. Where a handle cannot be examined, the
    // answer is yes. DOS has no call that compares two handles and always
    // answers no.
    bool (*same_file)(handle_t a, handle_t b);
    // Whether the open handle writes into the file that `name` leads to,
    // asked before that file is opened: no when the name leads to nothing
    // (or to nothing that can be examined, which no open of it can reach
    // either), yes when the handle cannot be examined. The same rules as
    // same_file otherwise, DOS's "no" included.
    bool (*same_name)(handle_t handle, const char* name);
    // Keeps the open file for this process's own writing until it is
    // closed, so that a second copy of the program cannot cut or write it
    // meanwhile. False only when another holds it: where the system keeps
    // no locks, the file goes unheld.
    bool (*hold)(handle_t handle);
    // Write n bytes: the count taken, which can be fewer than n, or -1 when
    // refused. A write of zero bytes cuts the file at the current position,
    // as on DOS; on a pipe there is nothing to cut, and it succeeds. Its
    // `bytes` are then the name the file was opened by: a system whose own
    // cut can fail without saying so (DOSBox on a disk image) creates the
    // file anew by it.
    long (*write)(handle_t handle, const void* bytes, std::size_t n);
    // Called only when a write of n bytes gave `taken`, not n: finishes it
    // where the system can (on POSIX a write that a signal interrupted, or
    // that a terminal or pipe took only in part), and gives the count taken
    // in all. Fewer than n only when the system takes no more (a full disk).
    // Kept apart from write, so that a write that takes every byte costs
    // one plain call.
    long (*finish_write)(handle_t handle, const void* bytes, std::size_t n, long taken);
    bool (*close)(handle_t handle);
    // Memory for the stream buffers; nullptr when there is none.
    void* (*obtain)(std::size_t n);
    void (*release)(void* memory);
    // Runs the function at every normal end of the process (atexit); false
    // when it cannot be registered.
    bool (*at_exit)(void (*function)());
    // What a break by the user (Ctrl-C, Ctrl-Break, a console closed) does
    // from now on, where the program decides it (DOS, whose own handler
    // would end the program with status 0, and Windows, whose console may):
    // it ends the process at once, without the end-of-process passes, the
    // message written to `handle` (no_handle: nowhere) - by `untouched`
    // until a file has been created (create_normal) or cut (a write of zero
    // bytes), by `cut` from then on. The system makes that switch at the
    // call itself: a break that it meets while such a call is made waits
    // until the call is done, and then ends the process by what the call
    // did. A break met before the first call (as the process starts) ends
    // it here, by `untouched`. Both ends must live on. Called again, it takes
    // the new handle and ends (a message stream withheld meanwhile), and
    // whether a file was cut stays as the calls made it. Both ends nullptr:
    // the break is given back to the system. Elsewhere (POSIX) nothing: a
    // signal ends the process with a status that is not 0.
    void (*end_on_break)(handle_t handle, const break_end* untouched, const break_end* cut);
};

// The handles of the auxiliary and printer streams (3 and 4): the devices
// this system gives every program there, or absent_device where it has none.
extern const handle_t aux_handle;
extern const handle_t printer_handle;

// This system's own services.
extern const file_services native_table;
inline const file_services& native_services() { return native_table; }

namespace detail {
extern const file_services* current;
}

// The table the streams use now. Asked for on every read and write, so it
// is a plain load: the pointer starts out at this system's table.
inline const file_services& services() { return *detail::current; }

// Put another table in place; gives back the one it replaces. The table
// must outlive its use.
const file_services* use_services(const file_services* table);

// Once at start, before any stream is used: settle what the process needs
// from the system (a closed pipe or an exceeded file-size limit must come
// back as a failed write rather than a signal, and a standard handle the
// process was started without must not be taken by a file).
void prepare_process();

}  // namespace platform
