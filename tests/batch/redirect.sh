#!/usr/bin/env bash
# Standard output and error redirected by cmd into the program's own files,
# as a batch job's line `autofile > AUTOFILE.DAT` does: status 1, neither
# file written by the program, and the message where the rules put it.
#   redirect.sh PROGRAM SHELL...
# SHELL runs one command line, e.g. "wine64 cmd /c".
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
program=$(realpath "$1")
shift
shell=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
cp "$here/../../examples/KALVERO.MAC" "$work/input"
open_out="Non posso aprire il file AUTOFILE.DAT ."
open_in="Non posso aprire il file KALVERO.MAC ."

failures=0
# REDIRECTION, then what AUTOFILE.DAT, standard output and standard error
# hold afterwards; AUTOFILE.DAT holds "old" before. A fifth word, "missing",
# runs it with no KALVERO.MAC.
check() {
  local redirection=$1 dat=$2 out=$3 err=$4 input=${5:-} dir status=0 got
  dir=$(mktemp -d -p "$work")
  cp "$program" "$dir/autofile.exe"
  [ "$input" = missing ] || cp "$work/input" "$dir/KALVERO.MAC"
  printf 'old\r\n' >"$dir/AUTOFILE.DAT"
  (cd "$dir" && "${shell[@]}" "autofile.exe $redirection" >"$dir/out" 2>"$dir/err" </dev/null) || status=$?
  got="status $status, AUTOFILE.DAT \"$(tr -d '\r\n' <"$dir/AUTOFILE.DAT")\","
  got+=" output \"$(cat "$dir/out")\", error \"$(cat "$dir/err")\""
  local want="status 1, AUTOFILE.DAT \"$dat\", output \"$out\", error \"$err\""
  if [ "$input" = missing ]; then
    [ ! -e "$dir/KALVERO.MAC" ] || got+=", KALVERO.MAC made"
  else
    cmp -s "$dir/KALVERO.MAC" "$work/input" || got+=", KALVERO.MAC changed"
  fi
  if [ "$got" = "$want" ]; then
    echo "autofile.exe $redirection${input:+ (no KALVERO.MAC)}: $got"
  else
    echo "autofile.exe $redirection${input:+ (no KALVERO.MAC)}: $got; expected $want"
    failures=$((failures + 1))
  fi
}

check "> AUTOFILE.DAT" "" "" "$open_out"  # cmd has cut it already
check ">> AUTOFILE.DAT" "old" "" "$open_out"
check ">> KALVERO.MAC" "old" "" "$open_in"
check "2>> AUTOFILE.DAT" "old" "$open_out" ""
check ">> AUTOFILE.DAT 2>&1" "old" "" ""
# A message shown before either file is opened lands in neither.
check ">> AUTOFILE.DAT" "old" "" "$open_in" missing
check "> AUTOFILE.DAT" "" "" "$open_in" missing
check ">> AUTOFILE.DAT 2>> KALVERO.MAC" "old" "" ""

exit $((failures > 0))
