#!/usr/bin/env bash
# The programs of a release as a Windows user and anyone who asks which
# release they are meet them: each autofile.exe with its version resource
# (product, versions, file name, description, copyright) and its manifest
# (asInvoker), the 32-bit one with nothing past the i686; and the Linux,
# Windows and DOS programs each carrying "autofile VERSION".
#   programs.sh CHECKOUT
# CHECKOUT is the clone a release was made from, its builds in build/.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
co=$(cd "$1" && pwd -P)
version=$(bash "$co/packaging/version.sh" "$co")
failed=0
bad() { echo "FAIL: $*"; failed=1; }
for pair in x86_64-w64-mingw32:windows-release i686-w64-mingw32:windows32-release; do
  exe=$co/build/${pair#*:}/autofile.exe
  resources=$("${pair%%:*}-objdump" -p "$exe" | sed -n '/The .rsrc Resource Directory/,/Resources start/p')
  grep -q "Entry: ID: 0x000010" <<<"$resources" || bad "$exe: no version resource"
  grep -q "Entry: ID: 0x000018" <<<"$resources" || bad "$exe: no manifest"
  texts=$(strings -el "$exe")
  for entry in "ProductName=autofile" "FileVersion=$version" "ProductVersion=$version" \
               "OriginalFilename=autofile.exe" "FileDescription=Copies KALVERO.MAC" \
               "LegalCopyright=Copyright (c) 2026 the autofile developers"; do
    grep -A1 -x "${entry%%=*}" <<<"$texts" | tail -n 1 | grep -q -F "${entry#*=}" ||
      bad "$exe: the version resource lacks $entry"
  done
  # grep reads all that strings writes (-q would stop it, and the pipe
  # would fail on a program that has more to write).
  strings "$exe" | grep 'requestedExecutionLevel level="asInvoker"' >/dev/null ||
    bad "$exe: the manifest lacks asInvoker"
  echo "$exe: version resource and manifest present"
done
bash "$(dirname "$0")/cpu_floor.sh" "$co/build/windows32-release/autofile.exe" || bad "the 32-bit autofile.exe's floor"
for program in "$co/build/release/autofile" "$co/build/windows-release/autofile.exe" \
               "$co/build/windows32-release/autofile.exe" "$co/build/dos/AUTOFILE.COM"; do
  strings "$program" | grep -x "autofile $version" >/dev/null || bad "$program: no \"autofile $version\""
done
((failed)) || echo "the four programs carry \"autofile $version\""
exit "$failed"
