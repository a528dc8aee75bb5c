#!/usr/bin/env bash
# Each .rpm of a release as a user of the Red Hat family or SUSE finds it:
#   rpm.sh DIST NATIVE_PROGRAM [PUBLIC_KEY]
# - one for every target of cmake/linux-targets.txt with an RPM
#   architecture, named autofile-VERSION-1.ARCH.rpm, of that architecture;
# - rpmlint (with packaging/rpmlint.toml, its justified exceptions) finds no
#   error and no warning;
# - its files where the Fedora and openSUSE guidelines put them: the
#   program, the manual page, %license and %doc, owned by root; it requires
#   nothing but rpm's own features;
# - its digests good, and, with PUBLIC_KEY (the release's AUTOFILE_GPG_KEY,
#   exported), its signature good by that key; without, no signature;
# - installed into a throwaway rpm root (rpm --root), its program runs there
#   (x86_64 natively, the others under their qemu-user, copied in) with the
#   same AUTOFILE.DAT as NATIVE_PROGRAM; erased, nothing is left but rpm's
#   own database.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "$1" && pwd) native=$(realpath "$2") key=${3:-}
. "$top/tests/support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
. "$top/tests/release/roots.sh"
for tool in rpm rpmlint; do
  command -v "$tool" >/dev/null || { echo "rpm.sh: no $tool (Debian package $tool)" >&2; exit 125; }
done
mkdir "$work/expected"
cp "$top/examples/KALVERO.MAC" "$work/expected/"
(cd "$work/expected" && "$native" >/dev/null)
# rpm's keyring for the signature, apart from this machine's.
keys=$work/keys
mkdir "$keys"
[ -z "$key" ] || rpm --dbpath "$keys" --import "$key"

mapfile -t targets < <(python3 "$top/tools/linux-targets.py" list --rpm rpm qemu)
wanted=() found=()
for row in "${targets[@]}"; do wanted+=("autofile-$version-1.${row%% *}.rpm"); done
for f in "$dist"/*.rpm; do [ -e "$f" ] && found+=("${f##*/}"); done
[ "$(printf '%s\n' "${found[@]}" | sort)" = "$(printf '%s\n' "${wanted[@]}" | sort)" ] ||
  bad "the release holds ${found[*]}, not ${wanted[*]}"

# rpmlint asks rpm's keyring of a signed package's key (else "unknown-key"):
# with a key given, the throwaway one, through a HOME of its own.
mkdir "$work/home"
[ -z "$key" ] || echo "%_dbpath $keys" >"$work/home/.rpmmacros"
lint=$(HOME=$work/home rpmlint -c "$top/packaging/rpmlint.toml" "$dist"/*.rpm 2>&1) || true
grep -q ' 0 errors, 0 warnings' <<<"$lint" || bad "rpmlint: $lint"

for row in "${targets[@]}"; do
  read -r rpm_arch qemu_arch <<<"$row"
  name=autofile-$version-1.$rpm_arch.rpm
  package=$dist/$name
  [ -f "$package" ] || continue
  ok=1
  fields=$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE} %{OS}' "$package")
  [ "$fields" = "autofile $version 1 $rpm_arch MIT linux" ] || { bad "$name: its fields are $fields"; ok=0; }
  files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]' "$package")
  want="-rwxr-xr-x root root /usr/bin/autofile
drwxr-xr-x root root /usr/share/doc/autofile
-rw-r--r-- root root /usr/share/doc/autofile/CHANGELOG.md
-rw-r--r-- root root /usr/share/doc/autofile/README.md
drwxr-xr-x root root /usr/share/licenses/autofile
-rw-r--r-- root root /usr/share/licenses/autofile/LICENSE
-rw-r--r-- root root /usr/share/man/man1/autofile.1.gz"
  [ "$files" = "$want" ] || { bad "$name holds otherwise: $({ diff <(echo "$want") <(echo "$files") || true; } | head -n 6)"; ok=0; }
  # Static, it needs nothing of the system: only rpm's own features.
  requires=$(rpm -qp --requires "$package" | grep -v '^rpmlib(' || true)
  [ -z "$requires" ] || { bad "$name requires $(tr '\n' ' ' <<<"$requires")"; ok=0; }
  marks=$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package" | grep -E '/(LICENSE|README.md|CHANGELOG.md)$')
  [ "$marks" = "d /usr/share/doc/autofile/CHANGELOG.md
d /usr/share/doc/autofile/README.md
l /usr/share/licenses/autofile/LICENSE" ] || { bad "$name: the licence and the docs are not marked %license and %doc: $marks"; ok=0; }
  checked=$(rpm --dbpath "$keys" -K "$package" 2>&1) || true
  if [ -n "$key" ]; then
    [[ $checked == *"signatures OK"* ]] || { bad "$name: rpm -K: $checked"; ok=0; }
  else
    [[ $checked == *"digests OK"* && $checked != *signature* ]] || { bad "$name: rpm -K: $checked"; ok=0; }
  fi

  # A throwaway root: rpm's database in it, the package installed, its
  # program run there, the package erased.
  root=$work/root.$rpm_arch
  mkdir "$root"
  rpm --root "$root" --dbpath /var/lib/rpm --initdb
  find "$root" | sort >"$work/before"
  # (Debian's rpm says on standard error that alien is the way to install
  # an .rpm on Debian: kept apart, shown on a failure.)
  rpm --root "$root" --dbpath /var/lib/rpm -i --ignorearch --nodeps "$package" 2>"$work/said" ||
    { bad "$name: rpm -i failed: $(cat "$work/said")"; continue; }
  run=(/usr/bin/autofile) how=natively
  if [ "$qemu_arch" != x86_64 ]; then
    cp "/usr/bin/qemu-$qemu_arch-static" "$root/qemu"
    run=(/qemu /usr/bin/autofile) how="under qemu-$qemu_arch"
  fi
  cp "$top/examples/KALVERO.MAC" "$root/"
  status=0
  into "$root" "${run[@]}" >"$work/console" 2>&1 || status=$?
  [ "$status" = 0 ] || { bad "$name: the installed program ended with $status: $(head -c 300 "$work/console")"; ok=0; }
  cmp -s "$root/AUTOFILE.DAT" "$work/expected/AUTOFILE.DAT" || { bad "$name: another AUTOFILE.DAT"; ok=0; }
  rm -f "$root/qemu" "$root/KALVERO.MAC" "$root/AUTOFILE.DAT"
  [ "$(rpm --root "$root" --dbpath /var/lib/rpm -q autofile)" = "autofile-$version-1.$rpm_arch" ] ||
    { bad "$name: rpm -q does not know it installed"; ok=0; }
  rpm --root "$root" --dbpath /var/lib/rpm -e autofile 2>"$work/said" ||
    { bad "$name: rpm -e failed: $(cat "$work/said")"; ok=0; }
  # Erased, nothing of the package is left: only rpm's database changed, and
  # the folders that rpm -i made for the package's files (/usr/bin, say),
  # which a real system's filesystem package owns: no file in them, none the
  # package's own.
  left=$(find "$root" | sort | comm -13 "$work/before" - | grep -v "^$root/var/lib/rpm/" || true)
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ ! -d "$path" ] || [ -n "$(find "$path" ! -type d)" ] || [ "${path##*/}" = autofile ]; then
      bad "$name: erased, it left ${path#"$root"}"
      ok=0
    fi
  done <<<"$left"
  ((ok)) && echo "$name: rpmlint clean; its files in their places; $(tr -s ' ' <<<"${checked#*: }"); installed, run $how, exact, erased to nothing"
done
exit "$failed"
