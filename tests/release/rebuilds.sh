#!/usr/bin/env bash
# The release is the same bytes however it is taken up again: SHA256SUMS
# of a release made
# - from its own source archive alone, unpacked under umask 077 inside
#   another git repository, with TMPDIR on a tmpfs;
# - from a checkout reached through a symbolic link;
# - under another locale (fr_FR.UTF-8, which sorts names otherwise: made
#   with localedef when it is missing, which needs root)
# - from the source archive again by another user (nobody, in a folder
#   of its own with its own HOME and TMPDIR), when run as root
# is the SHA256SUMS of DIST, and each checks.
#   rebuilds.sh DIST CHECKOUT
# DIST is a release made from git; CHECKOUT a clean clone of the same commit
# that may be used up. DEBFULLNAME, DEBEMAIL and AUTOFILE_SITE are set by
# the caller.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
dist=$(cd "$1" && pwd -P)
co=$(cd "$2" && pwd -P)
version=$(bash "$co/packaging/version.sh" "$co")
. "$(dirname "$0")/../support/scratch.sh"
failed=0
tmpfs=""
other=""
trap '[ -z "$tmpfs" ] || rm -rf -- "$tmpfs"; [ -z "$other" ] || rm -rf -- "$other"; rm -rf -- "$work"' EXIT
same() {  # WHAT FOLDER [REFERENCE [ITS NAME]], DIST "from git" by default
  local ref=${3:-$dist}
  if ! cmp -s "$2/SHA256SUMS" "$ref/SHA256SUMS"; then
    echo "FAIL: the release $1 has another SHA256SUMS:"
    diff "$2/SHA256SUMS" "$ref/SHA256SUMS" || true
    failed=1
  elif ! (cd "$2" && sha256sum --quiet -c SHA256SUMS); then
    echo "FAIL: the release $1 does not check against its SHA256SUMS"
    failed=1
  else
    echo "the same SHA256SUMS as ${4:-from git}: the release $1"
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

# Another user: the archive's owner, umask and HOME are not the
# release's; the folder is outside $work, which only root may enter.
# The tools must be the same ones: where root's PATH holds folders the
# other user cannot enter (a pyenv under /root), root makes the release
# again with the PATH the other user has, and the two are compared.
if [ "$(id -u)" = 0 ]; then
  id -u nobody >/dev/null 2>&1 || { echo "rebuilds.sh: no user nobody to build as" >&2; exit 125; }
  other=$(mktemp -d -p /tmp)
  mkdir "$other/home" "$other/tmp" "$other/root"
  cp "$dist/autofile-$version.tar.gz" "$other/"
  chown -R nobody: "$other"
  chown root: "$other/root"
  # shellcheck disable=SC2016  # expanded by the other user's shell
  reach=$(runuser -u nobody -- bash -c 'IFS=: r=(); for d in $PATH; do [ -x "$d" ] && r+=("$d"); done; echo "${r[*]}"')
  # shellcheck disable=SC2016  # expanded by the other user's shell
  runuser -u nobody -- env HOME="$other/home" TMPDIR="$other/tmp" PATH="$reach" AUTOFILE_BUILD_SUBDIR="" bash -c '
    set -e; cd "$1" && umask 022 && tar -xzf "autofile-$2.tar.gz" && cd "autofile-$2" && bash tools/release.sh >/dev/null' \
    - "$other" "$version"
  byroot=$dist
  if [ "$reach" != "$PATH" ]; then
    echo "root's PATH has folders nobody can enter; root makes the release again with nobody's: $reach"
    (cd "$other/root" && tar -xzf "$dist/autofile-$version.tar.gz" && cd "autofile-$version" &&
      PATH=$reach AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh >/dev/null)
    byroot=$other/root/autofile-$version/build/dist
  fi
  same "by another user ($(id -un nobody))" "$other/autofile-$version/build/dist" "$byroot" "root's"
else
  echo "skipped: the release by another user, which needs root to become one"
fi
exit "$failed"
