// The byte and string functions of the C library that the program calls,
// on DOS, where there is no C library: the plain code of runtime.h
// under their standard names. <cstring> is kept out, so that its
// declarations (each one noexcept) do not meet these
// definitions.
#include <cstddef>

#include "platform/dos/runtime.h"

using namespace platform::dos;

extern "C" {

void* memcpy(void* to, const void* from, std::size_t n) { return copy_bytes(to, from, n); }
void* memmove(void* to, const void* from, std::size_t n) { return move_bytes(to, from, n); }
void* memset(void* to, int value, std::size_t n) { return fill_bytes(to, value, n); }
void* memchr(const void* bytes, int value, std::size_t n) {
    return const_cast<void*>(memchr_bytes(bytes, value, n));
}
int memcmp(const void* a, const void* b, std::size_t n) { return compare_bytes(a, b, n); }
std::size_t strlen(const char* s) { return string_length(s); }
int strcmp(const char* a, const char* b) { return compare_strings(a, b); }
int strncmp(const char* a, const char* b, std::size_t n) { return compare_strings(a, b, n); }

}  // extern "C"
