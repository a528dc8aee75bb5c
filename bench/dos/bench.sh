#!/usr/bin/env bash
# The DOS benchmark: AUTOFILE.COM on FreeDOS under QEMU, which counts
# instructions exactly (-icount shift=0,sleep=off): the program's own
# (counter.so, between COUNTED.COM's markers) and the whole run's (the time
# stamp counter, the program with DOS and the BIOS), for macro text of each
# SIZE in MB, standard output to NUL and to a file, an empty input's counts
# taken off.
#   bench.sh COUNTER.SO COUNTED.COM AUTOFILE-BENCH PROGRAM.COM [MB...]
# (the `dos-benchmark` target of the default build passes the first three;
# 1 and 4 MB by default). A 4 MB run takes about a minute.
set -euo pipefail
. "$(dirname "$0")/../../tests/support/runner.sh"
harness() { echo "bench.sh: $*" >&2; exit 125; }
[ $# -ge 4 ] || harness "usage: bench.sh COUNTER.SO COUNTED.COM AUTOFILE-BENCH PROGRAM.COM [MB...]"
counter=$(realpath "$1") counted=$(realpath "$2") generator=$(realpath "$3") program=$(realpath "$4")
shift 4
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 4)
here=$(cd "$(dirname "$0")" && pwd)
run_dos=$here/../../tests/dos/freedos-run
# What the program aims at: its own instructions per input byte.
target=24
. "$here/../../tests/support/scratch.sh"

# One run: "OWN ALL TICKS" into $work/result, of PROGRAM on INPUT with standard output to
# CONSOLE (null or file).
count() {  # INPUT CONSOLE
  local dir=$work/run status=0
  remove_scratch "$dir"
  mkdir "$dir"
  cp "$1" "$dir/KALVERO.MAC"
  local out=/dev/null
  [ "$2" = null ] || out=$work/console
  (cd "$dir" && FREEDOS_RUN_QEMU_OPTIONS="-icount shift=0,sleep=off -plugin $counter,out=$work/count" \
    DOSBOX_RUN_LOADER=$counted DOSBOX_RUN_TIMEOUT=600 bash "$run_dos" "$program" >"$out") || status=$?
  case $status in
    0) ;;
    77) echo "bench.sh: no FreeDOS boot floppy: nothing measured" >&2; exit 77 ;;
    125) exit 125 ;;
    *) harness "AUTOFILE.COM ended with status $status on $(basename "$1")" ;;
  esac
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [ -f "$work/count" ] && [ -f "$dir/TICKS.TXT" ] || harness "no count: the counter or COUNTED.COM did not write"
  grep -qx 'markers 2' "$work/count" || harness "the counter did not see both markers"
  local own all
  own=$(sed -n 's/^own //p' "$work/count")
  all=$(sed -n 's/^all //p' "$work/count")
  remove_scratch "$work/count"
  echo "$own $all $((16#$(tr -dc '0-9A-F' <"$dir/TICKS.TXT")))" >"$work/result"
  remove_scratch "$dir"
}

: >"$work/empty.mac"
echo "AUTOFILE.COM: $(stat -c %s "$program") bytes, $program"
declare -A empty
for console in null file; do
  count "$work/empty.mac" "$console"
  read -r own all ticks <"$work/result"
  empty[$console]="$own $all $ticks"
  echo "empty input, standard output to $console: $own own instructions, $ticks in the whole run"
done
met=1
for mb in "${sizes[@]}"; do
  input=$work/input.$mb.mac
  "$generator" --input "$input" --size "$mb" || harness "the input generator failed"
  bytes=$(stat -c %s "$input")
  for console in null file; do
    count "$input" "$console"
    read -r own all ticks <"$work/result"
    read -r own0 _ ticks0 <<<"${empty[$console]}"
    name=NUL
    [ "$console" = null ] || name="a file"
    per_byte=$(awk -v a="$own" -v b="$own0" -v n="$bytes" 'BEGIN { printf "%.2f", (a - b) / n }')
    whole=$(awk -v a="$ticks" -v b="$ticks0" -v n="$bytes" 'BEGIN { printf "%.2f", (a - b) / n }')
    verdict=met
    awk -v p="$per_byte" -v t="$target" 'BEGIN { exit !(p <= t) }' || { verdict="not met"; met=0; }
    echo "$mb MB, standard output to $name: $per_byte own instructions per input byte" \
      "(target: at most $target, $verdict), $whole in the whole run ($own own, $ticks in all)"
  done
done
[ "$met" = 1 ] || exit 1
