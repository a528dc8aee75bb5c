# autofile.exe for 64-bit Windows (g++-mingw-w64-x86-64-posix), run under
# Wine's 64-bit loader here.
set(mingw_triplet x86_64-w64-mingw32)
set(mingw_processor x86_64)
set(wine_loader wine64)
# The scan's variant that the tests expect of this build (src/textio/scan.h).
set(AUTOFILE_EXPECTED_SCAN sse2 CACHE STRING "The scan variant the build must take")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
