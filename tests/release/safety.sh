#!/usr/bin/env bash
# The release keeps what it did not make: the folders it refuses, the
# files it leaves, the programs it asks for by name.
#   safety.sh CHECKOUT
# CHECKOUT is a clean clone that may be used up; DEBFULLNAME, DEBEMAIL and
# AUTOFILE_SITE are set by the caller.
set -euo pipefail
co=$(cd "$1" && pwd -P)
version=$(bash "$co/packaging/version.sh" "$co")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
bad() { echo "FAIL: $*"; failed=1; }
release() { (cd "$1" && shift && AUTOFILE_BUILD_SUBDIR="" bash "$co/tools/release.sh" "$@"); }
# Every name, size, mode and time in the checkout but its build folder and
# the index that git status refreshes. Not the link counts: a local clone
# shares the objects' files, so another clone made meanwhile (a check run
# beside this one) changes them.
tree_sum() {
  (cd "$1" && find . \( -path ./build -o -path ./.git/index \) -prune -o -print0 | sort -z |
    xargs -0 stat -c '%A %s %Y %n' | md5sum)
}

# FOLDER (from WHERE), then a word the refusal must hold: refused, and
# nothing in the checkout or the folder changed.
mkdir -p "$work/notes" "$co/.git/inside"
echo "my notes" >"$work/notes/NOTES.txt"
cp "$work/notes/NOTES.txt" "$work/notes/autofile-0.1.0.tar.gz.txt"
echo "a file" >"$work/plain"
before=$(tree_sum "$co")
while read -r where folder word; do
  [ "$folder" != "''" ] || folder=""
  if said=$(release "$where" "$folder" 2>&1); then
    bad "a release went into $folder (from $where)"
  elif ! grep -q -- "$word" <<<"$said"; then
    bad "$folder: the refusal does not say \"$word\": $said"
  else
    echo "refused: $folder from $where ($(tail -n 1 <<<"$said"))"
  fi
done <<CASES
$co . holds the project itself
$co/src .. holds the project itself
$co / holds the project itself
$work $co/.git/inside inside a .git folder
$work $work/notes NOTES.txt
$work $work/plain is not a folder
$work '' empty name
CASES
[ "$(tree_sum "$co")" = "$before" ] || bad "a refused release changed the checkout"
git -C "$co" status --porcelain | grep -q . && bad "a refused release left the checkout changed"
[ "$(cat "$work/notes/NOTES.txt")" = "my notes" ] || bad "NOTES.txt changed"
[ -f "$work/notes/autofile-0.1.0.tar.gz.txt" ] || bad "a file named almost like an artifact went"

# The build folder's stage folders: one a killed release left (it holds
# the stage's mark) goes at the next release, refused or not; one of that
# name without the mark, and a link of that name to the caller's folder,
# stay, and the release says so.
mkdir -p "$co/build/release.Killed" "$co/build/release.mine01" "$work/linked"
: >"$co/build/release.Killed/.autofile-release-stage"
echo "mine" >"$co/build/release.mine01/notes.txt"
echo "linked" >"$work/linked/notes.txt"
: >"$work/linked/.autofile-release-stage"
ln -s "$work/linked" "$co/build/release.linked"
failed_before=$failed
failed=0
said=$(release "$work" "" 2>&1) && bad "a release went into an empty name"
[ ! -e "$co/build/release.Killed" ] || bad "a killed release's stage was left"
[ "$(cat "$co/build/release.mine01/notes.txt" 2>/dev/null)" = mine ] || bad "build/release.mine01, no stage, was touched"
[ "$(cat "$work/linked/notes.txt" 2>/dev/null)" = linked ] || bad "the folder behind a link named as a stage was touched"
grep -q "release.mine01 is no release's stage" <<<"$said" || bad "nothing said of build/release.mine01: $said"
rm -rf -- "$co/build/release.mine01" "$co/build/release.linked"
((failed)) || echo "stages: a killed release's removed; a folder and a link of a stage's name without its mark kept, and said"
((failed |= failed_before)) || true

# A missing program is named with its package, before anything is built.
mkdir "$work/bin"
for p in /usr/bin/* /bin/*; do
  [ "${p##*/}" = dpkg-shlibdeps ] || ln -sf "$p" "$work/bin/" 2>/dev/null || true
done
if said=$(cd "$co" && PATH=$work/bin bash tools/release.sh "$work/none" 2>&1); then
  bad "a release ran without dpkg-shlibdeps"
else
  grep -q "dpkg-shlibdeps (Debian package dpkg-dev)" <<<"$said" || bad "the missing tool is not named: $said"
  [ ! -e "$work/none" ] || bad "the release made its folder before it checked its tools"
fi
if said=$(cd "$co" && AUTOFILE_SITE="" bash tools/release.sh "$work/none" 2>&1); then
  bad "a release ran without AUTOFILE_SITE"
else
  grep -q "set AUTOFILE_SITE" <<<"$said" || bad "no word on AUTOFILE_SITE: $said"
fi

# Refused before anything is built, each with its word, and no folder
# made: an option it does not know, a signing key gpg does not have,
# signing files that cannot be read, a folder that cannot be written (a
# read-only file system, which refuses root too). -h and --help say how to
# call it and end with 0.
for help in -h --help; do
  said=$(cd "$co" && bash tools/release.sh "$help" 2>&1) || bad "$help ended with $?"
  grep -q "^usage: tools/release.sh" <<<"$said" || bad "$help says no usage: $said"
done
while IFS='|' read -r settings arguments word; do
  started=$SECONDS
  # shellcheck disable=SC2086  # each case's settings and arguments split at blanks, as written
  if said=$(cd "$co" && env $settings bash tools/release.sh $arguments 2>&1); then
    bad "a release ran with $settings $arguments"
  elif ! grep -q -- "$word" <<<"$said"; then
    bad "$settings $arguments: the refusal does not say \"$word\": $said"
  else
    echo "refused: $settings $arguments ($(tail -n 1 <<<"$said"))"
  fi
  ((SECONDS - started < 10)) || bad "$settings $arguments: refused only after $((SECONDS - started)) s"
  [ ! -e "$work/none" ] || bad "$settings $arguments: the folder was made"
done <<CASES
|--fast $work/none|no option --fast
AUTOFILE_GPG_KEY=nobody@autofile.invalid|$work/none|no secret key
AUTOFILE_CODESIGN_CERT=$work/missing.pem AUTOFILE_CODESIGN_KEY=$work/missing.pem|$work/none|cannot be read
CASES
if unshare -m --propagation private true 2>/dev/null; then
  mkdir "$work/read_only"
  # shellcheck disable=SC2016  # expanded by the inner bash
  said=$(unshare -m --propagation private bash -c '
    mount -t tmpfs -o size=1m tmpfs "$1" && mkdir "$1/dist" && mount -o remount,ro "$1" &&
    cd "$2" && bash tools/release.sh "$1/dist" 2>&1' _ \
    "$work/read_only" "$co") && bad "a release ran into a read-only file system"
  grep -q "cannot be written" <<<"$said" || bad "a read-only folder: the refusal says: $said"
  echo "refused: a folder on a read-only file system ($(tail -n 1 <<<"$said"))"
else
  echo "a read-only file system: skipped, no mount namespace here (root is needed)"
fi

# A relative folder counts from the caller's folder, and its name is taken
# as given: one that starts with - goes after --, and one that ends in a
# newline keeps it. In a folder of old artifacts only this run's names are
# replaced, and a signature of the SHA256SUMS it replaces goes with it.
out=$work/caller/$'-new\n'
mkdir -p "$out"
old=(autofile-0.9.0-dos.zip "autofile_${version}_$(dpkg --print-architecture).deb" SHA256SUMS.asc)
for f in "${old[@]}"; do echo "old" >"$out/$f"; done
release "$work/caller" -- $'-new\n' >/dev/null
[ -f "$out/SHA256SUMS" ] || bad "no release in the folder named \"-new\" and a newline"
[ ! -e "$work/caller/-new" ] || bad "the newline at the end of the folder's name was dropped"
[ "$(cat "$out/autofile-0.9.0-dos.zip")" = old ] || bad "another version's artifact was touched"
[ ! -e "$out/SHA256SUMS.asc" ] || bad "a stale SHA256SUMS.asc stayed beside a new SHA256SUMS"
[ ! -e "$co/-new"$'\n' ] || bad "the relative folder counted from the project's root"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not check"
grep -q "autofile-0.9.0" "$out/SHA256SUMS" && bad "SHA256SUMS lists what this run did not make"
listed=$(cut -d' ' -f3 "$out/SHA256SUMS" | tr '\n' ' ')
# What a release makes, from the targets' table, in byte order.
expected=$( {
  echo AUTOFILE.ZIP
  for f in dos.zip win32.zip win64.zip; do echo "autofile-$version-$f"; done
  echo "autofile-$version.tar.gz"
  python3 "$co/tools/linux-targets.py" list deb rpm deb-file | while read -r deb rpm deb_file; do
    echo "autofile-$version-linux-$deb.tar.gz"
    [ "$rpm" = - ] || echo "autofile-$version-1.$rpm.rpm"
    [ "$deb_file" = no ] || printf '%s\n' "autofile_${version}_$deb.buildinfo" "autofile_${version}_$deb.deb"
  done
} | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$expected" ] || bad "SHA256SUMS lists, in this order: $listed"
# With no folder named, build/dist under the project's root, wherever the
# call comes from.
(cd "$work/caller" && AUTOFILE_BUILD_SUBDIR="" bash "$co/tools/release.sh" >/dev/null)
[ -f "$co/build/dist/SHA256SUMS" ] || bad "no release in build/dist"
cmp -s "$co/build/dist/SHA256SUMS" "$out/SHA256SUMS" || bad "two folders, two releases"
((failed == 0)) && echo "release safety: every case holds"
exit "$failed"
