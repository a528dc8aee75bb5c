# Cross-builds for Linux on another processor with Debian's cross compilers
# (g++-TRIPLET); the programs, the tests among them, run here under
# qemu-user with the target's libraries. Included by the toolchain file of
# each processor, which sets linux_triplet, linux_processor and
# qemu_processor.
include(${CMAKE_CURRENT_LIST_DIR}/cross-flags.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${linux_processor})
set(CMAKE_C_COMPILER ${linux_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${linux_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${linux_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The .deb's architecture, as dpkg names it.
set(AUTOFILE_DEB_ARCHITECTURE ${deb_architecture} CACHE STRING "The .deb's architecture")

# The cross compiler's own C library, its loader's match, even where the
# machine also has that architecture's libc6 (multiarch), which the host's
# loader cache names first.
find_program(QEMU_USER NAMES qemu-${qemu_processor} NO_CMAKE_FIND_ROOT_PATH)
if(QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER} -L /usr/${linux_triplet}
    -E LD_LIBRARY_PATH=/usr/${linux_triplet}/lib)
endif()
