#!/usr/bin/env bash
# The 32-bit autofile.exe needs an i686 (a Pentium Pro, a Pentium II or
# later) and nothing newer: its code, the C runtime's start that Debian's
# MinGW links in among it, is disassembled and every instruction checked.
# CMOV, the i686's own, is allowed (the start uses it); nothing of MMX or
# SSE, no register of theirs, and no instruction of a later processor.
# TZCNT is let pass: it is the byte sequence of REP BSF, which GCC emits for
# a count of trailing zeros of a word it knows is not zero, and which runs
# as BSF, with the same result, on every processor before BMI1.
#   cpu_floor.sh AUTOFILE.EXE
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
exe=$1
command -v i686-w64-mingw32-objdump >/dev/null ||
  { echo "cpu_floor.sh: i686-w64-mingw32-objdump is missing (Debian package binutils-mingw-w64-i686)" >&2; exit 125; }
later='movbe|popcnt|lzcnt|crc32|cmpxchg16b|[slm]fence|clflush(opt)?|prefetch(nta|t[012]|w)?|movnti|'
later+='fxsave|fxrstor|emms|femms|ldmxcsr|stmxcsr|xgetbv|xsave[a-z]*|xrstor[a-z]*|rdrand|rdseed|'
later+='rdtscp|andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|sarx|shlx|shrx|rorx|adcx|adox|sysenter|sysexit'
listing=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$exe")
found=$(awk -v later="^($later)\$" '
  /^ *[0-9a-f]+:\t/ {
    split($0, part, "\t"); insn = part[2]; split(insn, word, " "); op = word[1]
    if (op ~ /^(rep|repz|repnz|lock|data16|addr16)$/) op = word[2]
    if (op ~ later || insn ~ /%[xyz]?mm[0-9]/) print $0
  }' <<<"$listing")
if [ -n "$found" ]; then
  echo "FAIL: $exe holds instructions past the i686:"
  head -n 20 <<<"$found"
  exit 1
fi
cmov=$(grep -c -E $'\tcmov' <<<"$listing" || true)
echo "$(basename "$exe"): nothing past the i686 ($cmov CMOV instructions, the i686's own)"
