#!/usr/bin/env bash
# Releases made otherwise than the reference one, and what tells them
# apart:
# - with Debian's build flags exported, both autofile.exe signed with
#   throwaway keys (Authenticode), SHA256SUMS and the .rpm files signed with
#   gpg: the signatures verify (rpm -K for the .rpm files, by
#   tests/release/rpm.sh), each autofile.exe without its signature is the
#   reference one, each cross-built .rpm holds the reference one's files,
#   and the DOS .zip and AUTOFILE.ZIP, which no flag reaches, are the
#   reference bytes;
# - built with clang (CXX=clang++-14): another .deb;
# - the buildinfo of each names what differs: the compiler, the flags, the
#   signing.
#   variants.sh REFERENCE CHECKOUT
# REFERENCE is the checkout that made the reference release (build/dist and
# its release builds); CHECKOUT a clean clone of the same commit that may
# be used up. DEBFULLNAME, DEBEMAIL and AUTOFILE_SITE are set by the caller.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
ref=$(cd "$1" && pwd -P)
co=$(cd "$2" && pwd -P)
dist=$ref/build/dist
version=$(bash "$co/packaging/version.sh" "$co")
arch=$(dpkg --print-architecture)
. "$(dirname "$0")/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
keys=$work/keys
mkdir -m 0700 "$keys"
trap 'GNUPGHOME=$keys gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf -- "$work"' EXIT
GNUPGHOME=$keys gpg --batch --quiet --passphrase '' --quick-gen-key "autofile CI <ci@autofile.invalid>" rsa2048 sign 1d
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/code.key" -out "$keys/code.pem" -days 1 \
  -subj "/CN=autofile CI" 2>/dev/null

signed=$work/signed
(cd "$co" && eval "$(dpkg-buildflags --export=sh)" && GNUPGHOME=$keys AUTOFILE_BUILD_SUBDIR="" \
  AUTOFILE_GPG_KEY=ci@autofile.invalid AUTOFILE_CODESIGN_CERT=$keys/code.pem \
  AUTOFILE_CODESIGN_KEY=$keys/code.key bash tools/release.sh "$signed" >/dev/null)
GNUPGHOME=$keys gpg --batch --quiet --verify "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" 2>/dev/null ||
  bad "SHA256SUMS.asc does not verify"
(cd "$signed" && sha256sum --quiet -c SHA256SUMS) || bad "the signed release does not check"
for f in "autofile-$version-dos.zip" AUTOFILE.ZIP; do
  cmp -s "$signed/$f" "$dist/$f" || bad "$f differs with the build flags: no flag reaches the DOS build"
done
for bits in 64 32; do
  preset=windows-release
  ((bits == 64)) || preset=windows32-release
  unzip -q -o -d "$work/unpacked" "$signed/autofile-$version-win$bits.zip"
  exe=$work/unpacked/autofile-$version-win$bits/autofile.exe
  osslsigncode verify -CAfile "$keys/code.pem" -in "$exe" >/dev/null || bad "the $bits-bit autofile.exe does not verify"
  rm -f "$work/unsigned.exe"
  osslsigncode remove-signature -in "$exe" -out "$work/unsigned.exe" >/dev/null
  cmp -s "$work/unsigned.exe" "$ref/build/$preset/autofile.exe" ||
    bad "the $bits-bit autofile.exe without its signature is not the unsigned one"
done
# The .rpm files signed by the same key, as rpm -K checks it, and, with
# their signature, the reference one's files.
GNUPGHOME=$keys gpg --batch --armor --export ci@autofile.invalid >"$work/key.asc"
bash "$(dirname "$0")/rpm.sh" "$signed" "$ref/build/release/autofile" "$work/key.asc" >"$work/rpm.said" ||
  { cat "$work/rpm.said"; bad "the signed .rpm files (above)"; }
# (The build machine's flags reach its own static program, not the
# cross-built ones.)
while read -r rpm_arch; do
  f=autofile-$version-1.$rpm_arch.rpm
  cmp -s <(rpm2cpio "$dist/$f") <(rpm2cpio "$signed/$f") || bad "$f: signed, it holds other files"
done < <(python3 "$co/tools/linux-targets.py" list --cross --rpm rpm)
echo "signed release: the signatures verify; without its signature each autofile.exe is the unsigned one; each .rpm's signature verifies, and a cross-built one holds the reference one's files"

clang=$work/clang
(cd "$co" && CXX=clang++-14 AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$clang" >/dev/null)
cmp -s "$clang/autofile_${version}_$arch.deb" "$dist/autofile_${version}_$arch.deb" &&
  bad "clang made the same .deb: the buildinfo cases below prove nothing"

# FIELD of a deb822 file, with its continuation lines.
field() { sed -n "/^$1:/,/^[^ ]/{/^$1:/p;/^ /p}" "$2"; }
info=autofile_${version}_$arch.buildinfo
while IFS=: read -r where name word; do
  f=$(field "$name" "$work/$where/$info")
  if [ "$f" = "$(field "$name" "$dist/$info")" ] || ! grep -q -F -- "$word" <<<"$f"; then
    bad "the $where buildinfo's $name does not say $word: $f"
  fi
done <<CASES
clang:X-Autofile-Compilers:clang
clang:Environment:CXX="clang++-14"
signed:Environment:CXXFLAGS=
signed:X-Autofile-Signed:Authenticode
signed:X-Autofile-Signed:OpenPGP
signed:X-Autofile-Signed:rpmsign
CASES
((failed)) || echo "the buildinfo names the compiler, the flags and the signing"
# A cross-built .deb's buildinfo lists the .deb alone, which neither a
# signature nor the build machine's flags reach: the same bytes.
for f in "$dist"/autofile_"$version"_*.buildinfo; do
  [ "${f##*/}" != "$info" ] || continue
  cmp -s "$f" "$signed/${f##*/}" || bad "${f##*/} changed with the signing and the flags"
done
((failed)) || echo "the cross-built .debs' buildinfo files: the same with signing and flags"
exit "$failed"
