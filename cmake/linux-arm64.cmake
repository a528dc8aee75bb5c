# autofile for Linux on 64-bit ARM (g++-aarch64-linux-gnu), run under
# qemu-aarch64 here.
set(linux_triplet aarch64-linux-gnu)
set(linux_processor aarch64)
set(qemu_processor aarch64)
set(deb_architecture arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
