# Cross-builds for Linux on another processor with Debian's cross compilers
# (g++-TRIPLET); the programs, the tests among them, run here under
# qemu-user with the target's libraries. The target is AUTOFILE_LINUX_TARGET,
# a row of cmake/linux-targets.txt by its Debian architecture (the presets
# linux-ARCH set it), which gives the triplet and qemu's name.
include(${CMAKE_CURRENT_LIST_DIR}/cross-flags.cmake)
# try_compile's projects read this file too, with the target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AUTOFILE_LINUX_TARGET)
if(NOT AUTOFILE_LINUX_TARGET)
  message(FATAL_ERROR "cmake/linux-cross.cmake: set AUTOFILE_LINUX_TARGET to a Debian "
    "architecture of cmake/linux-targets.txt (the presets linux-ARCH do)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-target-row.cmake)
linux_target_row(deb ${AUTOFILE_LINUX_TARGET})
if(NOT linux_row_deb)
  message(FATAL_ERROR "cmake/linux-targets.txt has no row for ${AUTOFILE_LINUX_TARGET}")
endif()
set(linux_triplet ${linux_row_triplet})
set(qemu_processor ${linux_row_qemu})
# The scan's variant that the tests expect of this build.
set(AUTOFILE_EXPECTED_SCAN ${linux_row_scan} CACHE STRING "The scan variant the build must take")
string(REGEX REPLACE "-.*" "" linux_processor "${linux_triplet}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${linux_processor})
set(CMAKE_C_COMPILER ${linux_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${linux_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${linux_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The .deb's architecture, as dpkg names it.
set(AUTOFILE_DEB_ARCHITECTURE ${AUTOFILE_LINUX_TARGET} CACHE STRING "The .deb's architecture")

# The cross compiler's own C library, its loader's match, even where the
# machine also has that architecture's libc6 (multiarch), which the host's
# loader cache names first.
find_program(QEMU_USER NAMES qemu-${qemu_processor} NO_CMAKE_FIND_ROOT_PATH)
if(QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER} -L /usr/${linux_triplet}
    -E LD_LIBRARY_PATH=/usr/${linux_triplet}/lib)
endif()
