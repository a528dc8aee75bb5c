#!/usr/bin/env bash
# The cases that are real on DOS only on a DOS disk: a 360 KB FAT disk
# image is the current drive under DOSBox (tests/dos/dosbox-run, C:) or
# FreeDOS (AUTOFILE_EMULATOR=tests/dos/freedos-run, B:), files are put on it
# and looked at with mtools.
#   image.sh AUTOFILE.COM NATIVE_AUTOFILE [HELPERS]
# (HELPERS: the folder of the helper programs, by default tests/dos beside
# AUTOFILE.COM, as the dos build makes them)
# - a disk that fills during the copy: status 2, the message, and
#   AUTOFILE.DAT exactly what fit, a prefix of the full output;
# - an existing AUTOFILE.DAT longer than the new output: cut, so that it
#   holds the new output alone; FreeDOS's zero-byte write cuts it, as DOS's
#   rule is; DOSBox's does not cut there, and RECORD.COM shows the re-create
#   that then keeps the hold: 3Ch, the file opened again to deny writing
#   (3D21h) and moved onto the stream's handle (46h); and on a disk that
#   does not cut and refuses that open (NOCUT.COM R), the copy goes on
#   through the create's handle, its output exact;
# - a read-only AUTOFILE.DAT: status 1, the message, content and attribute
#   kept;
# - the example batch file on each branch: a good and a missing input in a
#   host folder, a read-only AUTOFILE.DAT and a full disk on an image.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
native=$(realpath "$2")
helpers=$(realpath "${3:-$(dirname "$program")/tests/dos}")
here=$(cd "$(dirname "$0")" && pwd)
# AUTOFILE_EMULATOR names the DOS runner, as for the end-to-end cases.
run=${AUTOFILE_EMULATOR:-$here/dosbox-run}
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A disk with `free` bytes left (a multiple of its 1 KB clusters) and the
# files given, in $work/NAME.img.
make_disk() {  # NAME FREE FILE...
  local img=$work/$1.img free=$2 left
  shift 2
  mkfs.fat -C -F 12 "$img" 360 >/dev/null
  for f in "$@"; do mcopy -i "$img" "$f" "::$(basename "$f")"; done
  # mdir says "362 496 bytes free", its digits grouped.
  left=$(mdir -i "$img" :: | sed -n 's/^ *\([0-9][0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [[ $left =~ ^[0-9]+$ ]] && ((left >= free)) || { echo "image.sh: no room on the disk"; exit 125; }
  head -c $((left - free)) /dev/zero >"$work/FILLER"
  mcopy -i "$img" "$work/FILLER" ::FILLER
}

# NAME [VAR=VALUE...] -> runs the program on that disk with those settings
# of dosbox-run, console to $work/NAME.out, what an after-program shows to
# $work/NAME.after
on_disk() {
  local name=$1 status=0
  shift
  (cd "$work" && env DOSBOX_RUN_IMAGE="$work/$name.img" "$@" "$run" "$program" \
    >"$work/$name.out" 2>"$work/$name.after") || status=$?
  echo "$status"
}

# --- a disk that fills
for i in $(seq 1 600); do printf 'riga %04d del file macro, per riempire il disco\r\n' "$i"; done \
  >"$work/KALVERO.MAC"
mkdir "$work/native"
cp "$work/KALVERO.MAC" "$work/native/"
(cd "$work/native" && "$native" >/dev/null)
make_disk full 8192 "$work/KALVERO.MAC"
status=$(on_disk full)
mcopy -i "$work/full.img" ::AUTOFILE.DAT "$work/full.dat"
[ "$status" = 2 ] || fail "full disk: status $status, expected 2"
[[ $(cat "$work/full.out") == *"Non posso scrivere il file AUTOFILE.DAT ." ]] ||
  fail "full disk: the message is missing"
[ "$(stat -c %s "$work/full.dat")" = 8192 ] || fail "full disk: AUTOFILE.DAT holds $(stat -c %s "$work/full.dat") bytes, not the 8192 that fit"
cmp -s -n 8192 "$work/full.dat" "$work/native/AUTOFILE.DAT" || fail "full disk: AUTOFILE.DAT is not a prefix"
echo "full disk: status $status, $(stat -c %s "$work/full.dat") of $(stat -c %s "$work/native/AUTOFILE.DAT") bytes, a prefix"

# --- an existing AUTOFILE.DAT longer than the new output: DOSBox does not
# cut on a write of zero bytes here, so the program must see to it; then
# the same on a disk that ignores the cut (NOCUT.COM) and refuses the
# reopen that follows the re-create (NOCUT.COM R): the copy goes on through
# the handle the create gave, as the file is cut already
head -c 20000 /dev/zero | tr '\0' 'v' >"$work/AUTOFILE.DAT"
mkdir "$work/short"
printf 'uno\r\ndue\r\n' >"$work/short/KALVERO.MAC"
# The calls from the cut (a write of zero bytes, 40h with CX = 0) on, as
# RECORD.COM saw them: "onto" for a move (46h) onto the stream's handle,
# "it" for the close of the handle just moved.
calls_after_cut() {
  tr -d '\r' <"$1" | awk '
    $1 == "4000" && $3 == "0000" { cut = $2; n = 0; next }
    cut != "" && n < 6 {
      n++; call = $1
      if ($1 == "4600") { moved = $2; call = $1 " " ($3 == cut ? "onto" : $3) }
      else if ($1 == "3E00" && $2 == moved) call = $1 " it"
      printf "%s%s", sep, call; sep = ", " }'
}
for disk in plain reopen_refused; do
  name=longer_$disk before="$helpers/RECORD.COM"
  [ "$disk" = plain ] || before="$helpers/NOCUT.COM,R $before"
  make_disk "$name" 65536 "$work/short/KALVERO.MAC" "$work/AUTOFILE.DAT"
  status=$(on_disk "$name" DOSBOX_RUN_BEFORE="$before" DOSBOX_RUN_AFTER="$helpers/RECORD.COM D")
  mcopy -i "$work/$name.img" ::AUTOFILE.DAT "$work/$name.dat"
  said="longer AUTOFILE.DAT${disk/plain/}"
  said=${said/reopen_refused/, the reopen refused}
  [ "$status" = 0 ] || fail "$said: status $status, expected 0"
  [ "$(od -An -c "$work/$name.dat" | tr -d ' \n')" = 'uno\r\ndue\r\n' ] ||
    fail "$said: holds $(stat -c %s "$work/$name.dat") bytes, not the 10 of the new output"
  echo "$said (20000 bytes): status $status, $(stat -c %s "$work/$name.dat") bytes afterwards"
  calls=$(calls_after_cut "$work/$name.after")
  # DOS's rule is that a write of zero bytes cuts the file at its position:
  # FreeDOS's kernel does so, and the length asked then is the cut one, so
  # nothing is re-created. DOSBox does not cut on an image, nor does a disk
  # under NOCUT.COM, and the program re-creates the file (3Ch), opens it
  # again to deny writing (3D21h), moves that handle onto the stream's and
  # closes it and the create's; when the open is refused, it moves the
  # create's handle instead and closes it.
  if [[ $disk == plain && $run == *freedos* ]]; then
    expected="4202, then no 3C00"
    [[ $calls == "4202, "* && $calls != *3C00* ]] && expected=$calls
  elif [ "$disk" = plain ]; then
    expected="4202, 3C00, 3D21, 4600 onto, 3E00 it, 3E00"
  else
    expected="4202, 3C00, 3D21, 4600 onto, 3E00 it, 3F00"
  fi
  if [ "$calls" = "$expected" ]; then
    echo "  the calls after the cut: $calls"
  else
    fail "$said: the calls after the cut were \"$calls\", not \"$expected\""
  fi
done

# --- a read-only AUTOFILE.DAT
printf 'earlier\r\n' >"$work/AUTOFILE.DAT"
make_disk read_only 65536 "$work/KALVERO.MAC" "$work/AUTOFILE.DAT"
mattrib -i "$work/read_only.img" +r ::AUTOFILE.DAT
status=$(on_disk read_only)
mcopy -i "$work/read_only.img" ::AUTOFILE.DAT "$work/read_only.dat"
[ "$status" = 1 ] || fail "read-only: status $status, expected 1"
[ "$(cat "$work/read_only.out")" = "Non posso aprire il file AUTOFILE.DAT ." ] ||
  fail "read-only: standard output began \"$(head -c 120 "$work/read_only.out")\""
cmp -s "$work/read_only.dat" "$work/AUTOFILE.DAT" || fail "read-only: AUTOFILE.DAT changed"
mattrib -i "$work/read_only.img" ::AUTOFILE.DAT | grep -q ' R ' || fail "read-only: the attribute is gone"
echo "read-only AUTOFILE.DAT: status $status, content and attribute kept"

# --- the example batch file, on each of its branches
. "$here/../batch/branches.sh"
batch=$here/../../examples/CONVERTI.BAT
said() { tr -d '\r' <"$1"; }
for name in good missing; do
  mkdir "$work/$name"
  cp "$program" "$work/$name/AUTOFILE.COM"
  cp "$batch" "$work/$name/"
done
cp "$work/KALVERO.MAC" "$work/good/"
# The status of a batch job is its last command's; what counts is what it said.
(cd "$work/good" && "$run" CONVERTI.BAT >"$work/good.said") || true
(cd "$work/missing" && "$run" CONVERTI.BAT >"$work/missing.said") || true
cp "$program" "$work/AUTOFILE.COM"
cp "$batch" "$work/CONVERTI.BAT"
make_disk batch_full 4096 "$work/KALVERO.MAC" "$work/AUTOFILE.COM" "$work/CONVERTI.BAT"
make_disk batch_read_only 65536 "$work/KALVERO.MAC" "$work/AUTOFILE.DAT" "$work/AUTOFILE.COM" \
  "$work/CONVERTI.BAT"
mattrib -i "$work/batch_read_only.img" +r ::AUTOFILE.DAT
for name in batch_full batch_read_only; do
  (cd "$work" && DOSBOX_RUN_IMAGE=$work/$name.img "$run" CONVERTI.BAT >"$work/$name.said") || true
done
for pair in "good=$ready" "missing=$not_open" "batch_read_only=$not_open" "batch_full=$short"; do
  name=${pair%%=*} expected=${pair#*=}
  if [ "$(said "$work/$name.said")" = "$expected" ]; then
    echo "batch file, $name: \"$expected\""
  else
    fail "batch file, $name: said \"$(said "$work/$name.said")\", expected \"$expected\""
  fi
done

exit $((failures > 0))
