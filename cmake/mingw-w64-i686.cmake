# autofile.exe for 32-bit Windows (g++-mingw-w64-i686-posix), run under
# Wine's 32-bit loader here (wine32, an i386 package).
set(mingw_triplet i686-w64-mingw32)
set(mingw_processor i686)
set(wine_loader wine)
# The scan's variant that the tests expect of this build (src/textio/scan.h).
set(AUTOFILE_EXPECTED_SCAN word32 CACHE STRING "The scan variant the build must take")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
