#!/usr/bin/env bash
# What each taker of a release finds in it, checked file by file:
#   artifacts.sh DIST
# - every .zip: Deflate or stored entries only, text files with CR LF and at
#   most 80 columns, no Markdown, no Unix paths and no manual sections such
#   as AUTOFILE(1), each text but the licence naming the version; the DOS
#   texts one 23-line screen or a "| MORE" at their top; DOS names in 8.3;
# - both autofile.exe: the PE machine field, a subsystem version Windows XP
#   accepts for the 32-bit one, the manifest's processorArchitecture; the
#   same texts in both .zip files;
# - AUTOFILE.ZIP: FreeDOS's layout, its LSM, the DOS program of the DOS .zip,
#   and SOURCES.ZIP holding the source archive's files under their own names.
set -euo pipefail
dist=$(cd "$1" && pwd)
version=$(sed -n 's/^Version: //p' "$dist"/autofile_*_"$(dpkg --print-architecture)".buildinfo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
bad() { echo "FAIL: $*"; failed=1; }

# Deflate or stored: what every unzip, FreeDOS's among them, reads.
methods() {  # ZIP
  local listed
  listed=$(zipinfo "$1" | awk 'NF >= 9 && $1 ~ /^[-dl]/ { print $6 }' | sort -u | tr '\n' ' ')
  [[ $listed =~ ^((stor|defX|defN|defF|defS)\ )+$ ]] || bad "${1##*/}: compression methods $listed"
}
# Text files of ZIP, unpacked under $work/NAME.
texts() {  # ZIP DOS(0|1)
  local zip=$1 dos=$2 f body lines
  for f in $(unzip -Z1 "$zip" | grep -i -E '\.(txt|bat|lsm)$'); do
    body=$(unzip -p "$zip" "$f"; echo x)
    body=${body%x}
    awk -v f="${zip##*/}:$f" '
      { if (substr($0, length($0)) != "\r") { print "FAIL: " f ": line " NR " has no CR LF"; bad = 1 }
        if (length($0) - 1 > 80) { print "FAIL: " f ": line " NR " is wider than 80 columns"; bad = 1 }
        if ($0 ~ /^#|`|\*\*|\]\(/) { print "FAIL: " f ": line " NR " is Markdown: " $0; bad = 1 }
        if ($0 ~ /\/dev\/|\/usr\/|\/etc\/|~\/|[A-Za-z]\([1-8]\)/) { print "FAIL: " f ": line " NR " names a Unix path or manual section: " $0; bad = 1 }
      }
      END { exit bad }' < <(printf '%s' "$body") || failed=1
    case ${f##*/} in
      LICENSE.* | *.BAT | *.bat | *.LSM) ;;
      *) head -n 5 <<<"$body" | grep -q -F "$version" || bad "${zip##*/}:$f does not name $version at its top" ;;
    esac
    if ((dos)) && [[ $f == *.TXT ]]; then
      lines=$(wc -l <<<"${body%$'\r\n'}")
      ((lines <= 23)) || head -n 5 <<<"$body" | grep -q "TYPE ${f##*/} | MORE" ||
        bad "${zip##*/}:$f has $lines lines and says nothing of | MORE at its top"
    fi
  done
}
dos_names() {  # ZIP
  if unzip -Z1 "$1" | tr '/' '\n' | grep -v -x -E '([A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?)?' | grep .; then
    bad "${1##*/} holds names that are not 8.3"
  fi
}

for zip in "$dist"/*.zip "$dist"/*.ZIP; do methods "$zip"; done
for bits in 64 32; do texts "$dist/autofile-$version-win$bits.zip" 0; done
texts "$dist/autofile-$version-dos.zip" 1
texts "$dist/AUTOFILE.ZIP" 1
dos_names "$dist/autofile-$version-dos.zip"
dos_names "$dist/AUTOFILE.ZIP"
echo "texts: CR LF, 80 columns, plain text, the version named, DOS texts fit a screen or say | MORE"

# Both .exe: PE machine, subsystem and its version, manifest.
le() { od -A n -t u"$2" -j "$1" -N "$2" "$3" | tr -d ' '; }
for bits in 64 32; do
  zip=$dist/autofile-$version-win$bits.zip
  unzip -q -d "$work/win$bits" "$zip"
  exe=$work/win$bits/autofile-$version-win$bits/autofile.exe
  pe=$(le 60 4 "$exe")
  [ "$(le "$pe" 4 "$exe")" = 17744 ] || { bad "win$bits: no PE header"; continue; }  # "PE\0\0"
  machine=$(printf '%x' "$(le $((pe + 4)) 2 "$exe")")
  optional=$((pe + 24))
  magic=$(printf '%x' "$(le "$optional" 2 "$exe")")
  subsystem=$(le $((optional + 68)) 2 "$exe")
  major=$(le $((optional + 48)) 2 "$exe") minor=$(le $((optional + 50)) 2 "$exe")
  arch=$(strings "$exe" | sed -n 's/.*processorArchitecture="\([^"]*\)".*/\1/p' | head -n 1)
  if ((bits == 64)); then want="8664 20b amd64"; else want="14c 10b x86"; fi
  [ "$machine $magic $arch" = "$want" ] ||
    bad "win$bits: machine, optional header and manifest say $machine $magic $arch, not $want"
  [ "$subsystem" = 3 ] || bad "win$bits: subsystem $subsystem, not 3 (console)"
  if ((bits == 32)) && ((major > 5 || (major == 5 && minor > 1))); then
    bad "win32: subsystem version $major.$minor, later than Windows XP's 5.01"
  fi
  strings "$exe" | grep '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v2">' >/dev/null ||
    bad "win$bits: the manifest's trustInfo is not in the form Windows XP reads"
  echo "win$bits: machine $machine, console subsystem $major.$minor, manifest for $arch"
done
for f in CONVERTI.BAT autofile.txt LICENSE.txt README.txt CHANGELOG.txt; do
  cmp -s "$work/win64/autofile-$version-win64/$f" "$work/win32/autofile-$version-win32/$f" ||
    bad "$f differs between the 64-bit and the 32-bit .zip"
done

# The FreeDOS package.
pkg=$work/pkg
unzip -q -d "$pkg" "$dist/AUTOFILE.ZIP"
listing=$(cd "$pkg" && find . -type f | sort | tr '\n' ' ')
expected="./APPINFO/AUTOFILE.LSM ./BIN/AUTOFILE.COM ./DOC/AUTOFILE/AUTOFILE.TXT ./DOC/AUTOFILE/CHANGES.TXT ./DOC/AUTOFILE/CONVERTI.BAT ./DOC/AUTOFILE/LICENSE.TXT ./DOC/AUTOFILE/README.TXT ./SOURCE/AUTOFILE/SOURCES.ZIP "
[ "$listing" = "$expected" ] || bad "AUTOFILE.ZIP holds $listing"
unzip -q -d "$work/dos" "$dist/autofile-$version-dos.zip"
for f in AUTOFILE.COM:BIN/AUTOFILE.COM README.TXT:DOC/AUTOFILE/README.TXT \
         AUTOFILE.TXT:DOC/AUTOFILE/AUTOFILE.TXT CHANGES.TXT:DOC/AUTOFILE/CHANGES.TXT; do
  cmp -s "$work/dos/AUTOFILE/${f%%:*}" "$pkg/${f#*:}" || bad "AUTOFILE.ZIP's ${f#*:} is not the DOS .zip's"
done
lsm=$(tr -d '\r' <"$pkg/APPINFO/AUTOFILE.LSM")
# shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
[ "$(head -n 1 <<<"$lsm")" = Begin3 ] && [ "$(tail -n 1 <<<"$lsm")" = End ] || bad "the LSM is not Begin3 ... End"
for field in Title Version Entered-date Description Keywords Author Maintained-by Primary-site \
             Platforms Copying-policy; do
  grep -q -E "^$field: +[^ ]" <<<"$lsm" || bad "the LSM has no $field"
done
grep -q -x -E "Version: +$version" <<<"$lsm" || bad "the LSM's version is not $version"
grep -q -x -E 'Entered-date: +[0-9]{4}-[0-9]{2}-[0-9]{2}' <<<"$lsm" || bad "the LSM's date is not YYYY-MM-DD"
mkdir "$work/sources" "$work/archive"
unzip -q -d "$work/sources" "$pkg/SOURCE/AUTOFILE/SOURCES.ZIP"
tar -xzf "$dist/autofile-$version.tar.gz" -C "$work/archive"
diff -r "$work/sources" "$work/archive/autofile-$version" >/dev/null ||
  bad "SOURCES.ZIP does not hold the source archive's files"
methods "$pkg/SOURCE/AUTOFILE/SOURCES.ZIP"
echo "AUTOFILE.ZIP: FreeDOS's layout, its LSM, the DOS program, the sources under their own names"
exit "$failed"
