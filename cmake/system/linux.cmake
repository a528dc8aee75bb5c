# Linux, the build machine's own system: the POSIX file services, Debian's
# hardening, the .deb, the benchmark, and every test on the build machine.
# Read by the top CMakeLists.txt once the targets exist.
target_sources(textio PRIVATE src/platform/posix.cpp)

# The scan's variant that the tests expect: a cross build's row named it
# (cmake/linux-cross.cmake); a native one is the row of this processor,
# by qemu's name for it, which is uname's (none: no expectation).
if(NOT AUTOFILE_EXPECTED_SCAN)
  include(${PROJECT_SOURCE_DIR}/cmake/linux-target-row.cmake)
  set(native_processor ${CMAKE_SYSTEM_PROCESSOR})
  if(native_processor MATCHES "^i[3-6]86$")
    set(native_processor i386)
  endif()
  linux_target_row(qemu ${native_processor})
  # Two rows share qemu-arm (armel and armhf): both take word32.
  if(linux_row_deb)
    set(AUTOFILE_EXPECTED_SCAN ${linux_row_scan})
  endif()
endif()

# A 32-bit machine (armhf, i386) opens, reads and cuts files past 2 GiB, and
# has a time past 2038, as a 64-bit one does: every file of the build,
# GoogleTest's among them, with the same 64-bit off_t and time_t.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_cxx_source_compiles("#include <ctime>
static_assert(sizeof(std::time_t) == 8);
int main() { return 0; }" AUTOFILE_TIME_BITS_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(AUTOFILE_TIME_BITS_64)
    add_compile_definitions(_TIME_BITS=64)
  endif()
endif()

# The portable program (the tarballs and the .rpm files): linked statically,
# so that it needs no loader and no library of the system it runs on, only
# its kernel (the ELF note of its C library names the oldest one).
option(AUTOFILE_STATIC "Link the program statically" OFF)
if(AUTOFILE_STATIC)
  # Position-independent too where the C library has the start file for it
  # (rcrt1.o: amd64, arm64 and i386 in Debian 12), so that it loads at an
  # address of its own each time; elsewhere where it was linked.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" AUTOFILE_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(AUTOFILE_STATIC_PIE)
    target_compile_options(autofile_flags INTERFACE -fPIE)
    target_link_options(autofile PRIVATE -static-pie)
  else()
    target_link_options(autofile PRIVATE -static)
  endif()
  # Its tarball (`--target tarball`), named by the Debian architecture.
  set(tarball_environment "")
  if(AUTOFILE_DEB_ARCHITECTURE)
    set(tarball_environment ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${AUTOFILE_DEB_ARCHITECTURE})
  endif()
  add_custom_target(tarball
    COMMAND ${tarball_environment} ${PROJECT_SOURCE_DIR}/packaging/make-tarball.sh
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
    DEPENDS autofile
    VERBATIM)
endif()

if(AUTOFILE_HARDENING)
  # Debian's: a stack protector, checked string functions where they can be
  # (they need an optimised build), read-only relocations bound at start,
  # and a position-independent program.
  target_compile_options(autofile_flags INTERFACE -fstack-protector-strong -Wformat
    -Werror=format-security $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_link_options(autofile_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
  # Bound at start anyway, a call into the C library (a write for every
  # progress line on a terminal) goes straight through its table entry,
  # without the jump of a lazy stub.
  target_compile_options(autofile_flags INTERFACE -fno-plt)
  # (A static program is not position-independent: it is loaded where it
  # was linked.)
  if(NOT AUTOFILE_STATIC)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set_target_properties(textio autofile PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

# Whoever publishes the package maintains it: taken from DEBFULLNAME and
# DEBEMAIL, as Debian's own tools take it, unless set here.
set(maintainer "")
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(AUTOFILE_MAINTAINER "${maintainer}" CACHE STRING
  "The .deb's maintainer, \"Name <address>\"; from DEBFULLNAME and DEBEMAIL by default")
# A build for another machine names its architecture and its strip (the
# toolchain file sets AUTOFILE_DEB_ARCHITECTURE).
set(deb_environment "")
if(AUTOFILE_DEB_ARCHITECTURE)
  set(deb_environment ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${AUTOFILE_DEB_ARCHITECTURE}
    STRIP=${CMAKE_STRIP})
endif()
add_custom_target(deb
  COMMAND ${deb_environment} ${PROJECT_SOURCE_DIR}/packaging/make-deb.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${AUTOFILE_MAINTAINER}
  DEPENDS autofile
  VERBATIM)

# The benchmark times and counts programs of this machine.
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(bench)
endif()

# The tests: the native services' own, and the fault sweep and the
# end-to-end harness, which fork and run here.
set(system_native_test posix_test.cpp)
set(system_host_tests ON)
