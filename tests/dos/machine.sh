#!/usr/bin/env bash
# What a real DOS machine does that DOSBox's clean start does not, made with
# the helper programs of tests/dos/ (built beside AUTOFILE.COM):
#   machine.sh AUTOFILE.COM HELPERS NATIVE_AUTOFILE
# - little memory: LOADER.COM leaves N KB free, at the top of free memory
#   and just below a big block; every run is a clean refusal (status 1,
#   "Memoria insufficiente.", nothing written; or DOS itself refuses to
#   start it) or an exact run, and the memory control block chain and the
#   big block are intact afterwards;
# - a parent that closes handles 0 and 1: the exact output, the texts in
#   none of the files; also under BADIOCTL.COM, a resident hook that makes
#   IOCTL hide that a handle is closed;
# - the stack: its deepest point, found under PRERUN.COM's bytes by
#   POSTRUN.COM, is at most half the reserve that the start keeps for it.
set -euo pipefail
. "$(dirname "$0")/../runner.sh"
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

# One run in a fresh folder: $1 the folder's name, the rest the settings.
one() {
  local dir=$work/$1 status=0
  shift
  mkdir "$dir"
  cp "$work/KALVERO.MAC" "$dir/"
  (cd "$dir" && env "$@" DOSBOX_RUN_TIMEOUT=30 "$run" "$program" >"$dir/console" 2>"$dir/after") ||
    status=$?
  echo "$status"
}

# --- little memory
refused=0 exact=0
for layout in T B; do
  for kb in 8 12 16 24 32 48; do
    name=$layout$kb
    status=$(one "$name" DOSBOX_RUN_LOADER="$helpers/LOADER.COM $name")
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

# --- handles 0 and 1 closed by the parent; then also with IOCTL answering
# another error than "invalid handle" for them
for hook in "" BADIOCTL.COM; do
  name=closed${hook:+_${hook%.COM}}
  status=$(one "$name" DOSBOX_RUN_LOADER="$helpers/LOADER.COM C" \
    DOSBOX_RUN_BEFORE="${hook:+$helpers/$hook}")
  said="handles 0 and 1 closed${hook:+, under $hook}"
  before=$failures
  [ "$status" = 0 ] || fail "$said: status $status"
  cmp -s "$work/$name/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" || fail "$said: AUTOFILE.DAT is not the exact output"
  cmp -s "$work/$name/KALVERO.MAC" "$work/KALVERO.MAC" || fail "$said: KALVERO.MAC changed"
  ((failures > before)) || echo "$said: status $status, the exact output"
done

# --- the stack's deepest point
bss_end=$(symbol dos_bss_end)
reserve=$(symbol dos_stack_reserve)
status=$(one stack DOSBOX_RUN_BEFORE="$helpers/PRERUN.COM" \
  DOSBOX_RUN_AFTER="$helpers/POSTRUN.COM $(printf '%04X' "$bss_end")")
lowest=$(tr -dc '0-9A-F' <"$work/stack/after")
[[ $lowest =~ ^[0-9A-F]{4}$ ]] || { fail "stack: POSTRUN.COM said \"$(cat "$work/stack/after")\""; lowest=0; }
used=$((0x10000 - 0x$lowest))
((2 * used <= reserve)) || fail "stack: $used bytes used, more than half of the $reserve reserved"
echo "stack: $used bytes at the deepest, $reserve reserved; the least block is $needed bytes"

exit $((failures > 0))
