/*
 * Routes the streams' file, memory, exit and break calls through a table of plain functions to the
 * one installed file_system, which answers them from its maps. A service method starts with
 * failing(), which logs the call, runs the test's hook and settles whether a break or a fault is
 * due; log() then fills in the result and gives a break set for after the call its turn. Handles
 * lead by name to entries of `files`, so two handles on one file share its bytes but keep their
 * own positions. Memory is handed out as guarded blocks, whose checks abort the process when a
 * caller writes outside them.
 */
#include "fake_services.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "textio/table.h"

#if defined(AUTOFILE_ASSERTS) && defined(NDEBUG)
#error "this build promises its asserts (AUTOFILE_ASSERTS), but NDEBUG turns them off"
#endif

namespace fake {
namespace {

// The functions in the table carry no object of their own, so this pointer is how they find the
// live file_system; the constructor sets it and the destructor clears it.
file_system* installed = nullptr;

const char* word(op what) {
    switch (what) {
        case op::open_read:
            return "open_read";
        case op::get_attributes:
            return "attr";
        case op::create_normal:
            return "create";
        case op::open_write:
            return "open_write";
        case op::read:
            return "read";
        case op::move_back:
            return "back";
        case op::is_char_device:
            return "dev";
        case op::same_file:
            return "same";
        case op::same_name:
            return "name";
        case op::hold:
            return "hold";
        case op::write:
            return "write";
        case op::close:
            return "close";
        case op::obtain:
            return "obtain";
        case op::release:
            return "release";
        case op::at_exit:
            return "at_exit";
        case op::end_on_break:
            return "break";
    }
    return "?";
}

// The entries are matched to the members of platform::file_services by position alone, so their
// order must follow that struct. Lambdas without captures convert to plain function pointers.
const platform::file_services table{
    [](const char* n, int* h) { return file_system::current().open_read(n, h); },
    [](const char* n) { return file_system::current().get_attributes(n); },
    [](const char* n, int* h) { return file_system::current().create_normal(n, h); },
    [](const char* n, int* h, bool* ro) { return file_system::current().open_write(n, h, ro); },
    [](int h, void* b, std::size_t n) { return file_system::current().read(h, b, n); },
    [](int h, long n) { return file_system::current().move_back(h, n); },
    [](int h) { return file_system::current().is_char_device(h); },
    [](int a, int b) { return file_system::current().same_file(a, b); },
    [](int h, const char* n) { return file_system::current().same_name(h, n); },
    [](int h) { return file_system::current().hold(h); },
    [](int h, const void* b, std::size_t n) { return file_system::current().write(h, b, n); },
    // As on DOS: a short count is a full disk, and nothing is made again.
    [](int, const void*, std::size_t, long taken) { return taken; },
    [](int h) { return file_system::current().close(h); },
    [](std::size_t n) { return file_system::current().obtain(n); },
    [](void* p) { file_system::current().release(p); },
    [](void (*f)()) { return file_system::current().at_exit(f); },
    [](int h, const platform::break_end* untouched, const platform::break_end* cut) {
        file_system::current().end_on_break(h, untouched, cut);
    },
};

// The system's page size.
std::size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

guarded_block::guarded_block(std::size_t n, std::size_t alignment) {
    const std::size_t page = page_size();
    // Rounds up to whole pages with room for the alignment, then adds the guard page. With
    // 4096-byte pages and alignment 16, n = 100 gives 4096 + 4096, while n = 4096 gives 8192 +
    // 4096, since aligning the start down may need up to 15 bytes more.
    size_ = (n + alignment - 1 + page - 1) / page * page + page;
#ifdef _WIN32
    base_ = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // VirtualProtect fails without a place to store the old protection, so it is passed although
    // nothing reads it.
    DWORD was = 0;
    if (base_ == nullptr || ::VirtualProtect(base_ + size_ - page, page, PAGE_NOACCESS, &was) == 0)
        std::abort();
#else
    void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(at);
    if (::mprotect(base_ + size_ - page, page, PROT_NONE) != 0) std::abort();
#endif
    const auto end = reinterpret_cast<std::uintptr_t>(base_ + size_ - page);
    // Rounds the start down to the alignment, which must be a power of two for this mask. With n =
    // 100 and alignment 16 the block starts 112 bytes before the guard page, leaving 12 bytes of
    // slack; with n = 96 it ends right at the page.
    block_ = reinterpret_cast<unsigned char*>((end - n) & ~(std::uintptr_t{alignment} - 1));
    std::memset(block_, 0xA5, n);
    // What lies before the block, which no page can guard, holds a pattern
    // that the block's end checks: a write before it stops the test then.
    std::memset(base_, front_pattern, static_cast<std::size_t>(block_ - base_));
}

guarded_block::~guarded_block() {
    // Scans upward from the base, so the byte reported is the damaged one farthest from the block.
    // Damage ends in abort(), because a destructor cannot report it by throwing.
    for (const unsigned char* at = base_; at < block_; ++at)
        if (*at != front_pattern) {
            std::fprintf(stderr, "guarded_block: a write %td bytes before the block\n",
                         block_ - at);
            std::abort();
        }
#ifdef _WIN32
    ::VirtualFree(base_, 0, MEM_RELEASE);
#else
    ::munmap(base_, size_);
#endif
}

file_system::file_system() {
    files["<stdin>"].char_device = true;
    files["<stdout>"].char_device = true;
    files["<stderr>"].char_device = true;
    handles_[0] = {"<stdin>", 0};
    handles_[1] = {"<stdout>", 0};
    handles_[2] = {"<stderr>", 0};
    // Set before the table goes in, so that a service call made from then on, including any by the
    // reset below, finds this object.
    installed = this;
    before_ = platform::use_services(&table);
    text_table_reset();
}

file_system::~file_system() {
    // The reset comes first, while the table and `installed` still lead here, so any service call
    // it makes reaches this object and not the services being put back.
    text_table_reset();
    platform::use_services(before_);
    installed = nullptr;
}

file_system& file_system::current() {
    if (installed == nullptr) throw std::logic_error("no fake file system");
    return *installed;
}

// The sizes are those asked for, not those taken: refused and partial writes are listed too, and a
// cut shows as 0.
std::vector<std::size_t> file_system::writes(int handle) const {
    std::vector<std::size_t> sizes;
    for (const call& c : calls)
        if (c.what == op::write && c.handle == handle) sizes.push_back(c.n);
    return sizes;
}

int file_system::count(op what) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const call& c) { return c.what == what; }));
}

// Only reads, writes and moves back carry their byte count, as asked for: "open_read read512 back3
// close".
std::string file_system::trace() const {
    std::string line;
    for (const call& c : calls) {
        if (!line.empty()) line += ' ';
        line += word(c.what);
        if (c.what == op::read || c.what == op::write || c.what == op::move_back)
            line += std::to_string(c.n);
    }
    return line;
}

// Stores how many calls of the kind pass first: n = 3 gives 2, so two go through and the third
// fails. There is one such fault at a time; a new call replaces the one before.
void file_system::fail(op what, int n, long take) {
    fault_kind_ = what;
    fault_after_ = n - 1;
    fault_take_ = take;
}

// Whether the call of this kind now made is the armed one.
bool file_system::faulty(op what) {
    if (fault_after_ < 0 || what != fault_kind_) return false;
    // The count drops on each call of the kind and goes from 0 to -1 on the one that fails, which
    // disarms the fault.
    return fault_after_-- == 0;
}

// Three cases: a break given back ends with status 0, one met before any arming is kept for
// end_on_break(), and an armed one writes its message and ends. `end_process` must be set by then,
// as calling an empty std::function throws.
void file_system::end_by_break() {
    if (break_given_back_) {
        end_process(0);  // the system's own end, as DOS's
        return;
    }
    if (!break_armed_) {
        break_waiting = true;
        return;
    }
    const bool cut = file_changed;
    const std::string& message = cut ? break_cut : break_untouched;
    const auto h = handles_.find(break_handle);
    // The message goes straight into the file's bytes, so it is neither logged as a write nor
    // counted against `disk_room`. If the handle has been closed, it is dropped.
    if (h != handles_.end()) files.at(h->second.name).bytes += message;
    end_process(cut ? break_cut_status : break_untouched_status);
}

void file_system::break_if_due(bool after) {
    if (break_at < 0 || after != break_after || static_cast<long>(calls.size()) - 1 != break_at)
        return;
    // Cleared before the break is raised, so it comes once even if `end_process` throws or
    // returns.
    break_at = -1;
    end_by_break();
}

// The order matters: the call is logged first, so its place in the run is known to the break and
// to `fail_at`, and the hook runs before the caller looks at `files`, so what it changes there is
// seen by this very call.
bool file_system::failing(op what, int handle, std::size_t n, const char* name) {
    calls.push_back({what, handle, n, 0, name});
    if (before_call) before_call(calls.back());
    break_if_due(false);
    if (faulty(what)) {
        take_ = fault_take_;
        return true;
    }
    take_ = fail_take;
    return static_cast<long>(calls.size()) - 1 == fail_at;
}

// The result goes to the last logged call, so no other service call may be logged between
// failing() and this.
long file_system::log(long result) {
    calls.back().result = result;
    break_if_due(true);
    return result;
}

// Gives the lowest free number: with 0, 1 and 2 open the next is 3, but after closing 1 it is 1
// again. At the limit it returns -1, which opened() logs as a failure.
int file_system::take_handle(const std::string& name) {
    if (handles_.size() >= handle_limit) return -1;
    int h = 0;
    while (handles_.count(h) != 0) ++h;
    handles_[h] = {name, 0};
    return h;
}

bool file_system::opened(int handle) {
    calls.back().handle = handle;
    return log(handle >= 0);
}

// Follows one link only; a link that leads to another link's name is not followed further.
std::string file_system::resolve(const char* name) const {
    const auto link = links.find(name);
    return link == links.end() ? name : link->second;
}

bool file_system::open_read(const char* name, int* handle) {
    if (failing(op::open_read, -1, 0, name)) return log(0);
    auto f = files.find(resolve(name));
    if (f == files.end() || f->second.directory) return log(0);
    *handle = take_handle(f->first);
    return opened(*handle);
}

platform::name_state file_system::get_attributes(const char* name) {
    if (failing(op::get_attributes, -1, 0, name)) return log(0), platform::name_state::failed;
    // A directory counts as existing here, although the opens refuse it. The log holds 0 both for
    // a failed question and for a missing name; only the returned state tells them apart.
    const bool exists = files.count(resolve(name)) != 0;
    log(exists);
    return exists ? platform::name_state::exists : platform::name_state::not_found;
}

bool file_system::create_normal(const char* name, int* handle) {
    if (failing(op::create_normal, -1, 0, name) || files.count(name) != 0) return log(0);
    *handle = take_handle(name);
    // The file is made only once a handle is had, so running out of handles leaves no empty file
    // behind and `file_changed` as it was.
    if (*handle >= 0) {
        files[name] = file{};
        file_changed = true;
    }
    return opened(*handle);
}

// A read-only file opens as it does for root on POSIX: for the streams to
// compare and close.
bool file_system::open_write(const char* name, int* handle, bool* read_only) {
    // Opening cuts nothing: the position is 0 and the old bytes stay until they are written over
    // or a write of length 0 cuts them.
    if (failing(op::open_write, -1, 0, name)) return log(0);
    auto f = files.find(resolve(name));
    if (f == files.end() || f->second.directory) return log(0);
    *read_only = f->second.read_only;
    *handle = take_handle(f->first);
    return opened(*handle);
}

long file_system::read(int handle, void* bytes, std::size_t n) {
    if (failing(op::read, handle, n)) return log(-1);
    open_file& h = handles_.at(handle);
    const std::string& data = files.at(h.name).bytes;
    // The position can lie past the end when another handle has cut the file, so that is tested
    // before the unsigned subtraction. With 10 bytes, position 8 and n = 5, this gives 2; at the
    // end it gives 0, where a failure gives -1.
    const std::size_t got = h.pos >= data.size() ? 0 : std::min(n, data.size() - h.pos);
    std::memcpy(bytes, data.data() + h.pos, got);
    h.pos += got;
    return log(static_cast<long>(got));
}

bool file_system::move_back(int handle, long n) {
    if (failing(op::move_back, handle, static_cast<std::size_t>(n))) return log(0);
    open_file& h = handles_.at(handle);
    // A move to before the start is refused whole and leaves the position alone.
    if (n < 0 || static_cast<std::size_t>(n) > h.pos) return log(0);
    h.pos -= static_cast<std::size_t>(n);
    return log(1);
}

bool file_system::is_char_device(int handle) {
    // The outcome is ignored: a fault that falls on this call is used up but does not alter the
    // answer.
    failing(op::is_char_device, handle, 0);
    return log(files.at(handles_.at(handle).name).char_device);
}

// A refused question cannot tell: the answer is then yes.
bool file_system::same_file(int a, int b) {
    if (failing(op::same_file, a, 0)) return log(1);
    const std::string& name = handles_.at(a).name;
    // A device is not the same file even as itself, so two handles on the console may both be
    // used.
    return log(name == handles_.at(b).name && !files.at(name).char_device);
}

bool file_system::same_name(int handle, const char* name) {
    if (failing(op::same_name, handle, 0, name)) return log(1);
    const std::string& file = handles_.at(handle).name;
    return log(file == resolve(name) && files.count(file) != 0 && !files.at(file).char_device);
}

bool file_system::hold(int handle) {
    if (failing(op::hold, handle, 0)) return log(0);
    return log(held_elsewhere.count(handles_.at(handle).name) == 0);
}

long file_system::write(int handle, const void* bytes, std::size_t n) {
    const bool fault = failing(op::write, handle, n);
    // A fault with `take_` below 0 refuses the write outright; with 0 or more the write goes on
    // and takes at most that many bytes.
    if (fault && take_ < 0) return log(-1);
    open_file& h = handles_.at(handle);
    file& f = files.at(h.name);
    if (n == 0) {  // the DOS cut
        // It brings the name its file was opened by (file_services.h), for
        // a DOS whose own cut fails unseen: a cut without it is refused
        // here, so that every test of an existing output sees it.
        if (bytes == nullptr || resolve(static_cast<const char*>(bytes)) != h.name) return log(-1);
        if (!f.char_device) {
            // Cuts at the handle's position: a file of 100 bytes with the handle at 30 keeps its
            // first 30. On a device a cut succeeds and changes nothing.
            f.bytes.resize(h.pos);
            file_changed = true;
        }
        return log(0);
    }
    std::size_t take = n;
    if (fault) take = std::min(n, static_cast<std::size_t>(take_));
    if (f.char_device) {
        f.bytes.append(static_cast<const char*>(bytes), take);
        return log(static_cast<long>(take));
    }
    if (full.count(h.name) != 0) take = 0;
    take = std::min(take, disk_room);  // a full disk takes what fits
    disk_room -= take;
    // A short write marks the file, so later writes to it take 0. For n = 512 with a fault taking
    // 100, 100 bytes are stored and the next write returns 0, even if `disk_room` is left.
    if (take < n) full.insert(h.name);
    // Grows the file first, so that replace() overwrites exactly `take` bytes in place and leaves
    // those after them as they were.
    if (f.bytes.size() < h.pos + take) f.bytes.resize(h.pos + take);
    f.bytes.replace(h.pos, take, static_cast<const char*>(bytes), take);
    h.pos += take;
    return log(static_cast<long>(take));
}

bool file_system::close(int handle) {
    const bool fault = failing(op::close, handle, 0);
    handles_.erase(handle);  // the handle is gone either way
    return log(!fault);
}

// Each block is a guarded_block: one byte past a stream's buffer stops the
// test.
void* file_system::obtain(std::size_t n) {
    // The logged result stays at the 0 that failing() put there.
    if (failing(op::obtain, -1, n)) return nullptr;
    auto block = std::make_unique<guarded_block>(n);
    void* at = block->data();
    blocks_[at] = std::move(block);
    log(1);
    return at;
}

void file_system::release(void* memory) {
    failing(op::release, -1, 0);
    // Erasing the entry destroys the guarded block, which runs its check for writes before the
    // start. An address not given out here, null included, is only logged with 0.
    log(blocks_.erase(memory) == 1);
}

bool file_system::at_exit(void (*function)()) {
    if (failing(op::at_exit, -1, 0)) return log(0);
    if (keep_exit_functions) {
        exit_functions.push_back(function);
        return log(1);
    }
    return log(std::atexit(function) == 0);
}

// The call is logged with the handle, the untouched end's message length
// and its status (-1 when the break is given back).
void file_system::end_on_break(int handle, const platform::break_end* untouched,
                               const platform::break_end* cut) {
    failing(op::end_on_break, handle, untouched == nullptr ? 0 : untouched->n);
    break_handle = handle;
    // Both ends are needed to arm the break; a null for either gives it back.
    break_armed_ = untouched != nullptr && cut != nullptr;
    break_given_back_ = !break_armed_;
    // Copied by length, so the message needs no closing zero and the caller's structures need not
    // outlive the call.
    break_untouched.assign(break_armed_ ? untouched->message : "", break_armed_ ? untouched->n : 0);
    break_cut.assign(break_armed_ ? cut->message : "", break_armed_ ? cut->n : 0);
    break_untouched_status = break_armed_ ? untouched->status : -1;
    break_cut_status = break_armed_ ? cut->status : -1;
    log(break_untouched_status);
    // A break kept from before the arming is raised only now, after the log entry is complete and
    // both ends are stored.
    if (break_armed_ && break_waiting) {
        break_waiting = false;
        end_by_break();
    }
}

}  // namespace fake
