#!/usr/bin/env bash
# The buildinfo reads a build's dependency files whatever its folder's
# name holds: the same build folder as "plain" and as "with blank" (its
# dependency files, its compiler's record and its cache copied there),
# with one artifact to list, gives the same Installed-Build-Depends, and
# it names the package of a header that only the dependency files lead
# to (GoogleTest's, which a test build reads).
#   buildinfo_paths.sh BUILD
# BUILD is a configured and built folder of the default preset.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
build=$(cd "$1" && pwd -P)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
grep -rqs --include='*.d' /usr/include/gtest "$build" ||
  { echo "buildinfo_paths.sh: no dependency file of $build reads GoogleTest's headers" >&2; exit 125; }
# FIELD of a deb822 file, with its continuation lines.
field() { sed -n "/^$1:/,/^[^ ]/{/^$1:/p;/^ /p}" "$2"; }
mkdir "$work/dist"
echo artifact >"$work/dist/autofile-0.0.0.tar.gz"
for name in plain "with blank"; do
  mkdir -p "$work/$name/build"
  (cd "$build" && find . \( -name '*.d' -path '*/CMakeFiles/*' -o -name CMakeCXXCompiler.cmake -o -path ./CMakeCache.txt \) -print0 |
    cpio -0 -pdm --quiet "$work/$name/build")
  SOURCE_DATE_EPOCH=0 bash "$here/../../packaging/buildinfo.sh" 0.0.0 none "" "$work/dist" \
    "$work/$name/build" >"$work/$name.buildinfo"
done
plain=$(field Installed-Build-Depends "$work/plain.buildinfo")
blank=$(field Installed-Build-Depends "$work/with blank.buildinfo")
[ "$plain" = "$blank" ] || bad "a folder with a blank gives other Installed-Build-Depends: $(diff <(echo "$plain") <(echo "$blank") | sed -n 1,5p)"
grep -q ' libgtest-dev (= ' <<<"$blank" || bad "the header's package (libgtest-dev) is missing"
((failed)) || echo "buildinfo: a build folder with a blank reads its dependency files as a plain one ($(wc -l <<<"$blank") packages)"
exit "$failed"
