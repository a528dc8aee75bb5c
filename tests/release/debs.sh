#!/usr/bin/env bash
# Every .deb of a release as its user meets it: lintian clean (errors and
# warnings), the architecture it names, the hardening of its program,
# installed into a throwaway dpkg root and its program run there (a
# cross-built one under qemu-user, with its cross compiler's C library)
# to the reference program's bytes, then purged to nothing. The amd64 one
# also names its maintainer as DEBFULLNAME and DEBEMAIL say, and packaging
# without them stops and says what to set.
#   debs.sh DIST BUILD
# DIST is a release; BUILD a built folder of the default preset, whose
# program is the reference. DEBFULLNAME and DEBEMAIL are set by the caller.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
dist=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
top=$(cd "$(dirname "$0")/../.." && pwd -P)
version=$(bash "$top/packaging/version.sh" "$top")
arch=$(dpkg --print-architecture)
. "$top/tests/support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }

# What the reference program makes of the example.
mkdir "$work/expected"
cp "$top/examples/KALVERO.MAC" "$work/expected/"
(cd "$work/expected" && "$build/autofile" >/dev/null)
expected=$work/expected/AUTOFILE.DAT

deb=$dist/autofile_${version}_$arch.deb
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$DEBFULLNAME <$DEBEMAIL>" ] ||
  bad "$deb names $(dpkg-deb -f "$deb" Maintainer) as its maintainer"
if said=$(bash "$top/packaging/make-deb.sh" "$build" "$work/nameless" "$version" "" 2>&1); then
  bad "packaging went on without a maintainer"
elif ! grep -q "set DEBFULLNAME and DEBEMAIL" <<<"$said"; then
  bad "packaging without a maintainer says nothing of what to set: $said"
fi

# Each .deb: the build machine's natively, the others under their
# emulator. Their libraries are the cross compiler's, outside the root:
# dpkg is told to go on without them.
while read -r deb_arch build_kind; do
  deb=$dist/autofile_${version}_$deb_arch.deb
  lintian --fail-on error,warning --display-info "$deb" || bad "$deb: lintian"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$deb_arch" ] || bad "$deb: not of $deb_arch"
  root=$work/root-$deb_arch
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  if ! dpkg --root="$root" --force-architecture --force-depends -i "$deb" >/dev/null 2>"$work/dpkg.said"; then
    bad "$deb does not install into a dpkg root: $(cat "$work/dpkg.said")"
    continue
  fi
  # Debian's flags (bookworm's) ask for no control-flow protection, and
  # fortify finds no call whose size is known when the program is compiled.
  hardening-check --nofortify --nocfprotection "$root/usr/bin/autofile" || bad "$deb: not hardened"
  run=()
  if [ "$build_kind" = cross ]; then
    read -r -a run < <(python3 "$top/tools/linux-targets.py" emulator "$deb_arch")
  fi
  mkdir "$work/run-$deb_arch"
  cp "$top/examples/KALVERO.MAC" "$work/run-$deb_arch/"
  if ! (cd "$work/run-$deb_arch" && "${run[@]}" "$root/usr/bin/autofile" >/dev/null); then
    bad "$deb: its program fails"
  elif ! cmp -s "$work/run-$deb_arch/AUTOFILE.DAT" "$expected"; then
    bad "$deb: its program makes other bytes than the reference"
  fi
  dpkg --root="$root" -P autofile >/dev/null 2>"$work/dpkg.said" || bad "$deb: no purge: $(cat "$work/dpkg.said")"
  left=$(find "$root" ! -type d ! -path "$root/var/lib/dpkg/*")
  [ -z "$left" ] || bad "$deb: purged, it left $left"
  echo "$deb: lintian clean, hardened, installed into a dpkg root, exact${run:+ under ${run[0]}}, purged"
done < <(python3 "$top/tools/linux-targets.py" list --deb deb build)
exit "$failed"
