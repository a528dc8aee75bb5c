#!/usr/bin/env bash
# Each portable tarball of a release as a user of any Linux finds it:
#   portable.sh DIST NATIVE_PROGRAM
# - one folder autofile-VERSION-linux-ARCH holding bin/autofile, its manual
#   page and its docs, owned by root, 0755 for folders and the program, 0644
#   for the rest, for every target of cmake/linux-targets.txt;
# - the program linked statically (no interpreter, no library needed), of
#   the target's word size and byte order; the kernel it needs, from its ELF
#   ABI note, is printed;
# - run in an empty root that holds only the program and the input (amd64
#   and i386 natively, the others under their qemu-user, itself linked
#   statically, copied in): the same AUTOFILE.DAT, console and status as
#   NATIVE_PROGRAM (this machine's own build) on the example, on a text with
#   every DOS rule in it, and with no KALVERO.MAC at all;
# - unpacked into a /usr/local as the README says (--no-overwrite-dir
#   --strip-components=1), the folders already there keep their modes.
# chroot needs root; without it a user namespace stands in (unshare -r).
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "$1" && pwd) native=$(realpath "$2")
. "$top/tests/support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
. "$top/tests/release/roots.sh"

# The inputs: the example, and one with the DOS rules in it (a bare CR, a
# line over 79 bytes whose second piece starts with the marker, the text
# after a Ctrl-Z).
mkdir "$work/inputs"
cp "$top/examples/KALVERO.MAC" "$work/inputs/example"
{
  printf 'PRIMA RIGA\r\nSECONDA\rRIGA CON CR\n'
  printf '%079d20  AFCBNPF DOPO IL PEZZO\r\n' 0
  printf 'DOPO IL SEGNO\r\n\032NON LETTO\r\n'
} >"$work/inputs/rules"

# What the native program does in a folder of its own with INPUT (or none).
expect() {  # INPUT NAME
  mkdir "$work/expected.$2"
  [ "$1" = none ] || cp "$work/inputs/$1" "$work/expected.$2/KALVERO.MAC"
  local status=0
  (cd "$work/expected.$2" && "$native" >"$work/expected.$2.console" 2>&1) || status=$?
  echo "$status" >"$work/expected.$2.status"
}
for input in example rules none; do expect "$input" "$input"; done

mapfile -t targets < <(python3 "$top/tools/linux-targets.py" list deb qemu bits order)
for row in "${targets[@]}"; do
  read -r deb_arch qemu_arch bits order <<<"$row"
  name=autofile-$version-linux-$deb_arch
  tarball=$dist/$name.tar.gz
  [ -f "$tarball" ] || { bad "$name.tar.gz: not in the release"; continue; }
  listing=$(tar -tvzf "$tarball" | awk '{ print $1, $2, $6 }')
  want="drwxr-xr-x root/root $name/
drwxr-xr-x root/root $name/bin/
-rwxr-xr-x root/root $name/bin/autofile
drwxr-xr-x root/root $name/share/
drwxr-xr-x root/root $name/share/doc/
drwxr-xr-x root/root $name/share/doc/autofile/
-rw-r--r-- root/root $name/share/doc/autofile/CHANGELOG.md
-rw-r--r-- root/root $name/share/doc/autofile/LICENSE
-rw-r--r-- root/root $name/share/doc/autofile/README.md
drwxr-xr-x root/root $name/share/man/
drwxr-xr-x root/root $name/share/man/man1/
-rw-r--r-- root/root $name/share/man/man1/autofile.1"
  [ "$listing" = "$want" ] || bad "$name.tar.gz holds otherwise: $({ diff <(echo "$want") <(echo "$listing") || true; } | head -n 6)"
  unpacked=$work/unpacked.$deb_arch
  mkdir "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
  program=$unpacked/$name/bin/autofile
  [ -f "$program" ] || continue
  cmp -s "$unpacked/$name/share/man/man1/autofile.1" "$top/doc/autofile.1" ||
    bad "$name: the manual page is not doc/autofile.1"

  header=$(readelf -h "$program")
  grep -q "Class: *ELF$bits" <<<"$header" || bad "$name: not a $bits-bit program: $(grep Class: <<<"$header")"
  grep -q "Data: .*$order endian" <<<"$header" || bad "$name: not $order-endian: $(grep Data: <<<"$header")"
  if readelf -l "$program" | grep -q INTERP || readelf -d "$program" | grep -q NEEDED; then
    bad "$name: the program needs a loader or a library"
  fi
  kernel=$(readelf -n "$program" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
  [ -n "$kernel" ] || bad "$name: no ELF ABI note naming a kernel"

  # The empty root: the program, the input and, for another processor, its
  # emulator; nothing else.
  run=(/autofile) how=natively
  case $qemu_arch in
    x86_64) ;;
    i386)
      # A 64-bit kernel runs 32-bit PC programs unless it was built without.
      mkdir "$work/probe"
      status=0
      (cd "$work/probe" && exec "$program" </dev/null >/dev/null 2>&1) || status=$?
      remove_scratch "$work/probe"
      if [ "$status" = 126 ]; then
        run=(/qemu /autofile) how="under qemu-i386 (this kernel runs no 32-bit program)"
      fi ;;
    *) run=(/qemu /autofile) how="under qemu-$qemu_arch" ;;
  esac
  ok=1
  for input in example rules none; do
    root=$work/root.$deb_arch.$input
    mkdir "$root"
    cp "$program" "$root/autofile"
    if [ "${run[0]}" = /qemu ]; then
      emulator=/usr/bin/qemu-$qemu_arch-static
      [ -x "$emulator" ] || { echo "portable.sh: no $emulator (Debian package qemu-user-static)" >&2; exit 125; }
      cp "$emulator" "$root/qemu"
    fi
    [ "$input" = none ] || cp "$work/inputs/$input" "$root/KALVERO.MAC"
    status=0
    into "$root" "${run[@]}" >"$work/console" 2>&1 || status=$?
    if [ "$status" != "$(cat "$work/expected.$input.status")" ]; then
      bad "$name, $input: status $status, natively $(cat "$work/expected.$input.status"): $(head -c 300 "$work/console")"
      ok=0
    fi
    cmp -s "$work/console" "$work/expected.$input.console" || { bad "$name, $input: another console"; ok=0; }
    if [ "$input" != none ] && ! cmp -s "$root/AUTOFILE.DAT" "$work/expected.$input/AUTOFILE.DAT"; then
      bad "$name, $input: another AUTOFILE.DAT"
      ok=0
    fi
    rm -f "$root/autofile" "$root/qemu" "$root/KALVERO.MAC" "$root/AUTOFILE.DAT"
    left=$(ls -A "$root")
    [ -z "$left" ] || { bad "$name, $input: the run left $left in the root"; ok=0; }
  done
  # Unpacked into a /usr/local as the README says: the folders that were
  # there keep their modes and group (Debian's are 2775 root:staff).
  local_root=$work/local.$deb_arch
  mkdir -p "$local_root/bin" "$local_root/share/man"
  chmod 2775 "$local_root/bin" "$local_root/share" "$local_root/share/man"
  before=$(stat -c '%a %g %n' "$local_root/bin" "$local_root/share" "$local_root/share/man")
  tar --no-overwrite-dir --strip-components=1 -xzf "$tarball" -C "$local_root"
  after=$(stat -c '%a %g %n' "$local_root/bin" "$local_root/share" "$local_root/share/man")
  [ "$before" = "$after" ] || { bad "$name: unpacked into a /usr/local, its folders changed: $after"; ok=0; }
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [ -x "$local_root/bin/autofile" ] && [ -f "$local_root/share/man/man1/autofile.1" ] ||
    { bad "$name: unpacked into a /usr/local, no bin/autofile or manual page"; ok=0; }
  ((ok)) && echo "$name.tar.gz: its layout; static, $bits-bit $order-endian, for Linux $kernel or later; exact in an empty root $how"
done
exit "$failed"
