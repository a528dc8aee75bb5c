#!/usr/bin/env bash
# A Ctrl-C from the console during a copy, under Wine: the helper
# (ctrl_c.exe, built beside autofile.exe) runs the program in a console of
# its own and sends the console's Ctrl-C once the program has written the
# first part of its output and waits to read more from a FIFO:
#   ctrl_c.sh PROGRAM HELPER NATIVE_AUTOFILE WINE
# The program must end with status 2 and the write message at the end of
# its console, AUTOFILE.DAT a clean beginning of the output.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
helper=$(realpath "$2")
native=$(realpath "$3")
wine=$4
. "$(dirname "$0")/../support/scratch.sh"
harness() { echo "ctrl_c.sh: $*" >&2; exit 125; }

for i in $(seq 1000 1099); do printf 'riga %d del file di prova\r\n' "$i"; done >"$work/first"
mkdir "$work/native" "$work/run"
cp "$work/first" "$work/native/KALVERO.MAC"
(cd "$work/native" && "$native" >/dev/null)
printf 'vecchio contenuto\r\n' >"$work/run/AUTOFILE.DAT"
mkfifo "$work/run/KALVERO.MAC"
# The writing end open before the program starts (reading and writing, so
# that the open waits for nobody) and held: Wine opens a FIFO without
# waiting for a writer, and one read before it would find the end. The
# program waits for more after the first part, which passes 512 bytes of
# text, so the first of it reaches the file.
exec 3<>"$work/run/KALVERO.MAC"
status=0
(cd "$work/run" && exec "$wine" "$helper" GO "$program" >"$work/run/console" 2>"$work/errors") &
runner=$!
cat "$work/first" >&3
for ((tries = 0; tries < 3000; tries++)); do
  [ -s "$work/run/AUTOFILE.DAT" ] && [ "$(head -c 1 "$work/run/AUTOFILE.DAT")" = r ] && break
  sleep 0.01
done
((tries < 3000)) || harness "the program wrote nothing within 30 s"
: >"$work/run/GO"
wait "$runner" || status=$?
exec 3>&-
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
[ "$status" = 2 ] || fail "a Ctrl-C during the copy: status $status, not 2 ($(cat "$work/errors"))"
message="Non posso scrivere il file AUTOFILE.DAT ."
[[ $(cat "$work/run/console") == *"$message" ]] || fail "a Ctrl-C during the copy: the console does not end with the message"
size=$(stat -c %s "$work/run/AUTOFILE.DAT")
cmp -s -n "$size" "$work/run/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" ||
  fail "a Ctrl-C during the copy: AUTOFILE.DAT is not a beginning of the output"
((failures > 0)) || echo "a Ctrl-C from the console during the copy: status 2, the message, $size bytes of the output"
exit $((failures > 0))
