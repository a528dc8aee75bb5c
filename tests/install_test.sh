#!/usr/bin/env bash
# cmake --install under a umask that shuts everyone out (077): every folder
# it makes is 0755, the program 0755 and every other file 0644, so that
# other users run and read what root installed.
#   install_test.sh BUILD
set -euo pipefail
. "$(dirname "$0")/support/runner.sh"
build=$(cd "$1" && pwd -P)
. "$(dirname "$0")/support/scratch.sh"
(umask 077 && cmake --install "$build" --prefix "$work/prefix/deeper" >/dev/null)
failed=0
while IFS= read -r -d '' f; do
  mode=$(stat -c %a "$f")
  want=644
  [ -f "$f" ] || want=755
  [ "${f#"$work/prefix/deeper/"}" != bin/autofile ] || want=755
  [ "$mode" = "$want" ] || { echo "FAIL: ${f#"$work/"} is $mode, not $want"; failed=1; }
done < <(find "$work/prefix" -mindepth 1 -print0)
[ -x "$work/prefix/deeper/bin/autofile" ] || { echo "FAIL: nothing installed"; failed=1; }
((failed)) || echo "installed under umask 077: folders 0755, the program 0755, the rest 0644"
exit "$failed"
