#!/usr/bin/env bash
# Builds every artifact of a release into one folder, with a SHA256SUMS
# file:
#   tools/release.sh [--] [FOLDER]
#   tools/release.sh -h | --help
# FOLDER is taken exactly as given (a name that starts with - goes after
# --) and counts from the caller's folder; without it the release goes to
# build/dist under the project's root (build/ plus AUTOFILE_BUILD_SUBDIR),
# wherever this is called from. A missing FOLDER is created; an existing
# one is used only when it is empty or holds nothing but files named as
# release artifacts, and never when it is the project's root, a folder
# that holds it, or a folder inside a .git folder. Of what is there, only
# the names this run writes are replaced: nothing else is deleted. The
# folder must have room for the artifacts beside what it holds (the size of
# the release it holds, else an estimate), checked before anything is
# built. The artifacts come in under names of their own and are renamed
# into place once all are there, SHA256SUMS and its signature last
# (packaging/move-in.sh), so that a run that fails (a full disk) or is
# interrupted leaves the folder as it was or holds the whole new release,
# never a mix; after a SIGKILL the next release finishes or takes out what
# was left before it starts, and removes the stage folders of releases
# that are gone. A run that fails or is interrupted removes the folders it
# made. One release at a time runs from a checkout, and one at a time
# writes a folder: a second one stops at once and says so.
#
# The artifacts: the .deb for this machine's architecture and, cross-built,
# for every other Linux target of cmake/linux-targets.txt whose libraries
# Debian has; a portable tarball (a statically linked program) for every
# Linux target, and an .rpm of it for each that the Red Hat family has;
# the .zip for 64-bit and for 32-bit Windows, the .zip for DOS, the FreeDOS
# package AUTOFILE.ZIP, the source archive, and buildinfo files in
# Debian's shape that name the commit, every package that took part and
# each compiler: one for all that this machine's architecture lists, and
# one for each cross-built .deb.
# It works from a git checkout (which must have no uncommitted changes)
# and from the source archive alone; every time stamp is the sources' own
# (SOURCE_DATE_EPOCH, see packaging/source-date.sh), so two runs anywhere,
# at any time, give the same bytes. The .deb's maintainer and the FreeDOS
# package's come from DEBFULLNAME and DEBEMAIL; AUTOFILE_SITE is the URL
# where the release is published, which the FreeDOS package names. A
# packager's CXX, CPPFLAGS, CXXFLAGS and LDFLAGS reach the Linux build only.
# Every program it runs is in packaging/tools.list and checked first.
#
# Signatures, when keys are given:
#   AUTOFILE_GPG_KEY=KEY           SHA256SUMS.asc, an armored detached
#                                  signature of SHA256SUMS
#   AUTOFILE_CODESIGN_CERT=PEM AUTOFILE_CODESIGN_KEY=PEM
#                                  both autofile.exe signed (Authenticode,
#                                  SHA-256) before their .zip files are made
#   AUTOFILE_CODESIGN_TSA=URL      the signatures time-stamped by that
#                                  RFC 3161 server, so that they verify
#                                  after the certificate expires. A time
#                                  stamp holds the time of its making: a
#                                  stamped release is not the same bytes
#                                  twice.
set -euo pipefail
umask 022
# Byte order for every list the release writes (SHA256SUMS above all),
# whatever the caller's locale sorts by.
export LC_ALL=C
caller=$PWD
top=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$top"
. packaging/checkout.sh
subdir=${AUTOFILE_BUILD_SUBDIR:-}
build=build$subdir
fail() { echo "release: $*" >&2; exit 1; }
usage="usage: tools/release.sh [--] [FOLDER]   (the release's folder, build/dist by default)"
folder=()
while (($#)); do
  case $1 in
    -h | --help)
      echo "$usage"
      echo "Set DEBFULLNAME, DEBEMAIL and AUTOFILE_SITE; AUTOFILE_GPG_KEY, AUTOFILE_CODESIGN_CERT,"
      echo "AUTOFILE_CODESIGN_KEY and AUTOFILE_CODESIGN_TSA sign (see doc/RELEASE.md)."
      exit 0 ;;
    --) shift; folder+=("$@"); break ;;
    -*) fail "no option $1: $usage" ;;
    *) folder+=("$1"); shift ;;
  esac
done
((${#folder[@]} <= 1)) || fail "$usage"
set -- "${folder[@]}"

cert=${AUTOFILE_CODESIGN_CERT:-} key=${AUTOFILE_CODESIGN_KEY:-} tsa=${AUTOFILE_CODESIGN_TSA:-}
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  fail "AUTOFILE_CODESIGN_CERT and AUTOFILE_CODESIGN_KEY go together"
fi
[ -z "$tsa" ] || [ -n "$cert" ] || fail "AUTOFILE_CODESIGN_TSA time-stamps a signature: set AUTOFILE_CODESIGN_CERT and AUTOFILE_CODESIGN_KEY too"
for file in "$cert" "$key"; do
  if [ -n "$file" ] && { [ ! -f "$file" ] || [ ! -r "$file" ] || [ ! -s "$file" ]; }; then
    fail "the signing file $file (AUTOFILE_CODESIGN_CERT, AUTOFILE_CODESIGN_KEY) cannot be read"
  fi
done
in_git=0
own_checkout "$top" && in_git=1
when=""
((in_git)) && when+=" git"
if [ -n "$cert" ]; then
  if [ -n "$tsa" ]; then when+=" codesign-stamped"; else when+=" codesign"; fi
fi
[ -z "${AUTOFILE_GPG_KEY:-}" ] || when+=" gpg"

# Every program first, each missing one with the package that brings it.
missing=()
while read -r tool package need; do
  [[ -z $tool || $tool == \#* ]] && continue
  if [ "$need" = always ] || [[ " $when " == *" $need "* ]] ||
     { [ "$need" = codesign ] && [[ " $when " == *" codesign-stamped "* ]]; }; then
    command -v "$tool" >/dev/null || missing+=("  $tool (Debian package $package)")
  fi
done <packaging/tools.list
# The DOS build compiles with -m16 against the 32-bit headers.
if command -v g++ >/dev/null && ! printf '#include <algorithm>\n' |
     g++ -m16 -x c++ -fsyntax-only - >/dev/null 2>&1; then
  missing+=("  g++'s 32-bit headers (Debian package g++-12-multilib, or g++-multilib without the cross compilers)")
fi
# Every Linux target of cmake/linux-targets.txt: its cross compiler and
# strip, and, for a cross-built .deb, its architecture known to dpkg, so
# that its libraries' packages can be had for dpkg-shlibdeps
# (packaging/foreign-shlibs.sh).
mapfile -t targets < <(python3 tools/linux-targets.py list deb rpm triplet deb-file build)
foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
for row in "${targets[@]}"; do
  read -r deb_arch _ triplet deb_file kind <<<"$row"
  [ "$kind" = cross ] || continue
  for tool in g++ strip; do
    package=g++-$triplet
    [ "$tool" = g++ ] || package=binutils-$triplet
    command -v "$triplet-$tool" >/dev/null || missing+=("  $triplet-$tool (Debian package $package)")
  done
  [ "$deb_file" = no ] || [[ $foreign == *" $deb_arch "* ]] ||
    missing+=("  the architecture $deb_arch for dpkg (dpkg --add-architecture $deb_arch && apt-get update)")
done
if ((${#missing[@]})); then
  echo "release: these programs are missing:" >&2
  printf '%s\n' "${missing[@]}" >&2
  exit 1
fi
if [ -n "${AUTOFILE_GPG_KEY:-}" ]; then
  gpg --batch --list-secret-keys -- "$AUTOFILE_GPG_KEY" >/dev/null 2>&1 ||
    fail "gpg has no secret key $AUTOFILE_GPG_KEY (AUTOFILE_GPG_KEY) to sign with"
fi

maintainer=""
[ -z "${DEBFULLNAME:-}" ] || [ -z "${DEBEMAIL:-}" ] || maintainer="$DEBFULLNAME <$DEBEMAIL>"
[ -n "$maintainer" ] || fail "no maintainer: set DEBFULLNAME and DEBEMAIL, as for Debian's own tools"
site=${AUTOFILE_SITE:-}
[ -n "$site" ] || fail "set AUTOFILE_SITE to the URL where the release is published; the FreeDOS package names it"
[[ $site != *[[:cntrl:]]* ]] || fail "AUTOFILE_SITE holds a control character"

# No other release runs from this checkout (a lock on its folder, which
# ends with the run), before any folder is made.
exec 8<"$top"
flock -n 8 || fail "another release is running from this checkout ($top): wait for it to end"
# A release's stage folder (build/release.XXXXXX) carries this mark from
# its making on: only a folder that holds it is ever removed as a stage,
# whatever else the build folder holds under such a name.
stage_mark=.autofile-release-stage
remove_stage() {  # FOLDER: removed when it is a stage; else left, and said
  if [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/$stage_mark" ]; then
    rm -rf -- "$1"
    return 0
  fi
  echo "release: ${1#"$top/"} is no release's stage (no $stage_mark in it): left as it is" >&2
  return 1
}
# With the lock, a stage folder is one that a release killed on its way
# left.
shopt -s nullglob
for left in "$top/$build"/release.??????; do
  if remove_stage "$left"; then
    echo "release: removed ${left#"$top/"}, the stage of a release that was killed"
  fi
done
shopt -u nullglob

# The output folder, resolved before it is compared.
if (($#)); then
  [ -n "$1" ] || fail "the output folder is an empty name"
  # The name exactly: $(...) alone would drop a newline at its end.
  out=$(cd "$caller" && realpath -m -- "$1" && echo .)
  out=${out%$'\n.'}
else
  out=$(realpath -m -- "$top/$build/dist")
fi
within() { [ "$1" = "$2" ] || [[ $1 == "${2%/}/"* ]]; }
within "$top" "$out" && fail "$out holds the project itself; name a folder of its own for the release"
[[ "$out/" != */.git/* ]] || fail "$out is inside a .git folder"
artifact() {
  case $1 in
    autofile_*.deb | autofile-*-win64.zip | autofile-*-win32.zip | autofile-*-dos.zip | \
    AUTOFILE.ZIP | autofile-*.tar.gz | autofile-*.rpm | autofile_*.buildinfo | autofile-*.buildinfo | \
    SHA256SUMS | SHA256SUMS.asc) return 0 ;;
  esac
  return 1
}
# The folders this run makes, removed again (those that are empty) when it
# fails or is interrupted; and what a signal reports.
made_folders=()
stage=""
interrupted=""
cleanup() {
  local status=$? i said=""
  if [ -n "$interrupted" ]; then
    said="$out is as it was"
    if [ -n "$stage" ] && [ -f "$out/SHA256SUMS" ] && [ -f "$stage/SHA256SUMS" ] &&
       cmp -s "$out/SHA256SUMS" "$stage/SHA256SUMS"; then
      said="$out holds the whole new release"
    fi
  fi
  [ -z "$stage" ] || remove_stage "$stage" || true
  if ((status != 0)); then
    for ((i = ${#made_folders[@]} - 1; i >= 0; i--)); do rmdir -- "${made_folders[i]}" 2>/dev/null || break; done
    ((${#made_folders[@]} == 0)) || [ -d "$out" ] || said="nothing was written, and the folder made for it is gone"
  fi
  [ -z "$interrupted" ] || echo "release: $interrupted: $said" >&2
}
trap cleanup EXIT
trap 'interrupted=interrupted; exit 130' INT
trap 'interrupted=stopped; exit 143' TERM
trap 'interrupted="hung up"; exit 129' HUP
if [ -e "$out" ] || [ -L "$out" ]; then
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [ -d "$out" ] && [ ! -L "$out" ] || fail "$out is not a folder"
  # No other release writes into it (the lock ends with the run); what a
  # killed one left is finished or taken out first.
  exec 9<"$out"
  flock -n 9 || fail "another release is writing into $out: wait for it to end"
  packaging/move-in.sh --recover "$out"
  others=()
  shopt -s dotglob nullglob
  for f in "$out"/*; do
    name=${f##*/}
    if ! artifact "$name" || [ -L "$f" ] || [ ! -f "$f" ]; then others+=("  $name"); fi
  done
  shopt -u dotglob nullglob
  if ((${#others[@]})); then
    echo "release: $out holds what is not a release artifact, and stays as it is:" >&2
    printf '%s\n' "${others[@]}" >&2
    echo "name an empty or a new folder" >&2
    exit 1
  fi
fi
# Before any folder is made (after the folder's checks, which touch nothing
# of the checkout: git status may).
if ((in_git)); then
  changed=$(git status --porcelain --untracked-files=no)
  if [ -n "$changed" ]; then
    echo "release: uncommitted changes would reach the binaries but not the source archive:" >&2
    # shellcheck disable=SC2001  # each line of the list, which ${//} cannot do
    sed 's/^.../  /' <<<"$changed" >&2
    exit 1
  fi
fi
if [ ! -e "$out" ] && [ ! -L "$out" ]; then
  # Each missing folder made one by one, so that only those this run made
  # itself are removed again; none when another release took the folder.
  missing=() at=$out
  while [ ! -e "$at" ] && [ ! -L "$at" ]; do
    missing=("$at" "${missing[@]}")
    at=$(dirname -- "$at")
  done
  for at in "${missing[@]}"; do
    if mkdir -- "$at" 2>/dev/null; then
      made_folders+=("$at")
    elif [ ! -d "$at" ]; then
      fail "$out cannot be made"
    fi
  done
  exec 9<"$out"
  flock -n 9 || { made_folders=(); fail "another release is writing into $out: wait for it to end"; }
fi
# Before anything is built: the folder takes files, and has room for the
# artifacts beside what it holds (a release's artifacts come in before the
# old ones go): as much as the release it holds takes, or, in a folder
# without one, an estimate: 12 MB, over twice what release 1.1.0 takes
# with its tarballs and .rpm files (5.3 MB).
probe=$(mktemp -p "$out" .release-probe.XXXXXX 2>/dev/null) || fail "$out cannot be written"
rm -f -- "$probe"
needed=$((12 * 1024 * 1024)) how="an estimate"
if [ -f "$out/SHA256SUMS" ]; then
  needed=0 how="the size of the release it holds"
  while read -r _ name; do
    name=${name#\*}
    [ ! -f "$out/$name" ] || needed=$((needed + $(stat -c %s -- "$out/$name")))
  done <"$out/SHA256SUMS"
  needed=$((needed + $(stat -c %s -- "$out/SHA256SUMS")))
fi
free=$(df -P -B1 -- "$out" | awk 'NR == 2 { print $4 }')
[[ $free =~ ^[0-9]+$ ]] || fail "df cannot say how much room $out has"
((free >= needed)) ||
  fail "$out has $((free / 1024)) KB free, and the artifacts need about $((needed / 1024)) KB beside what it holds ($how): make room or name another folder"

stamp=$(packaging/source-date.sh)
SOURCE_DATE_EPOCH=${stamp%% *}
commit=${stamp#* }
export SOURCE_DATE_EPOCH
version=$(packaging/version.sh)
arch=$(dpkg --print-architecture)

# This run's artifacts are made in a folder of their own under the build
# folder, then brought in (below); a SHA256SUMS.asc found there signs the
# SHA256SUMS that this run replaces, so it goes too when this run signs
# nothing.
mkdir -p "$build"
made=$(mktemp -d -p "$build" release.XXXXXX)
: >"$made/$stage_mark"
stage=$made

sign() {
  local exe=$1
  local how=(-certs "$cert" -key "$key" -h sha256 -n autofile)
  if [ -n "$tsa" ]; then
    how+=(-ts "$tsa")
  else
    # The signature's time is the sources' too, so that signing twice
    # gives the same bytes.
    how+=(-time "$SOURCE_DATE_EPOCH")
  fi
  osslsigncode sign "${how[@]}" -in "$exe" -out "$exe.signed" >/dev/null ||
    fail "osslsigncode could not sign $exe"
  mv "$exe.signed" "$exe"
}

cmake --preset release --fresh >/dev/null
cmake --build --preset release --target deb >/dev/null
cp "$build/release/autofile_${version}_$arch.deb" "$stage/"
# Every Linux target: its portable tarball (a static program), the .rpm
# where the Red Hat family has the processor, and, for another processor,
# the .deb where Debian has its libraries, each with its buildinfo. The
# targets build side by side, each with a log of its own.
linux_target() {  # DEB_ARCH RPM_ARCH DEB_FILE KIND
  local a=$1 rpm_arch=$2 deb_file=$3 kind=$4
  cmake --preset "linux-$a-static" --fresh
  cmake --build --preset "linux-$a-static" --target tarball
  cp "$build/linux-$a-static/autofile-$version-linux-$a.tar.gz" "$stage/"
  if [ "$rpm_arch" != - ]; then
    packaging/make-rpm.sh "$stage/autofile-$version-linux-$a.tar.gz" "$stage" "$version" \
      "$rpm_arch" "$maintainer" "$site"
  fi
  [ "$kind" = cross ] && [ "$deb_file" = yes ] || return 0
  cmake --preset "linux-$a-release" --fresh
  cmake --build --preset "linux-$a-release" --target deb
  # Apart (a dot folder, which the listings below do not see) until its
  # own buildinfo lists it.
  mkdir -p "$stage/.cross/$a"
  cp "$build/linux-$a-release/autofile_${version}_$a.deb" "$stage/.cross/$a/"
}
cross_debs=() static_builds=()
declare -A building=()
for row in "${targets[@]}"; do
  read -r deb_arch rpm_arch _ deb_file kind <<<"$row"
  static_builds+=("$build/linux-$deb_arch-static")
  [ "$kind" != cross ] || [ "$deb_file" != yes ] || cross_debs+=("$deb_arch")
  linux_target "$deb_arch" "$rpm_arch" "$deb_file" "$kind" >"$build/release-$deb_arch.log" 2>&1 &
  building[$deb_arch]=$!
done
for deb_arch in "${!building[@]}"; do
  wait "${building[$deb_arch]}" ||
    fail "the Linux target $deb_arch did not build: $(tail -n 5 "$build/release-$deb_arch.log")"
done

for bits in 64 32; do
  preset=windows-release
  ((bits == 64)) || preset=windows32-release
  cmake --preset $preset --fresh >/dev/null
  cmake --build --preset $preset --target autofile >/dev/null
  [ -z "$cert" ] || sign "$build/$preset/autofile.exe"
  cmake --build --preset $preset --target zip >/dev/null
  cp "$build/$preset/autofile-$version-win$bits.zip" "$stage/"
done

cmake --preset dos --fresh >/dev/null
cmake --build --preset dos --target zip >/dev/null
cp "$build/dos/autofile-$version-dos.zip" "$stage/"

source=$stage/autofile-$version.tar.gz
packaging/make-source.sh "$source" "$version" "$SOURCE_DATE_EPOCH" "$commit" >/dev/null
packaging/make-freedos.sh "$stage/AUTOFILE.ZIP" "$version" "$build/dos/AUTOFILE.COM" "$source" \
  "$maintainer" "$site" >/dev/null

packaging/buildinfo.sh "$version" "$commit" "$when" "$stage" "$build/release" \
  "$build/windows-release" "$build/windows32-release" "$build/dos" "${static_builds[@]}" \
  >"$build/buildinfo"
mv "$build/buildinfo" "$stage/autofile_${version}_$arch.buildinfo"
# A cross-built .deb's buildinfo lists the .deb alone, which no signing
# touches: only the git checkout counts of what this run took.
cross_when=""
((in_git == 0)) || cross_when=" git"
for deb_arch in "${cross_debs[@]}"; do
  BUILDINFO_HOST_ARCH=$deb_arch packaging/buildinfo.sh "$version" "$commit" "$cross_when" \
    "$stage/.cross/$deb_arch" "$build/linux-$deb_arch-release" >"$build/buildinfo"
  mv "$build/buildinfo" "$stage/autofile_${version}_$deb_arch.buildinfo"
  mv "$stage/.cross/$deb_arch/autofile_${version}_$deb_arch.deb" "$stage/"
  rmdir "$stage/.cross/$deb_arch"
done
[ ! -d "$stage/.cross" ] || rmdir "$stage/.cross"
(cd "$stage" && sha256sum -- * >SHA256SUMS)
if [ -n "${AUTOFILE_GPG_KEY:-}" ]; then
  gpg --batch --yes --armor --detach-sign --local-user "$AUTOFILE_GPG_KEY" \
    --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
fi
chmod 0644 "$stage"/*
# All or nothing into the folder (a stale signature goes only once the new
# sums are there).
packaging/move-in.sh "$stage" "$out"
echo "release $version in $out:"
(cd "$stage" && ls -- *) | (cd "$out" && xargs -d '\n' ls -l --)
