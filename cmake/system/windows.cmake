# Windows, cross-built with MinGW-w64 (cmake/mingw-w64*.cmake): the Win32
# file services, the version resource and manifest, and the .zip. Read by
# the top CMakeLists.txt once the targets exist.
target_sources(textio PRIVATE src/platform/windows.cpp)
# NtQueryInformationFile: a file's number without an access right.
target_link_libraries(textio PUBLIC ntdll)

# No link time in the .exe: two builds of one commit are the same bytes.
target_link_options(autofile_flags INTERFACE -Wl,--no-insert-timestamp)
# The processor as Windows names it, in the manifest and the .zip's name.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(windows_arch amd64)
  set(windows_bits 64)
else()
  set(windows_arch x86)
  set(windows_bits 32)
  # Windows XP (5.1) refuses a program that asks for a later subsystem,
  # and the linker's default is 6.0.
  target_link_options(autofile_flags INTERFACE -Wl,--subsystem,console:5.01)
endif()

# The version resource and the manifest that Windows reads from the .exe.
enable_language(RC)
configure_file(src/platform/windows.manifest.in windows.manifest @ONLY)
configure_file(src/platform/windows.rc.in windows.rc @ONLY)
target_sources(autofile PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/windows.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/windows.rc APPEND PROPERTY
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/windows.manifest)

add_zip_target(autofile-${PROJECT_VERSION}-win${windows_bits}.zip
  autofile-${PROJECT_VERSION}-win${windows_bits}
  autofile.exe=$<TARGET_FILE:autofile>
  CONVERTI.BAT=${PROJECT_SOURCE_DIR}/examples/CONVERTI.BAT
  autofile.txt=${PROJECT_SOURCE_DIR}/packaging/windows/AUTOFILE.TXT
  README.txt=${PROJECT_SOURCE_DIR}/packaging/windows/README.TXT
  CHANGELOG.txt=${PROJECT_SOURCE_DIR}/CHANGELOG.md
  LICENSE.txt=${PROJECT_SOURCE_DIR}/LICENSE)

# The example runs under Wine, quietly.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(system_example_runner ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# The helper that sends its console's Ctrl-C to the program
# (tests/batch/ctrl_c.sh); it ships in no package.
if(AUTOFILE_TESTS)
  add_executable(ctrl_c tests/batch/ctrl_c.cpp)
  target_link_libraries(ctrl_c PRIVATE autofile_flags)
endif()

# The unit tests run under Wine; the sweep forks and the end-to-end harness
# is POSIX: both run on the build machine, the latter against the .exe
# under the emulator.
set(system_native_test windows_test.cpp)
set(system_host_tests OFF)
