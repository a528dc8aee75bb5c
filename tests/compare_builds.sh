#!/usr/bin/env bash
# Runs builds of autofile on the same inputs and fails unless the files
# they write, what they show and their exit statuses are all those of the
# first:
#   compare_builds.sh FIRST [OTHER EMULATOR-FOR-OTHER]...
# EMULATOR may be "" for a native build. Inputs: the example, every fuzz
# seed (its first byte dropped), and 3 MB of macro text whose marker comes
# at the end: lines short and long (cut into 79-byte pieces), CR LF and a
# bare LF now and then, so that the read and write buffers turn over
# thousands of times and the counter passes 32767.
set -euo pipefail
. "$(dirname "$0")/support/runner.sh"
first=$1
shift
(($# % 2 == 0)) || { echo "compare_builds.sh: each other build needs its emulator"; exit 125; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support/scratch.sh"

run() {  # DIR PROGRAM [EMULATOR]
  local status=0
  (cd "$1" && ${3:+$3} "$2" >console) || status=$?
  echo "$status" >"$1/status"
}

awk 'BEGIN {
  for (i = 0; size < 3 * 1024 * 1024; i++) {
    line = sprintf("riga %06d del file macro", i)
    if (i % 7 == 0) { while (length(line) < 150 + i % 40) line = line " e ancora" }
    end = (i % 101 == 0) ? "\n" : "\r\n"
    printf "%s%s", line, end
    size += length(line) + length(end)
  }
  printf "20  AFCBNPF fine\r\nresto\r\n"
}' >"$work/3MB.MAC"

count=0
for input in "$here/../examples/KALVERO.MAC" "$here"/fuzz/corpus/* "$work/3MB.MAC"; do
  mkdir -p "$work/a"
  if [[ $input == */corpus/* ]]; then tail -c +2 "$input" >"$work/a/KALVERO.MAC"
  else cp "$input" "$work/a/KALVERO.MAC"; fi
  run "$work/a" "$first"
  others=("$@")
  for ((i = 0; i < ${#others[@]}; i += 2)); do
    mkdir -p "$work/b"
    cp "$work/a/KALVERO.MAC" "$work/b/KALVERO.MAC"
    run "$work/b" "${others[i]}" "${others[i + 1]}"
    for f in AUTOFILE.DAT console status; do
      cmp -s "$work/a/$f" "$work/b/$f" ||
        { echo "$(basename "${others[i]}") differs on $(basename "$input"): $f"; exit 1; }
    done
    remove_scratch "$work/b"
  done
  remove_scratch "$work/a"
  count=$((count + 1))
done
echo "the $(($# / 2 + 1)) builds agree on all $count inputs"
