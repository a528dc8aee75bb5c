#!/usr/bin/env bash
# How often a message lands in AUTOFILE.DAT when a read-only file that
# standard output writes into is renamed over it while the program starts:
# KALVERO.MAC is there and AUTOFILE.DAT writable, so that only that rename
# can make an open fail, and from the rename on standard output's file is
# AUTOFILE.DAT. A run that ends with status 1 and "Non posso aprire" in
# that file wrote its message into AUTOFILE.DAT. The rename comes after a
# random wait of up to RANGE milliseconds (150 by default), so that it
# falls at every moment of the program's start. A measurement, not a test:
# it prints the counts and ends with 0.
#   rename_race.sh PROGRAM [RUNS [RANGE [EMULATOR...]]]
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
runs=${2:-2000}
range=${3:-150}
shift $(($# > 2 ? 3 : $#))
emulator=("$@")
. "$(dirname "$0")/../support/scratch.sh"
cd "$work"
printf 'uno\r\ndue\r\n' >KALVERO.MAC
hit=0 refused=0 renamed=0
for ((i = 0; i < runs; i++)); do
  rm -f AUTOFILE.DAT console
  printf 'vecchio\r\n' >AUTOFILE.DAT
  : >console
  chmod 444 console
  wait_ms=$((RANDOM % range))
  (sleep "$((wait_ms / 1000)).$(printf '%03d' $((wait_ms % 1000)))"; mv -f console AUTOFILE.DAT) &
  racer=$!
  status=0
  "${emulator[@]}" "$program" >console 2>errors || status=$?
  wait "$racer" || true
  [ -e console ] || renamed=$((renamed + 1))
  ((status != 1)) || refused=$((refused + 1))
  # Standard output's file is AUTOFILE.DAT now (the rename came), or still
  # console (it came after the program's end).
  if [ ! -e console ] && grep -q "Non posso aprire" AUTOFILE.DAT; then hit=$((hit + 1)); fi
done
echo "rename race: $runs runs, $renamed renamed during or after the start, $refused refused with status 1, $hit with the message in AUTOFILE.DAT"
