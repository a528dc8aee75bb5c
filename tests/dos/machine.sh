#!/usr/bin/env bash
# What a real DOS machine does that DOSBox's clean start does not, made with
# the helper programs of tests/dos/ (built beside AUTOFILE.COM):
#   machine.sh AUTOFILE.COM HELPERS NATIVE_AUTOFILE
# - little memory: LOADER.COM leaves N KB free, at the top of free memory
#   and just below a big block; every run is a clean refusal (status 1,
#   "Memoria insufficiente.", nothing written; or DOS itself refuses to
#   start it) or an exact run, and the memory control block chain and the
#   big block are intact afterwards;
# - a disk that refuses the create, the re-create, the move of a handle
#   after it and the copy too: status 1 with AUTOFILE.DAT as it was, the
#   exact output through the create's handle, a failed write's end;
# - a parent that closes handles 0 and 1: the exact output, the texts in
#   none of the files; also under BADIOCTL.COM, a resident hook that makes
#   IOCTL hide that a handle is closed;
# - standard output to NUL written a progress line at a time, to a file in
#   loads of its buffer;
# - the stack: its deepest point in a copy, one under a resident hook and
#   one a break ends, found under PRERUN.COM's bytes by POSTRUN.COM, is at
#   most half the reserve that the start keeps for it.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
helpers=$(realpath "$2")
native=$(realpath "$3")
# AUTOFILE_EMULATOR names the DOS runner, as for the end-to-end cases.
run=${AUTOFILE_EMULATOR:-$(cd "$(dirname "$0")" && pwd)/dosbox-run}
map=$program.map
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

mkdir "$work/native"
for i in $(seq 1 40); do printf 'riga %02d del file macro\r\n' "$i"; done >"$work/KALVERO.MAC"
cp "$work/KALVERO.MAC" "$work/native/"
(cd "$work/native" && "$native" >"$work/native/console")
symbol() { printf '%d' "$(sed -n "s/^ *0x0*\([0-9a-f]*\) *$1 = .*/0x\1/p" "$map")"; }
needed=$(symbol dos_memory_needed)

# One run in a fresh folder: $1 the folder's name, the rest the settings;
# its input is $input (the 40 lines by default).
input=$work/KALVERO.MAC
one() {
  local dir=$work/$1 status=0
  shift
  mkdir -p "$dir"
  cp "$input" "$dir/KALVERO.MAC"
  (cd "$dir" && env "$@" "$run" "$program" >"$dir/console" 2>"$dir/after") || status=$?
  echo "$status"
}
# The runs of a section are started together (start NAME SETTINGS...), each
# an emulator of its own, and their statuses read once all have ended
# (wait, then status_of NAME).
start() { one "$@" >"$work/$1.status" & }
status_of() { cat "$work/$1.status"; }

# --- little memory
refused=0 exact=0
for layout in T B; do
  for kb in 8 12 16 24 32 48; do start "$layout$kb" DOSBOX_RUN_LOADER="$helpers/LOADER.COM $layout$kb"; done
done
wait
for layout in T B; do
  for kb in 8 12 16 24 32 48; do
    name=$layout$kb
    status=$(status_of "$name")
    dir=$work/$name
    where=$([ "$layout" = T ] && echo "at the top" || echo "below a big block")
    case $status in
      0)
        cmp -s "$dir/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" || fail "$kb KB $where: status 0 without the exact output"
        cmp -s "$dir/console" "$work/native/console" || fail "$kb KB $where: another console"
        ((kb * 1024 >= needed)) || fail "$kb KB $where: ran in less than the $needed bytes it needs"
        exact=$((exact + 1)); outcome="an exact run" ;;
      1)
        [ "$(cat "$dir/console")" = "Memoria insufficiente." ] || fail "$kb KB $where: status 1 said \"$(cat "$dir/console")\""
        [ ! -e "$dir/AUTOFILE.DAT" ] || fail "$kb KB $where: refused, yet AUTOFILE.DAT was made"
        refused=$((refused + 1)); outcome="refused" ;;
      91)
        [ ! -e "$dir/AUTOFILE.DAT" ] || fail "$kb KB $where: not started, yet AUTOFILE.DAT was made"
        refused=$((refused + 1)); outcome="not started by DOS" ;;
      92) fail "$kb KB $where: the memory control block chain is broken"; outcome="chain broken" ;;
      93) fail "$kb KB $where: bytes of the block above changed"; outcome="block above written" ;;
      94) fail "$kb KB $where: the control block above changed"; outcome="control block written" ;;
      *) fail "$kb KB $where: status $status"; outcome="status $status" ;;
    esac
    echo "$kb KB free $where: $outcome"
  done
done
((exact > 0 && refused > 0)) || fail "the table holds no refusal or no run"

# --- a disk or network that refuses (NOCUT.COM: its zero-byte write does
# not cut, so the program creates AUTOFILE.DAT anew): the create itself
# (C), for a missing AUTOFILE.DAT and for the re-create, ends with status 1
# and AUTOFILE.DAT as it was; once the re-create has emptied it, the move of
# a handle onto the stream's refused (M) goes on through the create's
# handle, the exact output; the copy of that handle refused too (MD) ends
# as a failed write, the file empty
head -c 3000 /dev/zero | tr '\0' 'v' >"$work/OLD.DAT"
refusals=(create_refused:missing:C:1 recreate_refused:old:C:1 move_refused:old:M:0 copy_refused:old:MD:2)
for case in "${refusals[@]}"; do
  IFS=: read -r name old letters want <<<"$case"
  mkdir "$work/$name"
  [ "$old" = missing ] || cp "$work/OLD.DAT" "$work/$name/AUTOFILE.DAT"
  start "$name" DOSBOX_RUN_BEFORE="$helpers/NOCUT.COM,$letters"
done
wait
for case in "${refusals[@]}"; do
  IFS=: read -r name old letters want <<<"$case"
  dir=$work/$name
  status=$(status_of "$name")
  said="NOCUT.COM $letters, AUTOFILE.DAT $old before"
  before=$failures
  [ "$status" = "$want" ] || fail "$said: status $status, not $want"
  case $want in
    0)
      cmp -s "$dir/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" || fail "$said: AUTOFILE.DAT is not the exact output"
      cmp -s "$dir/console" "$work/native/console" || fail "$said: another console" ;;
    1)
      [ "$(cat "$dir/console")" = "Non posso aprire il file AUTOFILE.DAT ." ] || fail "$said: said \"$(cat "$dir/console")\""
      if [ "$old" = missing ]; then
        [ ! -e "$dir/AUTOFILE.DAT" ] || fail "$said: AUTOFILE.DAT was made"
      else
        cmp -s "$dir/AUTOFILE.DAT" "$work/OLD.DAT" || fail "$said: AUTOFILE.DAT changed"
      fi ;;
    2)
      [[ $(cat "$dir/console") == *"Non posso scrivere il file AUTOFILE.DAT ." ]] || fail "$said: no message"
      # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
      [ -e "$dir/AUTOFILE.DAT" ] && [ ! -s "$dir/AUTOFILE.DAT" ] || fail "$said: AUTOFILE.DAT is not empty" ;;
  esac
  ((failures > before)) || echo "$said: status $status, as it must"
done

# --- handles 0 and 1 closed by the parent; then also with IOCTL answering
# another error than "invalid handle" for them
for hook in "" BADIOCTL.COM; do
  start "closed${hook:+_${hook%.COM}}" DOSBOX_RUN_LOADER="$helpers/LOADER.COM C" \
    DOSBOX_RUN_BEFORE="${hook:+$helpers/$hook}"
done
wait
for hook in "" BADIOCTL.COM; do
  name=closed${hook:+_${hook%.COM}}
  status=$(status_of "$name")
  said="handles 0 and 1 closed${hook:+, under $hook}"
  before=$failures
  [ "$status" = 0 ] || fail "$said: status $status"
  cmp -s "$work/$name/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" || fail "$said: AUTOFILE.DAT is not the exact output"
  cmp -s "$work/$name/KALVERO.MAC" "$work/KALVERO.MAC" || fail "$said: KALVERO.MAC changed"
  ((failures > before)) || echo "$said: status $status, the exact output"
done

# --- standard output's buffering, in the calls: to NUL, a device, each
# progress line is a write of its own, the first one 37 bytes ("...: 1" and
# a CR); to a file, the texts are held in 512 bytes, which go out in loads
# of 128 (breaks at every call of a run: tests/dos/breaks.sh)
mkdir "$work/long"
for i in $(seq 1 500); do printf 'riga %04d del file macro, per la prova\r\n' "$i"; done >"$work/long/KALVERO.MAC"
input=$work/long/KALVERO.MAC
for console in nul file; do
  mkdir "$work/$console"
  cp "$input" "$work/$console/KALVERO.MAC"
  to=/dev/null
  [ "$console" = nul ] || to=$work/$console/console
  status=0
  (cd "$work/$console" && DOSBOX_RUN_BEFORE="$helpers/RECORD.COM" DOSBOX_RUN_AFTER="$helpers/RECORD.COM D" \
    "$run" "$program" >"$to" 2>"$work/$console/after") || status=$?
  first=$(tr -d '\r' <"$work/$console/after" | awk '$1 == "4B00" { counting = 1; next }
    counting && $1 == "4000" && $2 == "0001" { print $3; exit }')
  want=0025 how="a progress line at a time"
  [ "$console" = nul ] || want=0080 how="its 512 bytes in loads of 128"
  if [ "$status" = 0 ] && [ "$first" = "$want" ]; then
    echo "standard output to $console: written $how"
  else
    fail "standard output to $console: status $status, its first write of \"$first\" bytes (hex), not $want"
  fi
done
input=$work/KALVERO.MAC

# --- the stack's deepest point, in the cases that go deepest: a whole
# copy, one under a resident INT 21h hook (which runs on the program's
# stack), and one that a break ends (the handler runs on it, called from
# inside a call: raised by BREAK.COM itself, as FreeDOS leaves a Ctrl-C of
# the keyboard for the next program, POSTRUN.COM, to meet), each on a
# segment that PRERUN.COM filled with A5h; the deepest of them must stay
# within half the reserve that the start keeps
bss_end=$(symbol dos_bss_end)
reserve=$(symbol dos_stack_reserve)
deepest=0
input=$work/long/KALVERO.MAC
cases=(plain:: hook:"$helpers/HOOK.COM": break:"$helpers/BREAK.COM,200,I":2)
for case in "${cases[@]}"; do
  IFS=: read -r name resident want <<<"$case"
  start "stack_$name" DOSBOX_RUN_BEFORE="${resident:+$resident }$helpers/PRERUN.COM" \
    DOSBOX_RUN_AFTER="$helpers/POSTRUN.COM $(printf '%04X' "$bss_end")"
done
wait
for case in "${cases[@]}"; do
  IFS=: read -r name resident want <<<"$case"
  status=$(status_of "stack_$name")
  [ "$status" = "${want:-0}" ] || fail "stack, $name: status $status"
  lowest=$(tr -dc '0-9A-F' <"$work/stack_$name/after")
  [[ $lowest =~ ^[0-9A-F]{4}$ ]] || { fail "stack, $name: POSTRUN.COM said \"$(cat "$work/stack_$name/after")\""; lowest=FFFF; }
  used=$((0x10000 - 0x$lowest))
  echo "stack, $name: $used bytes at the deepest"
  ((used <= deepest)) || deepest=$used
done
input=$work/KALVERO.MAC
((2 * deepest <= reserve)) || fail "stack: $deepest bytes used, more than half of the $reserve reserved"
echo "stack: $deepest bytes at the deepest, $reserve reserved; the least block is $needed bytes"

exit $((failures > 0))
