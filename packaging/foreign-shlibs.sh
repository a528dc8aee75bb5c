#!/usr/bin/env bash
# What dpkg-shlibdeps reads for a .deb of another architecture: the
# packages of its libraries, libc6:ARCH and libgcc-s1:ARCH, as Debian ships
# them, downloaded (apt-get download) and unpacked in BUILD_DIR/shlibs,
# rather than installed beside this machine's own: multiarch wants one
# version of libc6 on every architecture, and Debian's archive does not
# always have it (in January 2027 a security update of libc6 had not
# reached armel, mips64el and s390x).
#   foreign-shlibs.sh ARCH BUILD_DIR
# Prints the unpacked packages' folders, one a line (dpkg-shlibdeps -S);
# BUILD_DIR/shlibs/versions names each "PACKAGE:ARCH (= VERSION)". Needs
# the architecture known to dpkg and apt (dpkg --add-architecture ARCH &&
# apt-get update).
set -euo pipefail
arch=$1
dir=$2/shlibs
# The folder is this script's own, made anew each time, with a mark: one of
# that name without it (or a link) is someone else's, and is left alone.
mark=.autofile-foreign-shlibs
if [ -e "$dir" ] || [ -L "$dir" ]; then
  if [ -L "$dir" ] || [ ! -f "$dir/$mark" ]; then
    echo "foreign-shlibs: $dir is not this script's folder (no $mark in it): left as it is" >&2
    exit 1
  fi
  rm -rf -- "$dir"
fi
mkdir -p "$dir"
: >"$dir/$mark"
: >"$dir/versions"
for package in libc6 libgcc-s1; do
  if ! (cd "$dir" && apt-get download "$package:$arch") >/dev/null 2>&1; then
    echo "foreign-shlibs: $package:$arch cannot be downloaded: dpkg --add-architecture $arch && apt-get update" >&2
    exit 1
  fi
  deb=$(find "$dir" -maxdepth 1 -name "${package}_*_$arch.deb")
  dpkg-deb -R "$deb" "$dir/$package"
  echo "$package:$arch (= $(dpkg-deb -f "$deb" Version))" >>"$dir/versions"
  echo "$dir/$package"
done
