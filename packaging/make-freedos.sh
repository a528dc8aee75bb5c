#!/usr/bin/env bash
# Makes the FreeDOS package AUTOFILE.ZIP, laid out as FreeDOS's installer
# unpacks it into %DOSDIR%:
#   make-freedos.sh OUT.zip VERSION AUTOFILE.COM SOURCE.tar.gz "NAME <ADDRESS>" SITE
# APPINFO\AUTOFILE.LSM describes it (SITE is where the release is
# published, the LSM's Primary-site); BIN\AUTOFILE.COM; DOC\AUTOFILE\ the
# DOS texts and the example batch file; SOURCE\AUTOFILE\SOURCES.ZIP the
# source archive's files under their own names, which a build needs
# (8.3 names would not build). The same inputs and SOURCE_DATE_EPOCH give
# the same bytes.
set -euo pipefail
out=$1 version=$2 com=$3 source=$4 maintainer=$5 site=$6
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "$maintainer" ] || [ -z "$site" ]; then
  echo "make-freedos: the package's LSM file needs who maintains it (DEBFULLNAME and DEBEMAIL)" \
    "and where it is published (AUTOFILE_SITE, a URL)" >&2
  exit 1
fi
. "$here/fixed-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources, without the archive's top folder, with the archive's modes
# whatever the umask, in the archive's order.
mkdir "$work/tree"
tar -xzf "$source" -C "$work/tree" --strip-components=1
find "$work/tree" -type d -exec chmod 0755 {} +
find "$work/tree" -type f -perm -u+x -exec chmod 0755 {} +
find "$work/tree" -type f ! -perm -u+x -exec chmod 0644 {} +
find "$work/tree" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
tar -tzf "$source" | cut -d/ -f2- | grep -v '/$' >"$work/files"
(cd "$work/tree" && zip -q -X -9 -D "$work/SOURCES.ZIP" -@ <"$work/files")

# Every field of the template that applies; the first six are the ones it
# asks for.
{
  echo "Begin3"
  echo "Title:          autofile"
  echo "Version:        $version"
  echo "Entered-date:   $(date -u -d "@$SOURCE_DATE_EPOCH" +%F)"
  echo "Description:    Copies KALVERO.MAC into AUTOFILE.DAT up to its end marker"
  echo "Keywords:       macro, convert, text, batch"
  echo "Author:         the autofile developers"
  echo "Maintained-by:  $maintainer"
  echo "Primary-site:   $site"
  echo "Platforms:      DOS"
  echo "Copying-policy: MIT"
  echo "End"
} >"$work/AUTOFILE.LSM"

"$here/make-zip.sh" "$out" "$version" "" \
  APPINFO/AUTOFILE.LSM="$work/AUTOFILE.LSM" \
  BIN/AUTOFILE.COM="$com" \
  DOC/AUTOFILE/README.TXT="$top/packaging/dos/README.TXT" \
  DOC/AUTOFILE/AUTOFILE.TXT="$top/packaging/dos/AUTOFILE.TXT" \
  DOC/AUTOFILE/CHANGES.TXT="$top/CHANGELOG.md" \
  DOC/AUTOFILE/LICENSE.TXT="$top/LICENSE" \
  DOC/AUTOFILE/CONVERTI.BAT="$top/examples/CONVERTI.BAT" \
  SOURCE/AUTOFILE/SOURCES.ZIP="$work/SOURCES.ZIP" >/dev/null
echo "$out"
