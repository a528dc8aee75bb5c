// autofile: turns the macro file KALVERO.MAC into AUTOFILE.DAT, copying its
// text up to and including the first chunk that begins with the marker.
#include <algorithm>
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

// A message goes to standard output, or to standard error when standard
// output writes into one of the two files (see text_messages).
template <std::size_t N>
void show(const char (&text)[N]) {
    if (text_stream* to = text_messages()) text_write_block(text, N - 1, to);
}

constexpr char cannot_write[] = "Non posso scrivere il file AUTOFILE.DAT .";
constexpr char interrupted[] = "Conversione interrotta.";
// How a break by the user ends the run: before AUTOFILE.DAT is created or
// cut as a failed open does (status 1, the file as it was), from then on as
// a failed write does (status 2, a clean beginning of the text).
constexpr platform::break_end break_untouched{interrupted, sizeof interrupted - 1, 1};
constexpr platform::break_end break_cut{cannot_write, sizeof cannot_write - 1, 2};

// The progress text lives on from one read to the next, and mostly only its
// last digit changes: the number is stepped in place, and written out anew
// only when it gains or loses a digit or a sign.
constexpr char words[] = "Attendere, conversione della riga: ";
// Three groups of 16 bytes, which the inline put copies whole (the longest
// text, with -32768, is 43 bytes).
char progress[48] = "Attendere, conversione della riga: 0\r";
char* digits_end = progress + sizeof words;  // where the CR stands
std::size_t progress_size = sizeof words + 1;
std::int16_t shown = 0;
// How many counts more the last digit alone shows, moving by `one_step`:
// up to 9 for a count above zero (never past 32767, where the counter
// wraps), down to 1 for one below (0 and a shorter number take the sign
// or a digit away).
int ones_left = 9;
char one_step = 1;

// Adds one to the decimal digits before `end`, back to `first`; false when
// the carry would need a digit more.
bool step_up(const char* first, char* end) {
    for (char* d = end - 1; d >= first; --d) {
        if (*d != '9') {
            ++*d;
            return true;
        }
        *d = '0';
    }
    return false;
}

// Takes one from the digits; false when the leading one would become 0.
bool step_down(const char* first, char* end) {
    char* d = end - 1;
    for (; *d == '0'; --d) *d = '9';
    --*d;
    return !(d == first && *d == '0');
}

// The count written out anew, or stepped past a 9 or towards zero.
[[gnu::noinline]] void renumber(bool next) {
    char* const first = progress + sizeof words - 1;
    const bool stepped =
        next && (line > 0 ? step_up(first, digits_end)
                          : line < 0 && line != INT16_MIN && step_down(first + 1, digits_end));
    if (!stepped) {
        digits_end = std::to_chars(first, progress + sizeof progress - 1, line).ptr;
        *digits_end = '\r';
        progress_size = static_cast<std::size_t>(digits_end + 1 - progress);
    }
    const char last = digits_end[-1];
    if (line >= 0) {
        one_step = 1;
        ones_left = std::min('9' - last, INT16_MAX - line);
    } else {
        one_step = -1;
        ones_left = last - '1';
    }
}

void show_count() {
    // Mostly the count moves on by one and only its last digit changes.
    // (A count that goes below zero is settled anew by renumber.)
    if (static_cast<std::int16_t>(shown + 1) == line && --ones_left >= 0) {
        digits_end[-1] = static_cast<char>(digits_end[-1] + one_step);
    } else {
        renumber(static_cast<std::int16_t>(shown + 1) == line);
    }
    shown = line;
    // The text ends in CR and holds no LF.
    text_write_chunk(progress, progress_size, text_stdout);
}

}  // namespace

char* prendi() {
    line = static_cast<std::int16_t>(line + 1);
    show_count();
    return text_read_chunk(riga, sizeof riga, in, &stored);
}

int main() {
    // Standard output or error that writes into either file takes no text
    // from the start, not even the message that a file cannot be opened.
    text_protect(f1);
    text_protect(f2);
    // A break by the user ends the run from here on, never with the status
    // of a finished copy.
    text_end_on_break(break_untouched, break_cut);
    in = text_open(f1, "rt");
    if (in == nullptr) {
        show("Non posso aprire il file KALVERO.MAC .");
        std::exit(1);
    }
    out = text_open(f2, "wt");
    if (out == nullptr) {
        show("Non posso aprire il file AUTOFILE.DAT .");
        std::exit(1);
    }
    line = 0;
    bool write_failed = false;
    while (prendi() != nullptr) {
        // The marker holds no NUL, so the chunk begins with it exactly when
        // its first 11 bytes are the marker's, whatever stands after a
        // shorter chunk's NUL: the compare need not stop at one.
        // Mostly its first byte tells already.
        const bool marker = riga[0] == comp[0] && std::memcmp(riga, comp, sizeof comp - 1) == 0;
        // The first write the file refuses ends the copy: reading on would
        // only take time, an endless input for ever.
        // A chunk ends after its first LF: it holds none before its last byte.
        if (!text_write_chunk(riga, stored, out)) {
            write_failed = true;
            break;
        }
        if (marker || text_at_end(in)) break;
    }
    // A failed copy must not pass for a finished one.
    const bool read_failed = text_failed(in);
    write_failed |= text_failed(out);
    text_close(in);
    write_failed |= text_close(out) != 0;
    if (read_failed) {
        show("Non posso leggere il file KALVERO.MAC .");
        std::exit(2);
    }
    if (write_failed) {
        show(cannot_write);
        std::exit(2);
    }
    // The copy is whole: a break now ends the process as the system does.
    text_give_back_break();
    return 0;
}
