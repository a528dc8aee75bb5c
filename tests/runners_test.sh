#!/usr/bin/env bash
# A runner's or check script's own failure is never a status the program
# gives: with TMPDIR naming a missing folder, every one of them ends with
# 125 (freedos-run without its boot floppy says so and ends with 77 first).
#   runners_test.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
missing=$(mktemp -u -d)
failed=0
expect() {  # STATUS... -- COMMAND...
  local want=() status=0
  while [ "$1" != -- ]; do want+=("$1"); shift; done
  shift
  (cd "$here" && TMPDIR=$missing bash "$@" </dev/null >/dev/null 2>&1) || status=$?
  if [[ " ${want[*]} " == *" $status "* ]]; then
    echo "$(basename "$1"): $status"
  else
    echo "FAIL: $(basename "$1") ended with $status, not ${want[*]}"
    failed=1
  fi
}
expect 125 -- "$here/dos/dosbox-run" "$program"
expect 125 77 -- "$here/dos/freedos-run" "$program"
expect 125 -- "$here/dos/image.sh" "$program" "$program" "$here"
expect 125 -- "$here/dos/machine.sh" "$program" "$here" "$program"
expect 125 -- "$here/dos/breaks.sh" "$program" "$here" "$program"
expect 125 -- "$here/batch/run.sh" "$program" true
expect 125 -- "$here/batch/redirect.sh" "$program" true
expect 125 -- "$here/release/freedos-package.sh" "$program" "$program"
expect 125 -- "$here/compare_builds.sh" "$program"
expect 125 -- "$here/faults/inject.sh" "$program" 1
expect 125 -- "$here/install_test.sh" "$here"
exit "$failed"
