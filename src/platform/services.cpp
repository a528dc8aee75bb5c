/*
 * Keeps the service table in use, native_table until swapped.
 */
#include "platform/file_services.h"

namespace platform {

constinit const file_services* detail::current = &native_table;

const file_services* use_services(const file_services* table) {
    const file_services* before = detail::current;
    // Only the pointer is kept, so the table must outlive its use.
    detail::current = table;
    return before;
}

}  // namespace platform
