#!/usr/bin/env bash
# The real, unmodified binary under injected faults: libfiu's preload
# library (fiu-run -x) makes its read, write, open and close calls fail at
# random, and every run must still end by itself with a
# state the README promises:
#   status 0: AUTOFILE.DAT is exactly the clean run's;
#   status 1: AUTOFILE.DAT is absent or empty (it starts absent);
#   status 2: AUTOFILE.DAT is a prefix of the clean run's;
# and nothing on standard error. Runs in which every fault is an
# interruption (EINTR) must end as a clean run does: status 0, the exact
# output and console. Then a few runs killed at a random moment must leave
# KALVERO.MAC as it was and AUTOFILE.DAT a prefix.
#
# Usage: inject.sh PROGRAM [RUNS] [SEED]. The same seed gives the same runs.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"

program=$(realpath "$1")
runs=${2:-300}
seed=${3:-20261222}
command -v fiu-run >/dev/null || { echo "fiu-run not found (Debian: fiu-utils)"; exit 125; }

. "$(dirname "$0")/../support/scratch.sh"
RANDOM=$seed

# --- fixtures: a short file with the marker, several blocks of long lines,
# a Ctrl-Z before a marker
mkdir "$work/fixtures"
printf 'uno\r\ndue\r\n20  AFCBNPF fine\r\ndopo\r\n' >"$work/fixtures/marker"
for i in $(seq 1 20); do printf '%0150d\r\n' "$i"; printf 'breve %d\r\n' "$i"; done \
  >"$work/fixtures/long_lines"
{ for i in $(seq 1 30); do printf 'riga %d\r\n' "$i"; done
  printf 'ultima\x1a20  AFCBNPF\r\ndopo\r\n'; } >"$work/fixtures/ctrl_z"
fixtures=(marker long_lines ctrl_z)

# What a clean run gives for each.
for f in "${fixtures[@]}"; do
  mkdir "$work/clean_$f"
  cp "$work/fixtures/$f" "$work/clean_$f/KALVERO.MAC"
  (cd "$work/clean_$f" && "$program" >console) || { echo "clean run of $f failed"; exit 125; }
done

# Each point with the error numbers it may give: a failure's errno is its
# failinfo, for without one libfiu draws it from a generator seeded with the
# time. So is the count of its reduce points, which are left out: the short
# writes of a full disk are made real in the end-to-end cases instead.
declare -A errors=(
  [posix/io/rw/read]="5 4"            # EIO, EINTR
  [posix/io/rw/write]="5 28 27 4"     # EIO, ENOSPC, EFBIG, EINTR
  [posix/io/oc/open]="13 24 2 4"      # EACCES, EMFILE, ENOENT, EINTR
  [posix/io/oc/close]="5 4"           # EIO, EINTR
)
points=(posix/io/rw/read posix/io/rw/write posix/io/oc/open posix/io/oc/close)
probabilities=(0.005 0.02 0.05 0.2)

is_prefix() {  # is_prefix FILE WHOLE
  local n
  n=$(stat -c %s "$1")
  [ "$n" -le "$(stat -c %s "$2")" ] && cmp -s -n "$n" "$1" "$2"
}

deviations=0 showed=0
declare -A by_status=([0]=0 [1]=0 [2]=0)
for ((run = 1; run <= runs; run++)); do
  f=${fixtures[run % ${#fixtures[@]}]}
  enable=()
  for p in "${points[@]}"; do
    ((RANDOM % 2)) || continue
    point="name=$p,probability=${probabilities[RANDOM % 4]}"
    read -r -a codes <<<"${errors[$p]}"
    ((${#codes[@]} == 0)) || point+=",failinfo=${codes[RANDOM % ${#codes[@]}]}"
    enable+=(-c "enable_random $point")
  done
  ((${#enable[@]})) || enable=(-c "enable_random name=posix/io/rw/write,probability=0.05,failinfo=28")
  dir=$work/run
  remove_scratch "$dir" && mkdir "$dir"
  cp "$work/fixtures/$f" "$dir/KALVERO.MAC"
  status=0
  (cd "$dir" && FIU_PRNG_SEED=$run timeout --signal=KILL 20 \
    fiu-run -x -f "" "${enable[@]}" "$program" >console 2>errors) || status=$?
  clean=$work/clean_$f
  wrong=""
  case $status in
    0) cmp -s "$dir/AUTOFILE.DAT" "$clean/AUTOFILE.DAT" || wrong="status 0 without the exact output" ;;
    1) [ ! -s "$dir/AUTOFILE.DAT" ] || wrong="status 1 with an output that is not empty" ;;
    2) [ -f "$dir/AUTOFILE.DAT" ] && is_prefix "$dir/AUTOFILE.DAT" "$clean/AUTOFILE.DAT" ||
         wrong="status 2 with an output that is not a prefix" ;;
    *) wrong="status $status" ;;
  esac
  [ -s "$dir/errors" ] && wrong="${wrong:+$wrong; }text on standard error"
  cmp -s "$dir/KALVERO.MAC" "$work/fixtures/$f" || wrong="${wrong:+$wrong; }the input changed"
  if [ -n "$wrong" ]; then
    deviations=$((deviations + 1))
    echo "run $run ($f; ${enable[*]}): $wrong"
  fi
  if ((status <= 2)); then by_status[$status]=$((by_status[$status] + 1)); fi
  # A fault that showed: anything other than the clean run's status,
  # console and output.
  if [ "$status" != 0 ] || ! cmp -s "$dir/console" "$clean/console" ||
     ! cmp -s "$dir/AUTOFILE.DAT" "$clean/AUTOFILE.DAT"; then
    showed=$((showed + 1))
  fi
done
echo "injected faults: $runs runs (seed $seed), $showed with a fault that showed;" \
  "status 0: ${by_status[0]}, 1: ${by_status[1]}, 2: ${by_status[2]}; $deviations deviations"

# --- interruptions only: every call that can be interrupted is made again
interrupted=$((runs / 5)) interrupt_deviations=0
for ((run = 1; run <= interrupted; run++)); do
  f=${fixtures[run % ${#fixtures[@]}]}
  enable=()
  for p in posix/io/rw/read posix/io/rw/write posix/io/oc/open posix/io/oc/close \
           posix/io/rw/ftruncate; do
    enable+=(-c "enable_random name=$p,probability=0.${RANDOM:0:1}5,failinfo=4")
  done
  dir=$work/run
  remove_scratch "$dir" && mkdir "$dir"
  cp "$work/fixtures/$f" "$dir/KALVERO.MAC"
  printf 'a longer earlier output, which the cut must empty\r\n' >"$dir/AUTOFILE.DAT"
  status=0
  (cd "$dir" && FIU_PRNG_SEED=$((run + runs)) timeout --signal=KILL 20 \
    fiu-run -x -f "" "${enable[@]}" "$program" >console 2>errors) || status=$?
  clean=$work/clean_$f
  wrong=""
  [ "$status" = 0 ] || wrong="status $status"
  cmp -s "$dir/AUTOFILE.DAT" "$clean/AUTOFILE.DAT" || wrong="${wrong:+$wrong; }not the exact output"
  cmp -s "$dir/console" "$clean/console" || wrong="${wrong:+$wrong; }another console"
  [ -s "$dir/errors" ] && wrong="${wrong:+$wrong; }text on standard error"
  if [ -n "$wrong" ]; then
    interrupt_deviations=$((interrupt_deviations + 1))
    echo "interrupted run $run ($f; ${enable[*]}): $wrong"
  fi
done
echo "interruptions only: $interrupted runs, $interrupt_deviations deviations"

# --- killed at a random moment, on an input of some megabytes
big=$work/big
mkdir "$big"
for i in $(seq 1 200000); do printf 'riga %06d del file di prova, abbastanza lunga\r\n' "$i"; done \
  >"$big/KALVERO.MAC"
cp "$big/KALVERO.MAC" "$work/big_input"
(cd "$big" && "$program" >/dev/null)
mv "$big/AUTOFILE.DAT" "$work/big_output"
kills=5 kill_deviations=0 sizes=""
for ((k = 1; k <= kills; k++)); do
  rm -f "$big/AUTOFILE.DAT"
  (cd "$big" && exec "$program" >/dev/null) &
  pid=$!
  sleep "0.0$((RANDOM % 9 + 1))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sizes+=" $(stat -c %s "$big/AUTOFILE.DAT" 2>/dev/null || echo none)"
  wrong=""
  cmp -s "$big/KALVERO.MAC" "$work/big_input" || wrong="the input changed"
  if [ -f "$big/AUTOFILE.DAT" ] && ! is_prefix "$big/AUTOFILE.DAT" "$work/big_output"; then
    wrong="${wrong:+$wrong; }the output is not a prefix"
  fi
  if [ -n "$wrong" ]; then
    kill_deviations=$((kill_deviations + 1))
    echo "kill $k: $wrong"
  fi
done
echo "killed runs: $kills, output bytes when killed:$sizes of $(stat -c %s "$work/big_output");" \
  "$kill_deviations deviations"

exit $((deviations + interrupt_deviations + kill_deviations > 0))
