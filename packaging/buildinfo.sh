#!/usr/bin/env bash
# What made a release's bytes: the commit, and the version of every tool
# that took part, one per line:
#   buildinfo.sh VERSION COMMIT
set -euo pipefail
version=$1 commit=$2
export LC_ALL=C
echo "autofile $version"
echo "commit: $commit"
echo "source date: ${SOURCE_DATE_EPOCH:-unknown}"
# TOOL, then the command that shows its version (the first line counts).
while IFS='|' read -r tool command; do
  shown=$(bash -c "$command" 2>/dev/null | sed -n '/./{p;q}') || true
  echo "$tool: ${shown:-not found}"
done <<'TOOLS'
g++ (Linux, DOS)|g++ --version
binutils (Linux, DOS)|ld --version
objcopy (DOS)|objcopy --version
g++ (Windows)|x86_64-w64-mingw32-g++-posix --version
binutils (Windows)|x86_64-w64-mingw32-ld --version
windres (Windows)|x86_64-w64-mingw32-windres --version
cmake|cmake --version
dpkg|dpkg --version
gzip|gzip --version
zip|zip -v | sed -n 2p
groff|groff --version
mandoc|dpkg-query -W -f='mandoc ${Version}\n' mandoc
osslsigncode|osslsigncode --version
gpg|gpg --version
Debian packages|dpkg-query -W -f='${Package} ${Version}, ' g++ binutils g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 | sed 's/, $//'
TOOLS
