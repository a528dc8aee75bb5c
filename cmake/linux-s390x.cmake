# autofile for Linux on IBM Z, a big-endian machine
# (g++-s390x-linux-gnu), run under qemu-s390x here.
set(linux_triplet s390x-linux-gnu)
set(linux_processor s390x)
set(qemu_processor s390x)
set(deb_architecture s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
