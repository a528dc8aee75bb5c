#!/usr/bin/env bash
# Two builds of autofile make the same system calls: each runs on the same
# input under strace (read, write, lseek, openat, close, fstat and fcntl,
# with the bytes of every write), standard output to a file and to
# /dev/null, and the two traces must be equal line for line once the
# addresses of buffers are taken out. With --past-loader, each trace starts
# at the program's first call of its own (fcntl(0, F_GETFD)), past the
# dynamic loader's: for a statically linked build against a dynamic one.
#   compare-calls.sh [--past-loader] OLD NEW INPUT...
set -euo pipefail
. "$(dirname "$0")/../tests/support/runner.sh"
past_loader=0
[ "${1:-}" != --past-loader ] || { past_loader=1; shift; }
old=$(realpath "$1") new=$(realpath "$2")
shift 2
. "$(dirname "$0")/../tests/support/scratch.sh"
differ=0
trace() {  # PROGRAM INPUT CONSOLE NAME
  mkdir "$work/$4"
  cp "$2" "$work/$4/KALVERO.MAC"
  (cd "$work/$4" && strace -qq -xx -s 1024 -e signal=none \
    -e trace=read,write,lseek,openat,close,fstat,newfstatat,fcntl -o "$work/$4.trace" "$1" >"$3")
  # Buffer addresses differ from build to build; nothing else may.
  if ((past_loader)); then
    sed -E 's/0x[0-9a-f]{6,}/ADDR/g' "$work/$4.trace" | sed -n '/^fcntl(0, F_GETFD)/,$p' >"$work/$4.calls"
    [ -s "$work/$4.calls" ] || { echo "compare-calls.sh: $1 made no fcntl(0, F_GETFD)" >&2; exit 125; }
  else
    sed -E 's/0x[0-9a-f]{6,}/ADDR/g' "$work/$4.trace" >"$work/$4.calls"
  fi
}
for input; do
  for console in file null; do
    out=$work/console.$console
    [ "$console" = file ] || out=/dev/null
    name=$(basename "$input").$console
    trace "$old" "$input" "$out" "old.$name"
    trace "$new" "$input" "$out" "new.$name"
    if cmp -s "$work/old.$name.calls" "$work/new.$name.calls" &&
       cmp -s "$work/old.$name/AUTOFILE.DAT" "$work/new.$name/AUTOFILE.DAT"; then
      echo "$name: the same $(wc -l <"$work/new.$name.calls") calls and the same AUTOFILE.DAT"
    else
      echo "$name: the calls or AUTOFILE.DAT differ:"
      diff "$work/old.$name.calls" "$work/new.$name.calls" | head -n 10 || true
      differ=1
    fi
  done
done
exit "$differ"
