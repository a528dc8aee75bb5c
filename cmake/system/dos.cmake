# DOS (cmake/dos.cmake, the toolchain): INT 21h file services, the
# program's own start, exit and byte functions, a flat .COM image, its size
# report, the helpers the DOS tests run around it, and the .zip. Read by the
# top CMakeLists.txt once the targets exist.
target_sources(textio PRIVATE src/platform/dos/services.cpp)

# No C library there: the program's own start, exit and byte functions,
# in the program itself so that the linker keeps them.
target_sources(autofile PRIVATE src/platform/dos/start.cpp src/platform/dos/libc.cpp
  # No code: what the build must be (the pool, the scan variant).
  tests/dos/build_checks.cpp)
set_target_properties(autofile PROPERTIES OUTPUT_NAME AUTOFILE SUFFIX .COM
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/dos.ld)
add_custom_command(TARGET autofile POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DMAP=$<TARGET_FILE:autofile>.map -P ${PROJECT_SOURCE_DIR}/cmake/dos-size.cmake
  VERBATIM)
# Its linker is a plain ld with a script: no whole-program optimisation.
set(system_ipo OFF)

# The small programs that the DOS tests run around it (tests/dos/*.S),
# plain 16-bit assembly; they ship in no package.
set(helper_dir ${CMAKE_BINARY_DIR}/tests/dos)
file(MAKE_DIRECTORY ${helper_dir})
set(helpers "")
foreach(helper prerun postrun hook loader badioctl record break nocut)
  string(TOUPPER ${helper} name)
  add_custom_command(OUTPUT ${helper_dir}/${name}.COM
    COMMAND as --32 -I ${PROJECT_SOURCE_DIR}/tests/dos -o ${helper}.o
            ${PROJECT_SOURCE_DIR}/tests/dos/${helper}.S
    COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat=binary -o ${name}.COM ${helper}.o
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/${helper}.S ${PROJECT_SOURCE_DIR}/tests/dos/resident.inc
            ${PROJECT_SOURCE_DIR}/tests/dos/program.inc
    WORKING_DIRECTORY ${helper_dir}
    VERBATIM)
  list(APPEND helpers ${helper_dir}/${name}.COM)
endforeach()
add_custom_target(dos_test_helpers ALL DEPENDS ${helpers})

# DOS reads names of eight letters and three: the folder and every file.
add_zip_target(autofile-${PROJECT_VERSION}-dos.zip AUTOFILE
  AUTOFILE.COM=$<TARGET_FILE:autofile>
  CONVERTI.BAT=${PROJECT_SOURCE_DIR}/examples/CONVERTI.BAT
  AUTOFILE.TXT=${PROJECT_SOURCE_DIR}/packaging/dos/AUTOFILE.TXT
  README.TXT=${PROJECT_SOURCE_DIR}/packaging/dos/README.TXT
  CHANGES.TXT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
  LICENSE.TXT=${PROJECT_SOURCE_DIR}/LICENSE)

# The example runs under DOSBox, or the runner named (tests/dos/freedos-run:
# FreeDOS under QEMU).
set(AUTOFILE_DOS_RUNNER ${PROJECT_SOURCE_DIR}/tests/dos/dosbox-run CACHE FILEPATH
  "What runs AUTOFILE.COM for the run-example target")
set(system_example_runner ${AUTOFILE_DOS_RUNNER})

# Its tests are the end-to-end cases and tests/dos/, run from the Linux
# build against AUTOFILE.COM under DOSBox or FreeDOS.
set(system_native_test "")
set(system_host_tests OFF)
