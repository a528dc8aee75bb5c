#!/usr/bin/env bash
# The release is the same bytes however it is taken up again: SHA256SUMS
# of a release made
# - from its own source archive alone, unpacked under umask 077 inside
#   another git repository, with TMPDIR on a tmpfs;
# - from a checkout reached through a symbolic link;
# - under another locale (fr_FR.UTF-8, which sorts names otherwise: made
#   with localedef when it is missing, which needs root)
# is the SHA256SUMS of DIST, and each checks.
#   rebuilds.sh DIST CHECKOUT
# DIST is a release made from git; CHECKOUT a clean clone of the same commit
# that may be used up. DEBFULLNAME, DEBEMAIL and AUTOFILE_SITE are set by
# the caller.
set -euo pipefail
. "$(dirname "$0")/../runner.sh"
dist=$(cd "$1" && pwd -P)
co=$(cd "$2" && pwd -P)
version=$(bash "$co/packaging/version.sh" "$co")
. "$(dirname "$0")/../scratch.sh"
failed=0
tmpfs=""
trap '[ -z "$tmpfs" ] || rm -rf -- "$tmpfs"; rm -rf -- "$work"' EXIT
same() {  # WHAT FOLDER
  if ! cmp -s "$2/SHA256SUMS" "$dist/SHA256SUMS"; then
    echo "FAIL: the release $1 has another SHA256SUMS:"
    diff "$2/SHA256SUMS" "$dist/SHA256SUMS" || true
    failed=1
  elif ! (cd "$2" && sha256sum --quiet -c SHA256SUMS); then
    echo "FAIL: the release $1 does not check against its SHA256SUMS"
    failed=1
  else
    echo "the same SHA256SUMS as from git: the release $1"
  fi
}

# /dev/shm is a tmpfs; Debian 13 puts /tmp on one.
tmpfs=$(mktemp -d -p /dev/shm)
[ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || { echo "rebuilds.sh: /dev/shm is no tmpfs here" >&2; exit 125; }
host=$work/host
git init -q "$host"
git -C "$host" -c user.name=ci -c user.email=ci@autofile.invalid commit -q --allow-empty -m other
(umask 077 && tar --no-same-permissions -xzf "$dist/autofile-$version.tar.gz" -C "$host")
(cd "$host/autofile-$version" && TMPDIR=$tmpfs AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh >/dev/null)
same "from its source archive" "$host/autofile-$version/build/dist"

ln -s "$co" "$work/link"
(cd "$work/link" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$work/linked" >/dev/null)
same "through a symbolic link" "$work/linked"

locale -a | grep -q -i -x 'fr_FR.utf-\?8' || localedef -i fr_FR -f UTF-8 fr_FR.UTF-8 ||
  { echo "rebuilds.sh: no fr_FR.UTF-8 locale (localedef, Debian package locales, needs root)" >&2; exit 125; }
# The locale sorts differently from byte order, or the case shows nothing.
[ "$(printf 'a\nB\n' | LC_ALL=fr_FR.UTF-8 sort | head -n 1)" = a ] ||
  { echo "rebuilds.sh: fr_FR.UTF-8 sorts as C does" >&2; exit 125; }
(cd "$co" && LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$work/french" >/dev/null)
same "under fr_FR.UTF-8" "$work/french"
exit "$failed"
