// The floor of autofile's own system calls: a program that reads and writes
// as autofile does on a CR LF macro file (the same 512-byte reads, the same
// output writes of 128 or 129 bytes and what each flush leaves, one progress
// text per chunk read, written at once on a character device or else through
// 512 bytes flushed in writes of 128) and does nothing else: no CR dropped or
// added, no marker test, no number formatted. It only finds the line ends,
// which tell where those calls fall.
//
// It relies on the input being what the benchmark makes: every line ends in
// CR LF, and there is no other CR and no Ctrl-Z.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t block = 512;
constexpr std::size_t stage = 128;
constexpr std::size_t chunk = 79;

// A progress text as long as most of autofile's.
constexpr char text[] = "Attendere, conversione della riga: 12345\r";
constexpr std::size_t text_size = sizeof text - 1;

int out = -1;
bool console_device = false;
char console[block];  // standard output's buffer, when it has one
std::size_t console_fill = 0;

unsigned char raw[8 * block];  // input bytes read and not yet written out
std::size_t head = 0;          // the first byte not yet written
std::size_t put = 0;           // the end of what autofile would have put
std::size_t tail = 0;          // the end of what was read
std::size_t held = 0;          // bytes autofile's output buffer would hold
std::size_t line = 0;          // bytes of the current line so far, its CR not counted

void show_progress() {
    if (console_device) {
        (void)!::write(1, text, text_size);
        return;
    }
    console_fill += text_size;
    while (console_fill > block) {
        for (std::size_t i = 0; i < block; i += stage) (void)!::write(1, console + i, stage);
        console_fill -= block;
    }
}

// One flush of autofile's output buffer: the bytes from head to `end`, in
// the writes its staging makes (a CR LF staged from the 128th place: 129).
void flush(std::size_t end) {
    while (head < end) {
        std::size_t w = end - head < stage ? end - head : stage;
        if (w == stage && end - head > stage && raw[head + stage - 1] == '\r') w = stage + 1;
        (void)!::write(out, raw + head, w);
        head += w;
    }
}

// n bytes that are neither CR nor LF, from `put` on.
void put_plain(std::size_t n) {
    while (held + n > block) {  // one more byte finds the buffer full
        const std::size_t take = block - held;
        flush(put + take);
        put += take;
        n -= take;
        held = 0;
    }
    held += n;
    put += n;
}

// A CR LF, which autofile holds as its LF alone.
void put_line_end() {
    if (held == block) {
        flush(put);
        held = 0;
    }
    held += 1;
    put += 2;
}

// The line grows by n bytes: a progress text for every chunk it starts.
void count_chunks(std::size_t n) {
    const std::size_t before = (line + chunk - 1) / chunk;
    line += n;
    for (std::size_t c = before; c < (line + chunk - 1) / chunk; ++c) show_progress();
}

}  // namespace

int main() {
    const int in = ::open("KALVERO.MAC", O_RDONLY);
    out = ::open("AUTOFILE.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    struct stat st {};
    console_device = ::fstat(1, &st) == 0 && S_ISCHR(st.st_mode);
    for (std::size_t i = 0; i < block; ++i) console[i] = text[i % text_size];

    for (;;) {
        if (tail + block > sizeof raw) {
            std::memmove(raw, raw + head, tail - head);
            put -= head;
            tail -= head;
            head = 0;
        }
        const ssize_t got = ::read(in, raw + tail, block);
        if (got <= 0) break;
        tail += static_cast<std::size_t>(got);
        // Line by line, up to the last CR LF read.
        for (;;) {
            const void* lf = std::memchr(raw + put, '\n', tail - put);
            if (lf == nullptr) break;
            const std::size_t cr = static_cast<const unsigned char*>(lf) - raw - 1;
            count_chunks(cr - put + 1);
            put_plain(cr - put);
            put_line_end();
            line = 0;
        }
        // A line that goes on in the next block; its CR may be the last byte.
        const std::size_t open = tail - put - (raw[tail - 1] == '\r' ? 1 : 0);
        count_chunks(open);
        put_plain(open);
    }
    flush(put);
    if (!console_device && console_fill > 0) {
        for (std::size_t i = 0; i < console_fill; i += stage)
            (void)!::write(1, console + i, console_fill - i < stage ? console_fill - i : stage);
    }
    return 0;
}
