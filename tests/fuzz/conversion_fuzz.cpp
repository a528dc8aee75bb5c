// Arbitrary bytes as the macro file, through the whole conversion over the
// in-memory file services, against a plain reference built from the rules:
// the text of the file, its chunks, the marker, LF written as CR LF, and NUL
// bytes kept. The first byte picks standard output: odd, a device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/fake_services.h"
#include "../support/progress_texts.h"
#include "textio/table.h"

int autofile_main();

namespace {

const std::string marker = "20  AFCBNPF";

struct reference {
    std::string output;
    long reads = 0;
};

reference convert(const std::string& file) {
    // The text: up to the first Ctrl-Z, every CR dropped.
    std::string text;
    for (char b : file.substr(0, file.find('\x1a')))
        if (b != '\r') text += b;
    reference r;
    std::size_t pos = 0;
    for (;;) {
        ++r.reads;
        if (pos == text.size()) break;  // this read found the end
        std::size_t n = std::min<std::size_t>(79, text.size() - pos);
        const std::size_t lf = text.find('\n', pos);
        if (lf != std::string::npos && lf < pos + n) n = lf - pos + 1;
        const std::string chunk = text.substr(pos, n);
        pos += n;
        for (char b : chunk) r.output += b == '\n' ? std::string("\r\n") : std::string(1, b);
        if (chunk.compare(0, marker.size(), marker) == 0) break;
        // A chunk cut short by the end of the text has seen the end.
        if (chunk.back() != '\n' && chunk.size() < 79) break;
    }
    return r;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "conversion differs from the reference: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        fake::file_system fs;
        fs.files["KALVERO.MAC"].bytes = file;
        fs.stdout_is_device((data[0] & 1) != 0);
        text_settle_stdout();
        const int status = autofile_main();
        text_flush_standard();
        text_close_all();

        const reference want = convert(file);
        check(status == 0, "exit status");
        check(fs.files["AUTOFILE.DAT"].bytes == want.output, "output file");
        check(fs.console() == progress_texts(1, want.reads), "progress texts");
        check(fs.live_blocks() == 0, "buffers left");
        check(fs.open_handles() == 0, "handles left");
    }
    return 0;
}
