#!/usr/bin/env bash
# How often a message still lands in a file that became AUTOFILE.DAT while
# the program started: a loop links standard output's file as AUTOFILE.DAT
# and removes the link again, unpaused, while the program runs on a
# KALVERO.MAC with AUTOFILE.DAT missing. A run whose standard output file
# got "Non posso aprire" wrote its message into a file that was
# AUTOFILE.DAT at the time it was compared or written. A measurement, not a
# test: it prints the count and ends with 0.
#   link_race.sh PROGRAM [RUNS]
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
runs=${2:-2000}
. "$(dirname "$0")/../support/scratch.sh"
cd "$work"
printf 'uno\r\ndue\r\n' >KALVERO.MAC
hit=0 refused=0
for ((i = 0; i < runs; i++)); do
  rm -f AUTOFILE.DAT console
  : >console
  (while :; do ln -f console AUTOFILE.DAT 2>/dev/null || true; rm -f AUTOFILE.DAT; done) &
  racer=$!
  status=0
  "$program" >console 2>errors || status=$?
  kill "$racer"
  wait "$racer" 2>/dev/null || true
  ((status != 1)) || refused=$((refused + 1))
  ! grep -q "Non posso aprire" console || hit=$((hit + 1))
done
echo "link race: $runs runs, $refused refused with status 1, $hit with the message in standard output's file"
