#!/usr/bin/env bash
# The FreeDOS package installed as FreeDOS's installer would, into the root
# of a FAT disk (%DOSDIR%), and AUTOFILE run from C:\BIN through the PATH in
# another folder of that disk on the example; its AUTOFILE.DAT and status
# are those of the native build.
#   freedos-package.sh AUTOFILE.ZIP NATIVE_AUTOFILE
set -euo pipefail
package=$(realpath "$1")
native=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/tree" "$work/native"
unzip -q -d "$work/tree" "$package"
img=$work/disk.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mcopy -s -i "$img" "$work/tree"/* ::
mmd -i "$img" ::WORK
mcopy -i "$img" "$examples/KALVERO.MAC" ::WORK/KALVERO.MAC

# The program is nowhere but in C:\BIN: the batch file on D: finds it by
# the PATH alone.
mkdir "$work/run"
printf 'SET PATH=C:\\BIN\r\nCD \\WORK\r\nAUTOFILE > NUL\r\n' >"$work/run/PACKAGE.BAT"
status=0
(cd "$work/run" && DOSBOX_RUN_IMAGE=$img "$here/../dos/dosbox-run" PACKAGE.BAT >/dev/null) || status=$?
cp "$examples/KALVERO.MAC" "$work/native/"
expected=0
(cd "$work/native" && "$native" >/dev/null) || expected=$?
[ "$status" = "$expected" ] || { echo "FAIL: status $status from C:\\BIN\\AUTOFILE, $expected natively"; exit 1; }
mcopy -i "$img" ::WORK/AUTOFILE.DAT "$work/AUTOFILE.DAT" 2>/dev/null ||
  { echo "FAIL: no AUTOFILE.DAT in C:\\WORK"; exit 1; }
cmp "$work/AUTOFILE.DAT" "$work/native/AUTOFILE.DAT" ||
  { echo "FAIL: AUTOFILE.DAT from the package differs from the native one"; exit 1; }
if mdir -i "$img" ::BIN/AUTOFILE.DAT >/dev/null 2>&1 || mdir -i "$img" ::AUTOFILE.DAT >/dev/null 2>&1; then
  echo "FAIL: an AUTOFILE.DAT outside C:\\WORK"; exit 1
fi
echo "FreeDOS package: installed into C:\\, AUTOFILE from C:\\BIN on the PATH, the native output (status $status)"
