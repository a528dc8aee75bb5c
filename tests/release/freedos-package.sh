#!/usr/bin/env bash
# The FreeDOS package installed as FreeDOS's installer would, into the root
# of a FAT disk (%DOSDIR%), and AUTOFILE run from C:\BIN through the PATH in
# another folder of that disk on the example; its AUTOFILE.DAT and status
# are those of the native build. The program is nowhere but in C:\BIN: the
# batch file, on the runner's own drive, finds it by the PATH alone.
#   freedos-package.sh AUTOFILE.ZIP NATIVE_AUTOFILE
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
package=$(realpath "$1")
native=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# AUTOFILE_EMULATOR names the DOS runner: DOSBox by default, which gets a
# FAT floppy image made with mtools; FreeDOS copies its folder onto its
# FAT16 hard disk C: itself (with mtools too), and back.
run=${AUTOFILE_EMULATOR:-$here/../dos/dosbox-run}
mkdir "$work/native" "$work/run"
printf 'SET PATH=C:\\BIN\r\nCD \\WORK\r\nAUTOFILE > NUL\r\n' >"$work/PACKAGE.BAT"
status=0
if [[ $run == *freedos* ]]; then
  unzip -q -d "$work/run" "$package"
  mkdir "$work/run/WORK"
  cp "$examples/KALVERO.MAC" "$work/run/WORK/"
  (cd "$work/run" && "$run" ../PACKAGE.BAT >/dev/null) || status=$?
  cp "$work/run/WORK/AUTOFILE.DAT" "$work/AUTOFILE.DAT" 2>/dev/null || { echo "FAIL: no AUTOFILE.DAT in C:\\WORK"; exit 1; }
  elsewhere=$(cd "$work/run" && find . -iname AUTOFILE.DAT ! -path ./WORK/AUTOFILE.DAT)
else
  mkdir "$work/tree"
  unzip -q -d "$work/tree" "$package"
  img=$work/disk.img
  mkfs.fat -C -F 12 "$img" 1440 >/dev/null
  mcopy -s -i "$img" "$work/tree"/* ::
  mmd -i "$img" ::WORK
  mcopy -i "$img" "$examples/KALVERO.MAC" ::WORK/KALVERO.MAC
  (cd "$work/run" && DOSBOX_RUN_IMAGE=$img "$run" ../PACKAGE.BAT >/dev/null) || status=$?
  mcopy -i "$img" ::WORK/AUTOFILE.DAT "$work/AUTOFILE.DAT" 2>/dev/null ||
    { echo "FAIL: no AUTOFILE.DAT in C:\\WORK"; exit 1; }
  elsewhere=$(mdir -i "$img" ::BIN/AUTOFILE.DAT ::AUTOFILE.DAT 2>/dev/null | grep -i 'AUTOFILE *DAT' || true)
fi
cp "$examples/KALVERO.MAC" "$work/native/"
expected=0
(cd "$work/native" && "$native" >/dev/null) || expected=$?
[ "$status" = "$expected" ] || { echo "FAIL: status $status from C:\\BIN\\AUTOFILE, $expected natively"; exit 1; }
cmp "$work/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" ||
  { echo "FAIL: AUTOFILE.DAT from the package differs from the native one"; exit 1; }
[ -z "$elsewhere" ] || { echo "FAIL: an AUTOFILE.DAT outside C:\\WORK: $elsewhere"; exit 1; }
echo "FreeDOS package: installed into C:\\, AUTOFILE from C:\\BIN on the PATH, the native output (status $status)"
