#!/usr/bin/env bash
# Builds every artifact of a release, into one folder with a SHA256SUMS
# file:
#   tools/release.sh [FOLDER]        (default: build/dist)
# The .deb for this machine's architecture, the .zip for 64-bit Windows,
# the .zip for DOS, the source archive and a buildinfo file that names the
# commit and every tool that made the bytes. It works from a git checkout
# (which must have no uncommitted changes) and from the source archive
# alone; every time stamp is the sources' own (SOURCE_DATE_EPOCH, see
# packaging/source-date.sh), so two runs anywhere, at any time, give the
# same bytes. The .deb's maintainer comes from DEBFULLNAME and DEBEMAIL.
# A packager's CPPFLAGS, CXXFLAGS and LDFLAGS reach the Linux build only.
#
# Signatures, when keys are given:
#   AUTOFILE_GPG_KEY=KEY           SHA256SUMS.asc, an armored detached
#                                  signature of SHA256SUMS
#   AUTOFILE_CODESIGN_CERT=PEM AUTOFILE_CODESIGN_KEY=PEM
#                                  autofile.exe signed (Authenticode,
#                                  SHA-256) before the .zip is made
set -euo pipefail
umask 022
cd "$(dirname "$0")/.."
top=$PWD
out=$(realpath -m "${1:-build${AUTOFILE_BUILD_SUBDIR:-}/dist}")
build=build${AUTOFILE_BUILD_SUBDIR:-}

stamp=$(packaging/source-date.sh)
SOURCE_DATE_EPOCH=${stamp%% *}
commit=${stamp#* }
export SOURCE_DATE_EPOCH
in_git=0
[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$top" ] && in_git=1
if ((in_git)); then
  changed=$(git status --porcelain --untracked-files=no)
  if [ -n "$changed" ]; then
    echo "release: uncommitted changes would reach the binaries but not the source archive:" >&2
    sed 's/^.../  /' <<<"$changed" >&2
    exit 1
  fi
fi
version=$(sed -n 's/^project(autofile VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cert=${AUTOFILE_CODESIGN_CERT:-} key=${AUTOFILE_CODESIGN_KEY:-}
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  echo "release: AUTOFILE_CODESIGN_CERT and AUTOFILE_CODESIGN_KEY go together" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"

cmake --preset release --fresh >/dev/null
cmake --build --preset release --target deb >/dev/null
cp "$build/release/autofile_${version}_$(dpkg --print-architecture).deb" "$out/"

cmake --preset windows-release --fresh >/dev/null
cmake --build --preset windows-release --target autofile >/dev/null
if [ -n "$cert" ]; then
  exe=$build/windows-release/autofile.exe
  # The signature's time is the sources' too, so that signing twice gives
  # the same bytes.
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 \
    -n autofile -time "$SOURCE_DATE_EPOCH" -in "$exe" -out "$exe.signed" >/dev/null
  mv "$exe.signed" "$exe"
fi
cmake --build --preset windows-release --target zip >/dev/null
cp "$build/windows-release/autofile-$version-win64.zip" "$out/"

cmake --preset dos --fresh >/dev/null
cmake --build --preset dos --target zip >/dev/null
cp "$build/dos/autofile-$version-dos.zip" "$out/"

source=$out/autofile-$version.tar.gz
if ((in_git)); then
  git -c tar.umask=022 archive --format=tar --prefix="autofile-$version/" HEAD | gzip -9n >"$source"
else
  # The tree as it was unpacked, less what was built in it.
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=go-w --exclude="./build" --exclude="./build/*" \
    --transform="s,^\\.,autofile-$version," -cf - . | gzip -9n >"$source"
fi

packaging/buildinfo.sh "$version" "$commit" >"$out/autofile-$version.buildinfo"
chmod 0644 "$out"/*
(cd "$out" && sha256sum -- *.deb *.zip *.tar.gz *.buildinfo >SHA256SUMS)
if [ -n "${AUTOFILE_GPG_KEY:-}" ]; then
  gpg --batch --yes --armor --detach-sign --local-user "$AUTOFILE_GPG_KEY" \
    --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
fi
chmod 0644 "$out"/*
echo "release $version in $out:"
(cd "$out" && ls -l)
