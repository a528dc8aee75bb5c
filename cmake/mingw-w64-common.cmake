# Cross-builds for Windows with MinGW-w64 (Debian's g++-mingw-w64-*-posix);
# the programs run under Wine here. Included by the toolchain file of each
# processor, which sets mingw_triplet, mingw_processor and wine_loader.
include(${CMAKE_CURRENT_LIST_DIR}/cross-flags.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${mingw_processor})
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One .exe that runs on a bare Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine's loaders are not on PATH.
find_program(WINE_LOADER NAMES ${wine_loader} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH)
if(WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_LOADER})
endif()
