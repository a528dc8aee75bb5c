#!/usr/bin/env bash
# Runs the example batch file as a user's batch job would, in a scratch
# folder with the program beside it, and checks which branch it took:
#   run.sh PROGRAM SHELL...
# SHELL is the command that runs a batch file, e.g. "wine64 cmd /c".
# Cases: a good input; a missing input and a read-only AUTOFILE.DAT
# (ERRORLEVEL 1); a disk that fills, made with a file-size limit
# (ERRORLEVEL 2).
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
shift
shell=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

. "$here/branches.sh"

failures=0
check() {  # NAME EXPECTED [ulimit -f BLOCKS]
  local name=$1 expected=$2 limit=${3:-unlimited} said
  said=$(cd "$work/$name" && ulimit -f "$limit" && trap '' XFSZ &&
    "${shell[@]}" CONVERTI.BAT </dev/null 2>/dev/null | tr -d '\r') || true
  if [ "$said" = "$expected" ]; then
    echo "batch file, $name: \"$said\""
  else
    echo "batch file, $name: said \"$said\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

setup() {  # NAME: a folder with the program and the batch file
  mkdir "$work/$1"
  cp "$program" "$here/../../examples/CONVERTI.BAT" "$work/$1/"
}

setup good
cp "$here/../../examples/KALVERO.MAC" "$work/good/"
check good "$ready"
[ -s "$work/good/AUTOFILE.DAT" ] || { echo "batch file, good: no AUTOFILE.DAT"; failures=$((failures + 1)); }

setup missing
check missing "$not_open"

setup read_only
cp "$here/../../examples/KALVERO.MAC" "$work/read_only/"
echo earlier >"$work/read_only/AUTOFILE.DAT"
chmod 0444 "$work/read_only/AUTOFILE.DAT"
check read_only "$not_open"

setup full
for i in $(seq 1 400); do printf 'riga %d di un file lungo\r\n' "$i"; done >"$work/full/KALVERO.MAC"
check full "$short" 4

exit $((failures > 0))
