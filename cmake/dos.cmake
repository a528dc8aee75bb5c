# Builds AUTOFILE.COM for DOS with the build machine's own GCC and binutils:
# 32-bit code for a 386 run in 16-bit real mode (-m16), no C library, linked
# by a script into an ELF file whose unused sections are dropped, then
# copied out as a flat image at 0100h. g++-12-multilib (or g++-multilib,
# where no cross compiler is installed) provides the 32-bit headers.
include(${CMAKE_CURRENT_LIST_DIR}/cross-flags.cmake)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(AUTOFILE_SYSTEM dos CACHE STRING "The target system: its build is cmake/system/AUTOFILE_SYSTEM.cmake" FORCE)
set(CMAKE_CXX_COMPILER g++)
# No C library to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# What the code must be compiled with, whatever CMAKE_CXX_FLAGS a preset or
# the user sets: these come after those flags on every compile line.
# Loops stay loops: GCC would otherwise turn the copy and fill functions
# into calls to themselves.
set(dos_required_flags "-m16 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-exceptions \
-fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector -fno-tree-loop-distribute-patterns \
-fno-threadsafe-statics -malign-data=abi -ffunction-sections -fdata-sections")
# Each compile also lists the headers it read (OBJECT.d), as the other
# builds do, for the release's buildinfo.
set(CMAKE_CXX_COMPILE_OBJECT
  "<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> ${dos_required_flags} -MD -MF <OBJECT>.d -o <OBJECT> -c <SOURCE>")
# What ships is built without its folder's name inside (CMakeLists.txt).
set(AUTOFILE_MAP_PATHS ON CACHE BOOL "Map the source folder out of the binaries" FORCE)
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(dos_linker_script ${CMAKE_CURRENT_LIST_DIR}/dos.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
  "ld -m elf_i386 --gc-sections --no-warn-rwx-segments -T \"${dos_linker_script}\" -Map=<TARGET>.map <OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>"
  "objcopy -O binary <TARGET>.elf <TARGET>")
