#!/usr/bin/env bash
# Makes the Debian package from an installed build:
#   make-deb.sh BUILD_DIR OUT_DIR VERSION "NAME <ADDRESS>"
# For a build for another machine, DEB_HOST_ARCH names its architecture
# (as dpkg-architecture does; dpkg-shlibdeps then reads that
# architecture's libc6 and libgcc-s1, downloaded into BUILD_DIR/shlibs by
# foreign-shlibs.sh) and STRIP its binutils' strip.
# The same build and the same SOURCE_DATE_EPOCH give the same bytes: the
# files' times, owners, modes and order are fixed here.
set -euo pipefail
build=$1 out=$2 version=$3 maintainer=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "$maintainer" ]; then
  echo "make-deb: no maintainer: set DEBFULLNAME and DEBEMAIL before configuring," \
    "as for Debian's own tools, or configure with -DAUTOFILE_MAINTAINER='Name <address>'" >&2
  exit 1
fi
. "$here/fixed-env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
doc=$root/usr/share/doc/autofile
# Debian's places: the licence in a machine-readable copyright file, the
# changelog in Debian's format, the manual page compressed.
rm "$doc/LICENSE" "$doc/CHANGELOG.md"
# As Debian strips: the compiler's notes go too.
"${STRIP:-strip}" --remove-section=.comment --remove-section=.note "$root/usr/bin/autofile"
gzip -9n "$root/usr/share/man/man1/autofile.1"
# Documents over 4 KB are kept compressed, as Debian's tools do.
find "$doc" -type f -size +4k ! -name '*.gz' ! -name copyright -exec gzip -9n {} +
{
  cat <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: autofile

Files: *
Copyright: 2026 the autofile developers
License: Expat

License: Expat
COPYRIGHT
  # The licence text below its title and copyright line (its first four
  # lines, blank ones included), indented, blank lines as " ."
  tail -n +5 "$top/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
"$here/debian-changelog.sh" "$top/CHANGELOG.md" "$maintainer" | gzip -9n >"$doc/changelog.gz"

arch=${DEB_HOST_ARCH:-$(dpkg --print-architecture)}
export DEB_HOST_ARCH=$arch
# dpkg's tools below want a debian/control and a debian/changelog to stand in.
mkdir -p "$work/dpkg/debian"
printf 'Source: autofile\nMaintainer: %s\n\nPackage: autofile\nArchitecture: any\nDescription: -\n' \
  "$maintainer" >"$work/dpkg/debian/control"
printf 'autofile (%s) unstable; urgency=medium\n\n  * -\n\n -- %s  %s\n' \
  "$version" "$maintainer" "$(date -R -d "@$SOURCE_DATE_EPOCH")" >"$work/dpkg/debian/changelog"
# The libraries the program needs, as dpkg-shlibdeps finds them: for
# another architecture in its libraries' packages as Debian ships them
# (foreign-shlibs.sh), never this machine's own.
from=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  while IFS= read -r dir; do from+=("-S$dir"); done < <("$here/foreign-shlibs.sh" "$arch" "$build")
fi
# shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
depends=$(cd "$work/dpkg" && dpkg-shlibdeps -O "${from[@]}" "-e$root/usr/bin/autofile" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p') && [ -n "$depends" ] ||
  { echo "make-deb: dpkg-shlibdeps (Debian package dpkg-dev) found no libraries for the program" >&2; exit 1; }

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/autofile"
mkdir -m 0755 "$root/DEBIAN"
# Installed-Size as dpkg-gencontrol counts it, from the tree as Debian's
# own builds hand it over (DEBIAN/ still empty): every file and folder,
# the package's root and DEBIAN/ included.
# shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
size=$(cd "$work/dpkg" && dpkg-gencontrol -pautofile "-P$root" -O 2>/dev/null |
  sed -n 's/^Installed-Size: //p') && [ -n "$size" ] ||
  { echo "make-deb: dpkg-gencontrol (Debian package dpkg-dev) gave no Installed-Size" >&2; exit 1; }
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
{
  cat <<CONTROL
Package: autofile
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
CONTROL
  cat "$here/description.txt"
} >"$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb=$out/autofile_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
