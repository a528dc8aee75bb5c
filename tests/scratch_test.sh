#!/usr/bin/env bash
# remove_scratch (tests/support/scratch.sh) deletes what lies inside the script's
# own scratch folder and refuses everything else: the caller's folder, the
# checkout, the folders holding them, the scratch folder itself, and paths
# that leave it by .. or by a link.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
outside=$(mktemp -d)
trap 'rm -rf -- "$work" "$outside"' EXIT
touch "$outside/kept"
ln -s "$outside" "$work/link"
mkdir -p "$work/inner/deeper"
for path in "$PWD" "$here/.." / "$work" "$work/" "$work/inner/.." "$work/../$(basename "$work")" \
            "$outside" "$work/link/kept" "$work/link" ""; do
  if remove_scratch "$path" 2>/dev/null; then bad "removed $path"; fi
done
[ -e "$outside/kept" ] || bad "a file behind a link went"
[ -d "$work" ] || bad "the scratch folder itself went"
[ -d "$here" ] || bad "the checkout went"
remove_scratch "$work/inner" || bad "a folder inside was refused"
[ ! -e "$work/inner" ] || bad "a folder inside stayed"
# No scratch folder to be had (mktemp fails): the script stops before the
# trap could name the caller's folder, which keeps its files.
mkdir "$outside/caller"
touch "$outside/caller/kept"
if (cd "$outside/caller" && TMPDIR=$outside/missing bash -c '. "$1"; echo reached' _ "$here/support/scratch.sh") \
     2>/dev/null | grep -q reached; then
  bad "went on without a scratch folder"
fi
[ -e "$outside/caller/kept" ] || bad "the caller's folder went when no scratch folder could be made"
# The release test that makes a checkout's build/dist refuses one that has
# it already, before anything is built, and leaves it.
mkdir -p "$outside/co/build/dist" "$outside/other"
touch "$outside/co/build/dist/kept"
status=0
bash "$here/release/all_or_nothing.sh" "$outside/co" "$outside/other" 2>/dev/null || status=$?
[ "$status" = 125 ] || bad "all_or_nothing.sh went on over a checkout's build/dist: $status"
[ -e "$outside/co/build/dist/kept" ] || bad "all_or_nothing.sh removed a checkout's build/dist"
((failed == 0)) && echo "remove_scratch: only what lies inside the scratch folder goes"
exit "$failed"
