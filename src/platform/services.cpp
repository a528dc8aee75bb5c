#include "platform/file_services.h"

namespace platform {
namespace {
const file_services* current = nullptr;
}

const file_services& services() {
    if (current == nullptr) current = &native_services();
    return *current;
}

const file_services* use_services(const file_services* table) {
    const file_services* before = &services();
    current = table;
    return before;
}

}  // namespace platform
