#!/usr/bin/env bash
# The release is all or nothing, one at a time:
# - a release into a folder on a disk too small for it (a tmpfs of its own,
#   mounted in a mount namespace of the test's) fails and leaves the folder
#   as it was: the earlier artifacts with their bytes, no new or partial
#   file; into an empty folder there it is refused before anything is
#   built, the room it needs named;
# - two releases at once, from one checkout, or from two into one folder:
#   the second stops at once and says another release is running, the
#   first makes the release, into CHECKOUT's build/dist, where it stays.
#   all_or_nothing.sh CHECKOUT OTHER_CHECKOUT
# Both are clean clones of one commit that may be used up; DEBFULLNAME,
# DEBEMAIL and AUTOFILE_SITE are set by the caller.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
co=$(cd "$1" && pwd -P)
other=$(cd "$2" && pwd -P)
# The first release below makes CHECKOUT's build/dist: one already there
# is the caller's, and stays as it is.
if [ -e "$co/build/dist" ]; then
  echo "all_or_nothing.sh: $co/build/dist exists already; give a checkout without it" >&2
  exit 125
fi
. "$(dirname "$0")/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
release() { (cd "$1" && shift && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$@"); }

# --- a full disk: what the folder held before stays, byte for byte
mkdir "$work/small"
if unshare -m --propagation private true 2>/dev/null; then
  # shellcheck disable=SC2016  # expanded by the inner bash
  said=$(unshare -m --propagation private bash -c '
    set -euo pipefail
    small=$1 co=$2
    mount -t tmpfs -o size=256k tmpfs "$small"
    for f in AUTOFILE.ZIP autofile-0.9.0-dos.zip SHA256SUMS SHA256SUMS.asc; do echo "earlier $f" >"$small/$f"; done
    before=$( (cd "$small" && sha256sum -- * && ls -A) )
    status=0
    (cd "$co" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$small") >/dev/null 2>"$small/../said" || status=$?
    after=$( (cd "$small" && sha256sum -- * && ls -A) )
    echo "status $status"
    [ "$before" = "$after" ] && echo "kept" || { echo "changed:"; echo "$after"; }
    mkdir "$small/empty"
    # The first release configured build/release; a build would do it anew.
    configured=$(stat -c %y "$co/build/release/CMakeCache.txt" 2>/dev/null || echo none)
    status=0
    (cd "$co" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$small/empty") >/dev/null 2>"$small/../early" || status=$?
    built=built
    [ "$(stat -c %y "$co/build/release/CMakeCache.txt" 2>/dev/null || echo none)" != "$configured" ] ||
      built="nothing built"
    echo "early $status, $built, $(ls -A "$small/empty" | wc -l) files"
  ' _ "$work/small" "$co" 2>&1) || true
  case $said in
    "status 0"*) bad "a release fit on a disk of 256 KB: the case proves nothing" ;;
    "status "[1-9]*$'\n'"kept"$'\n'*)
      grep -q "No space left on device" "$work/said" ||
        bad "full disk: the release failed for another reason: $(tail -n 2 "$work/said")"
      echo "full disk: the release failed ($(tail -n 1 "$work/said")) and the folder is as it was" ;;
    *) bad "full disk: $said" ;;
  esac
  if [[ $said == *$'\n'"early 1, nothing built, 0 files" ]] &&
     grep -q "KB free, and the artifacts need about 12288 KB beside what it holds (an estimate)" "$work/early"; then
    echo "full disk, an empty folder: refused before the build ($(cat "$work/early"))"
  else
    bad "full disk, an empty folder: ${said##*$'\n'}: $(cat "$work/early")"
  fi
else
  echo "full disk: skipped, no mount namespace here (root is needed)"
fi

# --- two at once: while a release from CHECKOUT into its own build/dist
# runs, a second one from the same checkout and one from OTHER into the
# same folder both stop at once; the first makes the whole release, which
# stays there for the caller
(first=0; release "$co" >"$work/first.out" 2>&1 || first=$?; echo "$first" >"$work/first.status") &
# The others once the first holds its locks.
for ((i = 0; i < 600; i++)); do
  [ -d "$co/build/dist" ] && ! flock -n "$co/build/dist" true && ! flock -n "$co" true && break
  sleep 0.1
done
for pair in "from one checkout:$co:$work/elsewhere" "from two checkouts into one folder:$other:$co/build/dist"; do
  IFS=: read -r which from into <<<"$pair"
  second=0
  started=$SECONDS
  release "$from" "$into" >"$work/second.out" 2>&1 || second=$?
  waited=$((SECONDS - started))
  if [ "$second" = 1 ] && grep -q "another release is" "$work/second.out" && ((waited < 10)); then
    echo "two releases $which: the second stopped at once ($(tail -n 1 "$work/second.out"))"
  else
    bad "two releases $which: the second ended with $second after $waited s: $(tail -n 2 "$work/second.out")"
  fi
done
wait
[ "$(cat "$work/first.status")" = 0 ] || bad "the first release failed: $(tail -n 2 "$work/first.out")"
(cd "$co/build/dist" && sha256sum --quiet -c SHA256SUMS) || bad "the first release's SHA256SUMS does not check"
[ ! -e "$work/elsewhere" ] || bad "the refused release made its folder"
exit "$failed"
