#!/usr/bin/env bash
# Fails when a source is not formatted as .clang-format says, when
# clang-tidy (.clang-tidy) warns on src/, or when shellcheck (.shellcheckrc)
# finds anything in a shell script, or a script turns a check off without
# saying why on the same line. Needs build/default configured
# (compile_commands.json; build$AUTOFILE_BUILD_SUBDIR/default when that is
# set); the Windows file is checked against MinGW-w64's headers when that
# compiler is installed. The tools are LLVM 14's, as .ci/run installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=clang-format-14
clang_tidy=clang-tidy-14

git ls-files '*.cpp' '*.h' | xargs $clang_format --dry-run --Werror
echo "format: every source as .clang-format says"

# Every script the project keeps: *.sh, and whatever starts with a bash line.
scripts=()
while read -r f; do
  case $f in
    *.sh) scripts+=("$f") ;;
    *) [ -f "$f" ] && head -c 64 "$f" | head -n 1 | grep -q '^#!.*bash' && scripts+=("$f") ;;
  esac
done < <(git ls-files)
shellcheck "${scripts[@]}"
if unexplained=$(grep -n '^ *# shellcheck disable=' "${scripts[@]}" | grep -v 'disable=[A-Z0-9,]*  # .'); then
  echo "a shellcheck disable without its reason on its line:"
  echo "$unexplained"
  exit 1
fi
echo "shellcheck: ${#scripts[@]} scripts clean, each disable with its reason"

native=(src/main.cpp src/start.cpp src/textio/*.cpp src/platform/services.cpp src/platform/posix.cpp)
# Some of GCC's flags mean nothing to clang: its link-time optimisation
# flags are ignored, its copy strategy is taken out of a copy of the
# compile commands.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed 's/ -mstringop-strategy=[a-z_]*//g' "build${AUTOFILE_BUILD_SUBDIR:-}/default/compile_commands.json" >"$commands/compile_commands.json"
$clang_tidy -p "$commands" --quiet --extra-arg=-Wno-ignored-optimization-argument "${native[@]}" 2>/dev/null
echo "clang-tidy: no warning in ${native[*]}"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-std=c++20 --extra-arg=-Isrc)
  # MinGW's C++ and system headers; clang brings its own compiler headers.
  while read -r dir; do
    case $dir in */c++* | */x86_64-w64-mingw32/include) args+=("--extra-arg=-isystem$dir") ;; esac
  done < <(
    x86_64-w64-mingw32-g++-posix -E -x c++ - -v </dev/null 2>&1 |
      sed -n '/#include <...> search starts here:/,/End of search list./{/^ /s/^ //p}')
  $clang_tidy --quiet "${args[@]}" src/platform/windows.cpp -- 2>/dev/null
  echo "clang-tidy: no warning in src/platform/windows.cpp"
fi

# The DOS files, as the dos preset compiles them (16-bit code for a 386).
dos=(src/platform/dos/services.cpp src/platform/dos/start.cpp src/platform/dos/libc.cpp)
$clang_tidy --quiet "${dos[@]}" -- -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions \
  -Isrc 2>/dev/null
echo "clang-tidy: no warning in ${dos[*]}"
