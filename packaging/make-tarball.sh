#!/usr/bin/env bash
# The portable program's tarball, for any Linux on its processor: a
# statically linked build installed into a folder of its own, then packed
# the same way every time:
#   make-tarball.sh BUILD_DIR OUT_DIR VERSION [ARCH]
# It writes OUT_DIR/autofile-VERSION-linux-ARCH.tar.gz (ARCH: DEB_HOST_ARCH,
# else this machine's, as dpkg names it), whose one folder,
# autofile-VERSION-linux-ARCH, holds bin/autofile, share/man/man1/autofile.1
# and share/doc/autofile/ (README.md, LICENSE, CHANGELOG.md): unpacked into
# /opt as it is, or into /usr/local with --strip-components=1. Sorted
# names, the sources' time, owner and group root, 0755 for folders and the
# program and 0644 for the rest, ustar, gzip without a name or a time.
set -euo pipefail
build=$1 out=$2 version=$3
arch=${4:-${DEB_HOST_ARCH:-$(dpkg --print-architecture)}}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fixed-env.sh"
program=$build/autofile
# No interpreter and no library to load: it runs on the kernel alone.
if readelf -l "$program" | grep INTERP >/dev/null || readelf -d "$program" | grep NEEDED >/dev/null; then
  echo "make-tarball: $program is not linked statically (the linux-ARCH-static presets build it so)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=autofile-$version-linux-$arch
DESTDIR=$work/$name cmake --install "$build" --prefix / >/dev/null
(cd "$work" && find "$name" -print0 | sort -z >"$work/members")
(cd "$work" && tar --create --format=ustar --no-recursion --null --files-from="$work/members" \
  --owner=root:0 --group=root:0 --mtime="@$SOURCE_DATE_EPOCH" --mode='a=rX,u+w') |
  gzip -9n >"$out/$name.tar.gz"
echo "$out/$name.tar.gz"
