#!/usr/bin/env bash
# Writes what made a release's bytes, in the shape of Debian's .buildinfo
# files (deb822, see deb-buildinfo(5)), so that a rebuilder can set up the
# same tools and compare:
#   buildinfo.sh VERSION COMMIT WHEN DIST BUILD...
# WHEN says which of packaging/tools.list's optional tools took part
# (words among git, codesign, codesign-stamped, gpg; git is left out); DIST holds the
# artifacts to list; each BUILD is a CMake build folder whose compiler and
# whose compiled headers count. Installed-Build-Depends holds every package
# that owns a tool, a compiler part, a header or a library that a build
# used, the essential packages and build-essential, and everything those
# depend on, each at its installed version.
# Nothing in it depends on the folder or the day: Build-Date is the
# sources' time (SOURCE_DATE_EPOCH).
set -euo pipefail
version=$1 commit=$2 when=$3 dist=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd -P)
export LC_ALL=C TZ=UTC
arch=$(dpkg --print-architecture)
# BUILDINFO_HOST_ARCH: the artifacts are for another architecture, built
# here (a cross-built .deb): its buildinfo says so, as Debian's do.
host_arch=${BUILDINFO_HOST_ARCH:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files whose owning packages count.
used=$work/used
: >"$used"
while read -r tool _ need; do
  [[ -z $tool || $tool == \#* ]] && continue
  # git only picks the files, which the source archive then lists itself: a
  # rebuild from the archive runs without it, to the same bytes.
  [ "$need" != git ] || continue
  [ "$need" = always ] || [[ " $when " == *" $need "* ]] ||
    { [ "$need" = codesign ] && [[ " $when " == *" codesign-stamped "* ]]; } || continue
  command -v "$tool" >>"$used"
done <"$here/tools.list"
compilers=()
for build in "$@"; do
  # The compiler as CMake found it, whether the cache or a toolchain file
  # named it.
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake)
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [ -n "$cxx" ] && cxx=$(command -v "$cxx") || { echo "buildinfo: no compiler found for $build" >&2; exit 1; }
  compilers+=("$(basename "$build"): $("$cxx" --version | sed -n 1p)")
  echo "$cxx" >>"$used"
  # The strip that made the packages' program (a cross build's is its own).
  sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt" >>"$used"
  # The compiler's own programs and the libraries and start files it links.
  for part in cc1plus collect2 lto-wrapper; do
    p=$("$cxx" -print-prog-name=$part)
    [[ $p == /* ]] && echo "$p" >>"$used"
  done
  for part in libstdc++.a libstdc++.so libgcc.a libgcc_eh.a libgcc_s.so libc.so libm.so \
              crt1.o crti.o crtbegin.o libkernel32.a libmsvcrt.a crt2.o; do
    p=$("$cxx" -print-file-name=$part)
    [[ $p == /* ]] && echo "$p" >>"$used"
  done
  # Every header a compile read, from the dependency files it wrote (their
  # names whatever the folder holds, a blank say; a failure of find or cat
  # is the script's).
  find "$build" -name '*.d' -path '*/CMakeFiles/*' -print0 | xargs -0 -r cat >"$work/deps"
  # grep finding no line is no failure.
  # shellcheck disable=SC1003,SC2020  # tr turns each blank and each backslash into a newline
  tr ' \\' '\n\n' <"$work/deps" | { grep '^/' || (($? == 1)); } |
    { grep -v -e ':$' -e "^$top/" || (($? == 1)); } >>"$used"
done
# Each as the file it names, one a line (a name may hold blanks); what does
# not exist (a compiler part that this compiler lacks) drops out.
sort -u "$used" | while IFS= read -r p; do realpath -e -q -- "$p" || true; done | sort -u >"$work/paths"

# The owner of each path; with /usr merged, dpkg may know a file under /lib
# or /bin rather than /usr/lib or /usr/bin. dpkg-query -S fails for a path
# that no package owns, which is no failure here (a file the build made).
owners() {
  { xargs -d '\n' -r dpkg-query -S 2>/dev/null || (($? == 123)); } |
    sed -n 's/^\([^:]*\(:[a-z0-9]*\)\{0,1\}\)\(, [^:]*\)*: .*/\1/p'
}
{
  owners <"$work/paths"
  sed -n 's,^/usr\(/\(lib\|bin\|sbin\)[^ ]*\),\1,p' "$work/paths" | owners
} | sort -u >"$work/direct"
# g++-multilib (or g++-12-multilib), which the release asks for, brings the DOS build's
# 32-bit headers; every build runs on the essential packages (dash runs each
# make recipe) and build-essential, as Debian's own buildinfo files count
# them.
{
  sed "s/:$arch\$//" "$work/direct"
  # (or g++-12-multilib, which brings the same headers beside the cross
  # compilers, which Debian does not let g++-multilib stand with)
  dpkg-query -W -f '${db:Status-Abbrev}\t${Package}\n' g++-multilib g++-12-multilib 2>/dev/null |
    awk -F'\t' '$1 ~ /^ii/ { print $2 }'
  echo build-essential
  dpkg-query -W -f '${db:Status-Abbrev}\t${Essential}\t${Package}\n' | awk -F'\t' '$1 ~ /^ii/ && $2 == "yes" { print $3 }'
} | sort -u >"$work/direct-names"
[ -s "$work/direct-names" ] || { echo "buildinfo: dpkg knows no owner of the tools" >&2; exit 1; }

# The closure over Depends and Pre-Depends of what is installed: for
# alternatives and virtual packages, whichever installed package fills them.
dpkg-query -W -f '${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' '$1 ~ /^ii/' >"$work/installed"
awk -F'\t' -v arch="$arch" '
  function strip(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); sub(/[ \t]*\(.*$/, "", s); sub(/:.*$/, "", s); return s }
  FNR == NR { roots[$1] = 1; next }
  {
    name = $2; a = $3
    key = (a == arch || a == "all") ? name : name ":" a
    ver[key] = $4
    archof[key] = (a == "all") ? arch : a
    # A foreign package answers only where it is asked for by name and arch.
    if (!(name in native) || a == arch || a == "all") { native[name] = key }
    deps[key] = $6
    n = split($5, pv, ",")
    for (i = 1; i <= n; i++) { v = strip(pv[i]); if (v != "" && !(v in provider)) provider[v] = key }
  }
  END {
    for (r in roots) if (r in ver) todo[r] = 1; else if (r in native) todo[native[r]] = 1
    while (length(todo) > 0) {
      for (k in todo) break
      delete todo[k]
      if (k in done) continue
      done[k] = 1
      n = split(deps[k], d, ",")
      for (i = 1; i <= n; i++) {
        m = split(d[i], alt, "|")
        for (j = 1; j <= m; j++) {
          want = strip(alt[j]); if (want == "") continue
          # A foreign package depends on its own architecture first.
          if (archof[k] != arch && ((want ":" archof[k]) in ver)) { pick = want ":" archof[k] }
          else if (want in native) { pick = native[want] } else if (want in provider) { pick = provider[want] } else continue
          if (!(pick in done)) todo[pick] = 1
          break
        }
      }
    }
    for (k in done) print k " (= " ver[k] ")"
  }' "$work/direct-names" "$work/installed" | sort >"$work/closure"

sums() {
  local tool=$1 f
  for f in "${artifacts[@]}"; do
    printf ' %s %s %s\n' "$("$tool" <"$dist/$f" | cut -d' ' -f1)" "$(stat -c %s "$dist/$f")" "$f"
  done
}
artifacts=()
while IFS= read -r f; do artifacts+=("$f"); done < <(cd "$dist" && ls -1)
# shellcheck disable=SC2001  # & in the replacement: bash before 5.2 has no such ${//}
quote() { printf '%s="%s"\n' "$1" "$(sed 's/["\\]/\\&/g' <<<"$2")"; }

echo "Format: 1.0"
echo "Source: autofile"
echo "Binary: autofile"
if [ -n "$host_arch" ]; then
  echo "Architecture: $host_arch"
else
  echo "Architecture: source $arch"
fi
echo "Version: $version"
echo "Checksums-Md5:"
sums md5sum
echo "Checksums-Sha1:"
sums sha1sum
echo "Checksums-Sha256:"
sums sha256sum
echo "Build-Origin: $(dpkg-vendor --query Vendor 2>/dev/null || echo unknown)"
echo "Build-Architecture: $arch"
[ -z "$host_arch" ] || echo "Host-Architecture: $host_arch"
echo "Build-Date: $(date -R -d "@$SOURCE_DATE_EPOCH")"
echo "Installed-Build-Depends:"
sed '$!s/$/,/; s/^/ /' "$work/closure"
echo "Environment:"
# A packager's compiler and flags are the build machine's: a cross build
# never takes them (cmake/cross-flags.cmake).
reaching=(SOURCE_DATE_EPOCH CXX CPPFLAGS CXXFLAGS LDFLAGS DEBFULLNAME DEBEMAIL AUTOFILE_SITE)
[ -z "$host_arch" ] || reaching=(SOURCE_DATE_EPOCH DEBFULLNAME DEBEMAIL AUTOFILE_SITE)
for name in "${reaching[@]}"; do
  [ -z "${!name:-}" ] || printf ' %s\n' "$(quote "$name" "${!name}")"
done
echo "X-Autofile-Commit: $commit"
echo "X-Autofile-Compilers:"
printf ' %s\n' "${compilers[@]}"
# A cross-built .deb's dependencies come from its architecture's libraries
# as Debian ships them, which dpkg-shlibdeps read unpacked, not installed
# (packaging/foreign-shlibs.sh): each package at its version.
if [ -n "$host_arch" ]; then
  echo "X-Autofile-Shlibs:"
  for build in "$@"; do
    [ -s "$build/shlibs/versions" ] || { echo "buildinfo: $build has no shlibs/versions" >&2; exit 1; }
    sed 's/^/ /' "$build/shlibs/versions"
  done
fi
signed=""
[[ " $when " == *" codesign "* ]] && signed="autofile.exe (Authenticode, SHA-256, no time stamp)"
[[ " $when " == *" codesign-stamped "* ]] && signed="autofile.exe (Authenticode, SHA-256, time-stamped)"
[[ " $when " == *" gpg "* ]] &&
  signed="${signed:+$signed, }SHA256SUMS (OpenPGP, SHA256SUMS.asc), the .rpm files (OpenPGP, rpmsign)"
echo "X-Autofile-Signed: ${signed:-nothing}"
