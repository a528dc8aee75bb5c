#!/usr/bin/env bash
# A build for another processor makes the same system calls as the build
# machine's own: the native program runs under strace, the other under
# qemu-user's -strace, each in a fresh copy of INPUT's folder, standard
# output to a file and to /dev/null, and the program's calls (from its first
# one, past the dynamic loader's) must be equal once both traces are put in
# one form: the call, its descriptor or name, its count, its result. A
# 32-bit system's own names for a call (fcntl64, _llseek, statx for a
# descriptor's or a name's status) count as the 64-bit one, and its
# O_LARGEFILE, which a 64-bit open has by itself, is left out; buffers are not
# compared (qemu shows no bytes), AUTOFILE.DAT and the console are.
#   compare-calls-qemu.sh NATIVE INPUT EMULATOR [ARG...] PROGRAM
# e.g. tools/compare-calls-qemu.sh build/release/autofile /tmp/mixed.mac
#        $(tools/linux-targets.py emulator s390x) build/linux-s390x/autofile
set -euo pipefail
. "$(dirname "$0")/../tests/support/runner.sh"
harness() { echo "compare-calls-qemu.sh: $*" >&2; exit 125; }
[ $# -ge 4 ] || harness "usage: compare-calls-qemu.sh NATIVE INPUT EMULATOR [ARG...] PROGRAM"
native=$(realpath "$1") input=$(realpath "$2")
shift 2
run=("$@")
run[-1]=$(realpath "${run[-1]}")
. "$(dirname "$0")/../tests/support/scratch.sh"

# One form for both tools' lines: "CALL ARG ... = RESULT".
normalize() {  # TRACE
  python3 - "$1" <<'EOF'
import re, sys

def split_args(text):
    args, depth, quote, cur = [], 0, False, ''
    i = 0
    while i < len(text):
        c = text[i]
        if quote:
            cur += c
            if c == '\\':
                cur += text[i + 1]
                i += 1
            elif c == '"':
                quote = False
        elif c == '"':
            quote = True
            cur += c
        elif c in '{[':
            depth += 1
            cur += c
        elif c in '}]':
            depth -= 1
            cur += c
        elif c == ',' and depth == 0:
            args.append(cur.strip())
            cur = ''
        else:
            cur += c
        i += 1
    if cur.strip():
        args.append(cur.strip())
    return args

names = {'fcntl64': 'fcntl', '_llseek': 'lseek', 'newfstatat': 'stat', 'statx': 'stat',
         'fstat': 'stat', 'fstat64': 'stat', 'fstatat64': 'stat'}
wanted = {'read', 'write', 'openat', 'close', 'fcntl', 'lseek', 'stat', 'ftruncate',
          'ftruncate64'}
started = False
for line in open(sys.argv[1], errors='replace'):
    line = re.sub(r'^\d+ ', '', line.rstrip('\n'))
    m = re.match(r'^(\w+)\((.*)\)\s*=\s*(.*)$', line)
    if not m:
        continue
    name, args, result = m.group(1), split_args(m.group(2)), m.group(3).strip()
    name = names.get(name, name)
    if name == 'ftruncate64':
        name = 'ftruncate'
    if not started:
        if name == 'fcntl' and args[:2] == ['0', 'F_GETFD']:
            started = True
        else:
            continue
    if name not in wanted:
        continue
    err = re.match(r'^-1 .*(\(.*\))$', result)
    result = '-1 ' + err.group(1) if err else result.split()[0]
    if name in ('read', 'write'):
        shown = [args[0], args[2]]
    elif name == 'openat':
        # O_LARGEFILE: the 64-bit offsets a 32-bit build asks for, which a
        # 64-bit system has in every open.
        shown = [re.sub(r'\|O_LARGEFILE\b|\bO_LARGEFILE\|', '', a.replace(' ', '')) for a in args]
    elif name == 'stat':
        shown = [args[1] if args[0] == 'AT_FDCWD' else args[0]]
    elif name == 'fcntl':
        shown = args[:2]
    elif name == 'lseek':
        shown = [args[0], args[-1]] if len(args) == 5 else [args[0], args[2]]
        if len(args) == 5:
            shown.insert(1, str((int(args[1], 0) << 32) | int(args[2], 0)))
        else:
            shown.insert(1, args[1])
        shown = shown[:3]
    else:
        shown = args[:1]
    print(name, ' '.join(shown), '=', result)
EOF
}

differ=0
for console in file null; do
  for who in native other; do
    mkdir "$work/$who.$console"
    cp "$input" "$work/$who.$console/KALVERO.MAC"
    out=$work/$who.$console.console
    [ "$console" = file ] || out=/dev/null
    if [ "$who" = native ]; then
      # Descriptor 3 held, as qemu's log holds it in the other run: the
      # program's own files then get the same numbers in both.
      (cd "$work/$who.$console" &&
        strace -qq -o "$work/$who.$console.trace" "$native" >"$out" 3>/dev/null) || true
    else
      # The trace goes to a log of its own (descriptor 3): the program
      # closes its standard error at the end, and the trace would lose that
      # call.
      (cd "$work/$who.$console" &&
        "${run[0]}" -strace -D "$work/$who.$console.trace" "${run[@]:1}" >"$out") || true
    fi
    normalize "$work/$who.$console.trace" >"$work/$who.$console.calls"
  done
  [ -s "$work/native.$console.calls" ] || harness "no calls traced for the native program"
  name="$(basename "$input"), standard output to $console"
  if ! cmp -s "$work/native.$console.calls" "$work/other.$console.calls"; then
    echo "$name: the calls differ:"
    { diff "$work/native.$console.calls" "$work/other.$console.calls" || true; } | head -20
    differ=1
  elif ! cmp -s "$work/native.$console/AUTOFILE.DAT" "$work/other.$console/AUTOFILE.DAT"; then
    echo "$name: AUTOFILE.DAT differs"
    differ=1
  elif [ "$console" = file ] && ! cmp -s "$work/native.$console.console" "$work/other.$console.console"; then
    echo "$name: the console differs"
    differ=1
  else
    echo "$name: the same $(wc -l <"$work/native.$console.calls") calls, AUTOFILE.DAT and console"
  fi
done
exit "$differ"
