#!/usr/bin/env bash
# Runs two builds of autofile on the same inputs and fails unless the files
# they write, what they show and their exit statuses are identical.
#   compare_builds.sh FIRST SECOND [EMULATOR-FOR-SECOND]
# Inputs: the example and every fuzz seed (its first byte dropped).
set -euo pipefail
first=$1 second=$2 emulator=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # DIR PROGRAM [EMULATOR]
  local status=0
  (cd "$1" && ${3:+$3} "$2" >console) || status=$?
  echo "$status" >"$1/status"
}

count=0
for input in "$here/../examples/KALVERO.MAC" "$here"/fuzz/corpus/*; do
  mkdir -p "$work/a" "$work/b"
  if [[ $input == */examples/* ]]; then cp "$input" "$work/a/KALVERO.MAC"
  else tail -c +2 "$input" >"$work/a/KALVERO.MAC"; fi
  cp "$work/a/KALVERO.MAC" "$work/b/KALVERO.MAC"
  run "$work/a" "$first"
  run "$work/b" "$second" "$emulator"
  for f in AUTOFILE.DAT console status; do
    cmp -s "$work/a/$f" "$work/b/$f" || { echo "differs on $(basename "$input"): $f"; exit 1; }
  done
  rm -rf "$work/a" "$work/b"
  count=$((count + 1))
done
echo "the two builds agree on all $count inputs"
