#!/usr/bin/env bash
# foreign-shlibs.sh makes BUILD/shlibs anew each time, and removes only a
# folder of its own (the one that holds its mark): a shlibs folder without
# the mark, or a link of that name, is left as it is, and the script ends
# with 1 before it downloads anything.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
script=$(cd "$(dirname "$0")/../../packaging" && pwd)/foreign-shlibs.sh
. "$(dirname "$0")/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
mkdir -p "$work/plain/shlibs" "$work/linked" "$work/other"
echo "mine" >"$work/plain/shlibs/notes.txt"
echo "theirs" >"$work/other/notes.txt"
: >"$work/other/.autofile-foreign-shlibs"
ln -s "$work/other" "$work/linked/shlibs"
for build in plain linked; do
  status=0
  said=$(bash "$script" arm64 "$work/$build" 2>&1) || status=$?
  [ "$status" = 1 ] || bad "$build: status $status, not 1"
  grep -q "is not this script's folder" <<<"$said" || bad "$build: nothing said: $said"
done
[ "$(cat "$work/plain/shlibs/notes.txt" 2>/dev/null)" = mine ] || bad "a shlibs folder without the mark was touched"
[ "$(cat "$work/other/notes.txt" 2>/dev/null)" = theirs ] || bad "the folder behind a shlibs link was touched"
[ -L "$work/linked/shlibs" ] || bad "the link was removed"
((failed)) || echo "foreign-shlibs: a shlibs folder it did not make, and a link, are left as they are"
exit "$failed"
