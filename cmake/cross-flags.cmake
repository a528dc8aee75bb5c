# Read by the cross toolchain files: a packager's build flags are for the
# build machine's own compiler (Debian's -z relro means nothing to these
# linkers), so they never reach a cross build.
set(ENV{CPPFLAGS} "")
set(ENV{CFLAGS} "")
set(ENV{CXXFLAGS} "")
set(ENV{LDFLAGS} "")
