// autofile: turns the macro file KALVERO.MAC into AUTOFILE.DAT, copying its
// text up to and including the first chunk that begins with the marker.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "textio/text_stream.h"

std::int16_t line;  // chunk reads so far, shown on the console
char riga[80];      // the current chunk and its NUL
text_stream* in;
text_stream* out;
const char f1[12] = "KALVERO.MAC";
const char f2[13] = "AUTOFILE.DAT";
const char comp[12] = "20  AFCBNPF";

namespace {

// How many bytes the last chunk held; NUL bytes of the file are data.
std::size_t stored;

template <std::size_t N>
void show(const char (&text)[N]) {
    text_write_block(text, N - 1, text_stdout);
}

[[noreturn]] void fail(int status) { std::exit(status); }

}  // namespace

char* prendi() {
    line = static_cast<std::int16_t>(line + 1);
    static constexpr char prefix[] = "Attendere, conversione della riga: ";
    char text[sizeof prefix + 8];
    std::memcpy(text, prefix, sizeof prefix - 1);
    char* end = std::to_chars(text + sizeof prefix - 1, text + sizeof text - 1, line).ptr;
    *end++ = '\r';
    text_write_block(text, static_cast<std::size_t>(end - text), text_stdout);
    return text_read_chunk(riga, sizeof riga, in, &stored);
}

int main() {
    in = text_open(f1, "rt");
    if (in == nullptr) {
        show("Non posso aprire il file KALVERO.MAC .");
        fail(1);
    }
    out = text_open(f2, "wt");
    if (out == nullptr) {
        show("Non posso aprire il file AUTOFILE.DAT .");
        fail(1);
    }
    line = 0;
    bool write_failed = false;
    while (prendi() != nullptr) {
        const bool marker = std::strncmp(riga, comp, std::strlen(comp)) == 0;
        write_failed |= !text_write_block(riga, stored, out);
        if (marker || text_at_end(in)) break;
    }
    // A failed copy must not pass for a finished one.
    const bool read_failed = text_failed(in);
    write_failed |= text_failed(out);
    text_close(in);
    write_failed |= text_close(out) != 0;
    if (read_failed) {
        show("Non posso leggere il file KALVERO.MAC .");
        fail(2);
    }
    if (write_failed) {
        show("Non posso scrivere il file AUTOFILE.DAT .");
        fail(2);
    }
    return 0;
}
