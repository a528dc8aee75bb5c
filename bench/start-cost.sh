#!/usr/bin/env bash
# What a whole run costs where the input is small and the start counts: the
# instructions of each PROGRAM, from its first to its last, as callgrind
# counts them (its loader's and its C library's start and end among them),
# converting the example (examples/KALVERO.MAC, 1,088 bytes) with standard
# output to /dev/null. For the statically linked program of the tarballs
# against the .deb's dynamically linked one, say.
#   start-cost.sh PROGRAM...
set -euo pipefail
. "$(dirname "$0")/../tests/support/runner.sh"
top=$(cd "$(dirname "$0")/.." && pwd)
harness() { echo "start-cost.sh: $*" >&2; exit 125; }
[ $# -ge 1 ] || harness "usage: start-cost.sh PROGRAM..."
command -v valgrind >/dev/null || harness "no valgrind (Debian package valgrind)"
. "$top/tests/support/scratch.sh"
for program; do
  program=$(realpath "$program")
  remove_scratch "$work/run" 2>/dev/null || true
  mkdir "$work/run"
  cp "$top/examples/KALVERO.MAC" "$work/run/"
  (cd "$work/run" && valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" \
    >/dev/null 2>"$work/said") || harness "$program under callgrind failed: $(tail -n 3 "$work/said")"
  total=$(sed -n 's/^totals: //p' "$work/out")
  [ -n "$total" ] || harness "callgrind wrote no total for $program"
  linked=dynamically
  readelf -l "$program" | grep -q INTERP || linked=statically
  printf '%s (linked %s): %d instructions for the whole run on a 1,088-byte input\n' \
    "$program" "$linked" "$total"
done
