#!/usr/bin/env bash
# A break (Ctrl-C, Ctrl-Break) at every DOS call of a small copy, raised by
# BREAK.COM, under LOADER.COM V (which ends the program as DOS's own handler
# does, status 96, and checks that INT 23h and INT 24h are as they were,
# else 95):
#   breaks.sh AUTOFILE.COM HELPERS NATIVE_AUTOFILE
# on a folder whose AUTOFILE.DAT is missing, one whose longer AUTOFILE.DAT
# the zero-byte write cuts, and disks whose zero-byte write does not cut
# (NOCUT.COM: the file is created anew), the reopen after that create
# refused (NOCUT.COM R), the move of a handle after it refused (M), and the
# copy of one too (MD). Each run must end:
# - with status 1, "Conversione interrotta." alone on the console and
#   AUTOFILE.DAT as it was (missing, or its old bytes), or
# - with status 2, the write message once at the end of the console after
#   texts of a run, and AUTOFILE.DAT a beginning of the whole output (empty
#   is one), or
# - only once the copy is whole (AUTOFILE.DAT the whole output): DOS's end
#   (96), or, when DOS met no break at all, status 0 and the run's console.
# Never status 0 with less, never 1 with AUTOFILE.DAT changed. Under DOSBox,
# which never looks at the keyboard for a break, BREAK.COM raises INT 23h
# itself at the start of the call (I) and at its end (E); on FreeDOS the
# key goes into the keyboard buffer with BREAK ON (K), and is raised at
# the call's end (E). A second break during the handler's own write ends
# the process at once: the message is never written twice (I2, E2).
# The runs go side by side, as many as the machine has processors.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
helpers=$(realpath "$2")
native=$(realpath "$3")
run=${AUTOFILE_EMULATOR:-$(cd "$(dirname "$0")" && pwd)/dosbox-run}
. "$(dirname "$0")/../support/scratch.sh"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

message_interrupted="Conversione interrotta."
message_write="Non posso scrivere il file AUTOFILE.DAT ."
printf 'uno\r\ndue\r\n20  AFCBNPF fine\r\ntre\r\n' >"$work/KALVERO.MAC"
head -c 3000 /dev/zero | tr '\0' 'v' >"$work/OLD.DAT"
mkdir "$work/native"
cp "$work/KALVERO.MAC" "$work/native/"
(cd "$work/native" && "$native" >"$work/native/console")
whole=$work/native/AUTOFILE.DAT

# VARIANT: OLD (the AUTOFILE.DAT before: old or missing) and the helpers
# installed before the program's own (a disk's behaviour).
# shellcheck disable=SC2054  # NAME:OLD:HELPERS, the helpers a comma-separated list
variants=(missing:missing: longer:old: nocut:old:NOCUT.COM reopen_refused:old:NOCUT.COM,R
          move_refused:old:NOCUT.COM,M copy_refused:old:NOCUT.COM,MD)
if [[ $run == *freedos* ]]; then modes=(K E E2); else modes=(I E I2 E2); fi

# One run in $work/NAME: the old AUTOFILE.DAT as the variant says, the
# settings given; its status in NAME.status.
one() {  # NAME OLD SETTINGS...
  local name=$1 old=$2 dir=$work/$1 status=0
  shift 2
  mkdir "$dir"
  cp "$work/KALVERO.MAC" "$dir/"
  [ "$old" = missing ] || cp "$work/OLD.DAT" "$dir/AUTOFILE.DAT"
  (cd "$dir" && env "$@" "$run" "$program" >"$dir/console" 2>"$dir/after") || status=$?
  echo "$status" >"$work/$name.status"
}
jobs_at_once=$(nproc)
running=0
start() {
  one "$@" &
  running=$((running + 1))
  if ((running >= jobs_at_once)); then
    wait -n || true
    running=$((running - 1))
  fi
}

# How many calls the program makes in each variant, from its EXEC to its
# end, as BREAK.COM counts them (RECORD.COM installed after the disk's
# helpers, as BREAK.COM is).
for variant in "${variants[@]}"; do
  IFS=: read -r name old disk <<<"$variant"
  start "record_$name" "$old" DOSBOX_RUN_BEFORE="${disk:+$helpers/$disk }$helpers/RECORD.COM" \
    DOSBOX_RUN_AFTER="$helpers/RECORD.COM D"
done
wait
# Each variant's run with no break: the exact output, but where the disk
# refuses the create's handle every way (copy_refused), the end of a failed
# write, status 2 and an empty AUTOFILE.DAT. What a break may end with
# follows from it.
declare -A calls ends
for variant in "${variants[@]}"; do
  IFS=: read -r name old disk <<<"$variant"
  n=$(tr -d '\r' <"$work/record_$name/after" | awk '$1 == "4B00" { n = 0; counting = 1; next }
    counting { n++ } counting && $1 ~ /^4C/ { print n; exit }')
  # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
  [[ $n =~ ^[0-9]+$ ]] && ((n > 15)) || { echo "breaks.sh: RECORD.COM counted \"$n\" calls in $name" >&2; exit 125; }
  calls[$name]=$n
  status=$(cat "$work/record_$name.status")
  if [ "$name" = copy_refused ]; then
    # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
    [ "$status" = 2 ] && [ ! -s "$work/record_$name/AUTOFILE.DAT" ] &&
      [[ $(cat "$work/record_$name/console") == *"$message_write" ]] ||
      fail "$name: a run with no break did not end as a failed write (status $status)"
    ends[$name]=failed
  else
    # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
    [ "$status" = 0 ] && cmp -s "$work/record_$name/AUTOFILE.DAT" "$whole" ||
      fail "$name: a run with no break is not exact (status $status)"
    ends[$name]=whole
  fi
done

for variant in "${variants[@]}"; do
  IFS=: read -r name old disk <<<"$variant"
  for mode in "${modes[@]}"; do
    for ((n = 1; n <= calls[$name] + 1; n++)); do
      start "${name}_${mode}_$n" "$old" DOSBOX_RUN_LOADER="$helpers/LOADER.COM V" \
        DOSBOX_RUN_BEFORE="${disk:+$helpers/$disk }$helpers/BREAK.COM,$n${mode/K/}"
    done
  done
done
wait

for variant in "${variants[@]}"; do
  IFS=: read -r name old disk <<<"$variant"
  for mode in "${modes[@]}"; do
    declare -A seen=()
    for ((n = 1; n <= calls[$name] + 1; n++)); do
      dir=$work/${name}_${mode}_$n
      status=$(cat "$dir.status")
      said="$name, a break ($mode) at call $n of ${calls[$name]}"
      console=$(cat "$dir/console")
      case $status in
        1)
          [ "$console" = "$message_interrupted" ] || fail "$said: status 1 said \"$console\""
          if [ "$old" = missing ]; then
            [ ! -e "$dir/AUTOFILE.DAT" ] || fail "$said: status 1, yet AUTOFILE.DAT was made"
          else
            cmp -s "$dir/AUTOFILE.DAT" "$work/OLD.DAT" || fail "$said: status 1, yet AUTOFILE.DAT changed"
          fi ;;
        2)
          [[ $console == *"$message_write" ]] || fail "$said: status 2 without the message at the end"
          texts=${console%"$message_write"}
          # Where the copy itself fails, its own message may come before the
          # break's.
          if [ "${ends[$name]}" = whole ]; then
            [[ $texts != *"$message_write"* ]] || fail "$said: the message written twice"
            cmp -s -n "${#texts}" "$dir/console" "$work/native/console" ||
              fail "$said: the console's texts are not those of a run"
          fi
          if [ -e "$dir/AUTOFILE.DAT" ]; then
            size=$(stat -c %s "$dir/AUTOFILE.DAT")
            # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
            cmp -s -n "$size" "$dir/AUTOFILE.DAT" "$whole" && ((size <= $(stat -c %s "$whole"))) ||
              fail "$said: status 2, AUTOFILE.DAT ($size bytes) is not a beginning of the output"
          else
            fail "$said: status 2 without AUTOFILE.DAT"
          fi ;;
        96)
          # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
          [ "${ends[$name]}" = whole ] && cmp -s "$dir/AUTOFILE.DAT" "$whole" ||
            fail "$said: DOS's end (status 0) before the copy was whole" ;;
        0)
          # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
          [ "${ends[$name]}" = whole ] && cmp -s "$dir/AUTOFILE.DAT" "$whole" ||
            fail "$said: status 0 without the whole output"
          cmp -s "$dir/console" "$work/native/console" || fail "$said: status 0 with another console" ;;
        95) fail "$said: INT 23h or INT 24h left changed" ;;
        *) fail "$said: status $status" ;;
      esac
      cmp -s "$dir/KALVERO.MAC" "$work/KALVERO.MAC" || fail "$said: KALVERO.MAC changed"
      seen[$status]=$((${seen[$status]:-0} + 1))
    done
    summary=""
    for status in 1 2 96 0; do summary+=" ${seen[$status]:-0} x $status,"; done
    echo "$name, a break ($mode) at each of its ${calls[$name]} calls and none:${summary%,}"
    unset seen
  done
done

exit $((failures > 0))
