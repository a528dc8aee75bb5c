#!/usr/bin/env bash
# Instructions per input byte of a Linux build for another processor, run
# by qemu-user with the counting plugin (counter.so, mode=all: every
# instruction of its user space, as callgrind counts it for the build
# machine's own program; the same figure for an amd64 build under
# qemu-x86_64), on the benchmark's macro text, standard output to a file
# and to /dev/null.
#   qemu-count.sh COUNTER.SO AUTOFILE-BENCH MB EMULATOR [ARG...] PROGRAM
# e.g. bench/qemu-count.sh build/default/bench/counter.so
#        build/default/bench/autofile-bench 4
#        $(tools/linux-targets.py emulator arm64) build/linux-arm64/autofile
set -euo pipefail
. "$(dirname "$0")/../tests/support/runner.sh"
harness() { echo "qemu-count.sh: $*" >&2; exit 125; }
[ $# -ge 5 ] || harness "usage: qemu-count.sh COUNTER.SO AUTOFILE-BENCH MB EMULATOR [ARG...] PROGRAM"
counter=$(realpath "$1") generator=$(realpath "$2") mb=$3
shift 3
emulator=$1
shift
run=("$@")
program=$(realpath "${run[-1]}")
run[-1]=$program
. "$(dirname "$0")/../tests/support/scratch.sh"
"$generator" --input "$work/KALVERO.MAC" --size "$mb" || harness "the input generator failed"
bytes=$(stat -c %s "$work/KALVERO.MAC")
for console in file null; do
  out=$work/console
  [ "$console" = file ] || out=/dev/null
  status=0
  (cd "$work" && "$emulator" -plugin "$counter,out=$work/count,mode=all" "${run[@]}" >"$out") ||
    status=$?
  [ "$status" = 0 ] || harness "the program ended with status $status"
  all=$(sed -n 's/^all //p' "$work/count")
  [ -n "$all" ] || harness "the counter wrote no count"
  awk -v n="$all" -v b="$bytes" -v c="$console" -v p="$(basename "$program")" -v e="$emulator" \
    'BEGIN { printf "%s under %s, standard output to %s: %.2f instructions per input byte (%d in all)\n",
             p, e, c == "file" ? "a file" : "/dev/null", n / b, n }'
  remove_scratch "$work/count"
done
