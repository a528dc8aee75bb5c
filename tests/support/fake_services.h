// In-memory file services behind the streams' seam: files in a map, every
// call logged with its byte count, and any one call made to fail.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_services.h"
#include "textio/text_stream.h"

namespace fake {

enum class op {
    open_read,
    get_attributes,
    create_normal,
    open_write,
    read,
    move_back,
    is_char_device,
    same_file,
    same_name,
    hold,
    write,
    close,
    obtain,
    release,
    at_exit,
    end_on_break
};

struct call {
    op what;
    int handle;        // the handle used or, for an open, given; else -1
    std::size_t n;     // bytes asked for or given, or moved back
    long result;       // bytes, or 1 / 0 for success / failure
    std::string name;  // the name of an open or attributes call
};

struct file {
    std::string bytes;
    bool read_only = false;
    bool directory = false;
    bool char_device = false;
};

// n bytes that end where a page begins that may be neither read nor
// written, so that a put, a mark or a search one byte past them stops the
// test at once, in every build and not only under the sanitizers; a write
// before them stops it when the block is given back. Their
// start keeps the alignment asked for, by default the 16 bytes of the
// system's own memory (so a block whose size is not a multiple of it has a
// few bytes of slack before the page; 1 leaves none), and they hold bytes
// that no fresh memory promises.
class guarded_block {
public:
    explicit guarded_block(std::size_t n, std::size_t alignment = 16);
    ~guarded_block();
    guarded_block(const guarded_block&) = delete;
    guarded_block& operator=(const guarded_block&) = delete;
    unsigned char* data() const { return block_; }

private:
    static constexpr unsigned char front_pattern = 0x5C;
    unsigned char* base_;
    std::size_t size_;
    unsigned char* block_;
};

// Installs itself as the streams' file services and resets the stream
// table; puts the native services back when it goes.
class file_system {
public:
    file_system();
    ~file_system();
    file_system(const file_system&) = delete;
    file_system& operator=(const file_system&) = delete;

    std::map<std::string, file> files;
    // Names that lead to another file, as a link does: name -> file.
    std::map<std::string, std::string> links;
    std::vector<call> calls;

    // Bytes that writes to files (not devices) may still add.
    std::size_t disk_room = std::numeric_limits<std::size_t>::max();
    // Makes the n-th call of one kind from now on fail (1: the next one),
    // as a test file system does, so that a call added elsewhere cannot
    // move the fault onto another. A write given `take` >= 0 takes that
    // many bytes instead of being refused, as a disk that is full from
    // then on.
    void fail(op what, int n = 1, long take = -1);
    // The fault sweep's way: the call that fails by its place in the whole
    // run (0-based), whatever its kind; `fail_take` as `take` above.
    long fail_at = -1;
    long fail_take = -1;
    // A file that a write took only part of (a full disk) takes no more.
    std::set<std::string> full;
    // Files that another copy of the program holds.
    std::set<std::string> held_elsewhere;
    // How many handles may be open at once, standard ones included.
    std::size_t handle_limit = 20;

    // What was written to standard output (handle 1).
    std::string& console() { return files["<stdout>"].bytes; }
    std::string& errors() { return files["<stderr>"].bytes; }
    void stdout_is_device(bool device) { files["<stdout>"].char_device = device; }
    // Makes a standard handle (1 or 2) write into the named file, as a
    // shell's redirection does.
    void redirect(int handle, const std::string& name) { handles_[handle] = {name, 0}; }

    // Sizes of the writes to one handle, in order.
    std::vector<std::size_t> writes(int handle) const;
    int count(op what) const;
    // The calls as one line of short words, e.g. "attr create dev obtain".
    std::string trace() const;
    std::size_t open_handles() const { return handles_.size(); }
    std::size_t live_blocks() const { return blocks_.size(); }
    // Where the handle stands in its file.
    std::size_t position(int handle) const { return handles_.at(handle).pos; }

    static file_system& current();

    // The service calls themselves.
    bool open_read(const char* name, int* handle);
    platform::name_state get_attributes(const char* name);
    bool create_normal(const char* name, int* handle);
    bool open_write(const char* name, int* handle, bool* read_only);
    long read(int handle, void* bytes, std::size_t n);
    bool move_back(int handle, long n);
    bool is_char_device(int handle);
    bool same_file(int a, int b);
    bool same_name(int handle, const char* name);
    bool hold(int handle);
    long write(int handle, const void* bytes, std::size_t n);
    bool close(int handle);
    void* obtain(std::size_t n);
    void release(void* memory);
    bool at_exit(void (*function)());
    void end_on_break(int handle, const platform::break_end* untouched,
                      const platform::break_end* cut);

    // What a break by the user would now do, as the program armed it: write
    // the message of `break_untouched` (before any create or cut) or of
    // `break_cut` to `break_handle` and end with its status. Unarmed (as
    // the process starts, or once it is given back): the messages empty and
    // the statuses -1.
    int break_handle = -1;
    std::string break_untouched, break_cut;
    int break_untouched_status = -1, break_cut_status = -1;
    // A file has been created or cut: what decides which end a break takes.
    bool file_changed = false;
    // A break by the user that the test raises: at the call with this place
    // in the whole run (0-based, as fail_at), before the call is made or,
    // with `break_after`, once it is done. It ends the process through
    // `end_process` with the armed end's status, or with 0 (DOS's own end)
    // once the break is given back; one met before the arming waits for it,
    // as the systems that let the program decide keep it.
    long break_at = -1;
    bool break_after = false;
    std::function<void(int status)> end_process;
    bool break_waiting = false;
    // The functions at_exit registered, when `keep_exit_functions` holds
    // them here rather than handing them to the C library.
    bool keep_exit_functions = false;
    std::vector<void (*)()> exit_functions;
    // Runs before each call is made, with the call as logged so far: a
    // name can change under the program at any moment.
    std::function<void(const call&)> before_call;

private:
    struct open_file {
        std::string name;
        std::size_t pos;
    };
    bool failing(op what, int handle, std::size_t n, const char* name = "");
    // A break raised now, if this call is the one (before or after it).
    void break_if_due(bool after);
    void end_by_break();
    bool break_armed_ = false;
    bool break_given_back_ = false;
    bool faulty(op what);
    bool opened(int handle);
    long log(long result);
    int take_handle(const std::string& name);
    std::string resolve(const char* name) const;

    std::map<int, open_file> handles_;
    // The armed fault of fail(): its kind, and how many calls of that kind
    // are still to pass before it.
    op fault_kind_ = op::open_read;
    int fault_after_ = -1;
    long fault_take_ = -1;
    long take_ = -1;  // what the write now failing takes
    // The blocks given out, by address.
    std::map<void*, std::unique_ptr<guarded_block>> blocks_;
    const platform::file_services* before_;
};

// Puts a text into a stream in one block; true when every byte was taken.
inline bool put(text_stream* stream, std::string_view text) {
    return text_write_block(text.data(), text.size(), stream);
}

}  // namespace fake
