#!/usr/bin/env bash
# Builds every artifact of a release of the commit checked out, into one
# folder with a SHA256SUMS file:
#   tools/release.sh [FOLDER]        (default: build/dist)
# The .deb for this machine's architecture, the .zip for 64-bit Windows,
# the .zip for DOS and the source archive. The .deb's maintainer comes from DEBFULLNAME and
# DEBEMAIL. Every time stamp is the last commit's, so two runs on the same
# commit, anywhere and at any time, give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build${AUTOFILE_BUILD_SUBDIR:-}/dist}")
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(autofile VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$out"
mkdir -p "$out"

cmake --preset release --fresh >/dev/null
cmake --build --preset release --target deb >/dev/null
cp "build${AUTOFILE_BUILD_SUBDIR:-}/release/autofile_${version}_$(dpkg --print-architecture).deb" "$out/"

cmake --preset windows-release --fresh >/dev/null
cmake --build --preset windows-release --target zip >/dev/null
cp "build${AUTOFILE_BUILD_SUBDIR:-}/windows-release/autofile-$version-win64.zip" "$out/"

cmake --preset dos --fresh >/dev/null
cmake --build --preset dos --target zip >/dev/null
cp "build${AUTOFILE_BUILD_SUBDIR:-}/dos/autofile-$version-dos.zip" "$out/"

git archive --format=tar --prefix="autofile-$version/" HEAD | gzip -9n >"$out/autofile-$version.tar.gz"

(cd "$out" && sha256sum -- *.deb *.zip *.tar.gz >SHA256SUMS)
echo "release $version in $out:"
(cd "$out" && ls -l)
