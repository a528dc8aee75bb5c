# autofile for Linux on 32-bit ARM, ARMv7 with hardware floating point
# (g++-arm-linux-gnueabihf), run under qemu-arm here.
set(linux_triplet arm-linux-gnueabihf)
set(linux_processor armv7l)
set(qemu_processor arm)
set(deb_architecture armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
