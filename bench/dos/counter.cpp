// A QEMU TCG plugin that counts the instructions a DOS program runs itself.
// COUNTED.COM (counted.S) runs the program between two marker instructions,
// `xchg bx,bx` (87h DBh), which nothing else runs; between them every
// instruction counts towards `all` (the program, DOS, the BIOS), and
// towards `own` when it lies in the 128 KB above the first marker, where
// DOS loads the program (the kernel, the resident shell and the BIOS lie
// below it or above the 640 KB). The wrapper's own EXEC, the one
// instruction of its own between the markers, lies within 16 bytes of the
// first and is left out.
//   qemu-system-i386 -icount shift=0,sleep=off -plugin counter.so,out=FILE
// FILE receives "own N", "all N" and "markers 2" on three lines as the
// second marker runs; it is not written when the program never returns.
//   qemu-aarch64 -plugin counter.so,out=FILE,mode=all PROGRAM
// counts every instruction that a Linux program runs under qemu-user (its
// user space, as callgrind counts it) and writes the same lines as it ends,
// the count in "all".
//
// Debian's QEMU ships no plugin header: the few functions used are declared
// here, with version 1 of the plugin interface (QEMU 7.2).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
using qemu_plugin_id_t = std::uint64_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using qemu_plugin_vcpu_udata_cb_t = void (*)(unsigned int vcpu_index, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
std::size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb*);
qemu_plugin_insn* qemu_plugin_tb_get_insn(const qemu_plugin_tb*, std::size_t);
std::uint64_t qemu_plugin_insn_vaddr(const qemu_plugin_insn*);
const void* qemu_plugin_insn_data(const qemu_plugin_insn*);
std::size_t qemu_plugin_insn_size(const qemu_plugin_insn*);
void qemu_plugin_register_vcpu_insn_exec_cb(qemu_plugin_insn*, qemu_plugin_vcpu_udata_cb_t,
                                            qemu_plugin_cb_flags, void*);
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
void qemu_plugin_register_vcpu_insn_exec_inline(qemu_plugin_insn*, qemu_plugin_op, void*,
                                                std::uint64_t);
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t, void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, qemu_plugin_udata_cb_t, void*);

[[gnu::visibility("default")]] extern const int qemu_plugin_version;
[[gnu::visibility("default")]] int qemu_plugin_install(qemu_plugin_id_t, const void* info, int argc,
                                                       char** argv);
}

const int qemu_plugin_version = 1;

namespace {

constexpr std::uint64_t wrapper_span = 16;       // the wrapper's EXEC, left out
constexpr std::uint64_t program_span = 0x20000;  // where DOS loads the program

std::string out_path;
bool counting = false;
std::uint64_t low = 0;  // the first marker's linear address
std::uint64_t own = 0;
std::uint64_t all = 0;
std::uint64_t markers = 0;

void write_counts() {
    std::FILE* f = std::fopen(out_path.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "own %llu\nall %llu\nmarkers %llu\n", static_cast<unsigned long long>(own),
                 static_cast<unsigned long long>(all), static_cast<unsigned long long>(markers));
    std::fclose(f);
}

// The counts are written as the second marker runs: QEMU's debug-exit port
// ends the process without the plugins' exit callbacks.
void marker_ran(unsigned int, void* userdata) {
    ++markers;
    counting = !counting;
    if (counting)
        low = reinterpret_cast<std::uintptr_t>(userdata);
    else
        write_counts();
}

void instruction_ran(unsigned int, void* userdata) {
    if (!counting) return;
    ++all;
    const std::uint64_t at = reinterpret_cast<std::uintptr_t>(userdata);
    if (at >= low + wrapper_span && at < low + program_span) ++own;
}

// Every instruction, counted inline.
void translated_all(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    const std::size_t n = qemu_plugin_tb_n_insns(tb);
    for (std::size_t i = 0; i < n; ++i)
        qemu_plugin_register_vcpu_insn_exec_inline(qemu_plugin_tb_get_insn(tb, i),
                                                   QEMU_PLUGIN_INLINE_ADD_U64, &all, 1);
}

void ended(qemu_plugin_id_t, void*) { write_counts(); }

void translated(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    const std::size_t n = qemu_plugin_tb_n_insns(tb);
    for (std::size_t i = 0; i < n; ++i) {
        qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const auto* bytes = static_cast<const unsigned char*>(qemu_plugin_insn_data(insn));
        const bool marker =
            qemu_plugin_insn_size(insn) == 2 && bytes[0] == 0x87 && bytes[1] == 0xDB;
        void* at =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(qemu_plugin_insn_vaddr(insn)));
        qemu_plugin_register_vcpu_insn_exec_cb(insn, marker ? marker_ran : instruction_ran,
                                               QEMU_PLUGIN_CB_NO_REGS, at);
    }
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const void*, int argc, char** argv) {
    bool every = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "out=", 4) == 0) out_path = argv[i] + 4;
        if (std::strcmp(argv[i], "mode=all") == 0) every = true;
    }
    if (out_path.empty()) {
        std::fprintf(stderr, "counter: no out=FILE given\n");
        return -1;
    }
    if (every) {
        qemu_plugin_register_vcpu_tb_trans_cb(id, translated_all);
        qemu_plugin_register_atexit_cb(id, ended, nullptr);
        return 0;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    return 0;
}
