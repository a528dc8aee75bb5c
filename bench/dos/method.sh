#!/usr/bin/env bash
# The DOS benchmark's method, checked: LOOP.COM runs 2 * 1000 + 3
# instructions of its own, and the counter must say exactly that; the
# time stamp counter's advance is the whole run's count and the few
# instructions of COUNTED.COM's between its reads (0 to 16 more).
#   method.sh COUNTER.SO COUNTED.COM LOOP.COM
set -euo pipefail
. "$(dirname "$0")/../../tests/support/runner.sh"
harness() { echo "method.sh: $*" >&2; exit 125; }
[ $# -eq 3 ] || harness "usage: method.sh COUNTER.SO COUNTED.COM LOOP.COM"
counter=$(realpath "$1") counted=$(realpath "$2") loop=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/support/scratch.sh"
mkdir "$work/run"
status=0
(cd "$work/run" && FREEDOS_RUN_QEMU_OPTIONS="-icount shift=0,sleep=off -plugin $counter,out=$work/count" \
  DOSBOX_RUN_LOADER=$counted bash "$here/../../tests/dos/freedos-run" "$loop" >/dev/null) || status=$?
case $status in
  0) ;;
  77 | 125) exit "$status" ;;
  *) harness "LOOP.COM ended with status $status, not 0" ;;
esac
# shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
[ -f "$work/count" ] && [ -f "$work/run/TICKS.TXT" ] || harness "no count: the counter or COUNTED.COM did not write"
own=$(sed -n 's/^own //p' "$work/count")
all=$(sed -n 's/^all //p' "$work/count")
markers=$(sed -n 's/^markers //p' "$work/count")
ticks=$((16#$(tr -dc '0-9A-F' <"$work/run/TICKS.TXT")))
echo "own $own, all $all, ticks $ticks, markers $markers"
failed=0
[ "$own" = 2003 ] || { echo "the program's own count is $own, not 2003" >&2; failed=1; }
[ "$markers" = 2 ] || { echo "$markers markers ran, not 2" >&2; failed=1; }
if [ $((ticks - all)) -lt 0 ] || [ $((ticks - all)) -gt 16 ]; then
  echo "the time stamp counter advanced $ticks, the whole run's count is $all" >&2
  failed=1
fi
exit "$failed"
