#!/usr/bin/env bash
# A release stopped in its last step is old or whole new, and the next one
# goes on from there:
#   interrupted.sh CHECKOUT
# CHECKOUT is a clean clone that may be used up; DEBFULLNAME, DEBEMAIL and
# AUTOFILE_SITE are set by the caller. Each release goes into a folder that
# holds an earlier release (files named as artifacts of 0.9.0, with their
# SHA256SUMS and a signature); the test watches the folder (inotifywait)
# and, at the moment the release's first file comes in ("the copy") or its
# journal does ("the rename"), stops the release's process group, sends it
# INT, TERM, HUP or KILL, as a terminal or a supervisor would, and lets it
# go on. Then:
# - INT, TERM, HUP: the status says the signal, a line says which the folder
#   holds, and it holds the earlier release (at the copy) or the whole new
#   one (at the rename), with no file of the release's own left, nor its
#   stage folder in the checkout;
# - KILL: the next release says that it took out what was left (the copy)
#   or finished the move-in (the rename), removes the dead release's stage
#   folder, and makes the whole new release.
# A case whose stop came later than the moment it names (the copy over
# already) is run again, up to five times.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
co=$(cd "$1" && pwd -P)
command -v inotifywait >/dev/null || { echo "interrupted.sh: inotifywait is missing (Debian package inotify-tools)" >&2; exit 125; }
. "$(dirname "$0")/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
release() { (cd "$co" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh "$@"); }

# The whole new release, for its sums.
release "$work/reference" >/dev/null
new_sums=$(cat "$work/reference/SHA256SUMS")
earlier() {  # FOLDER: an earlier release in it
  mkdir "$1"
  local f
  for f in AUTOFILE.ZIP autofile-0.9.0-dos.zip autofile_0.9.0_amd64.deb autofile-0.9.0-1.x86_64.rpm; do
    echo "earlier $f" >"$1/$f"
  done
  (cd "$1" && sha256sum -- * >SHA256SUMS)
  echo "earlier signature" >"$1/SHA256SUMS.asc"
}
# Which release FOLDER holds, whole: "earlier", "new", or what is wrong.
holds() {
  local folder=$1 leftovers
  leftovers=$(find "$folder" -mindepth 1 -maxdepth 1 -name '.release-*' -printf '%f\n')
  [ -z "$leftovers" ] || { echo "leftovers: $leftovers"; return; }
  (cd "$folder" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) || { echo "SHA256SUMS does not check"; return; }
  if [ "$(cat "$folder/SHA256SUMS")" = "$new_sums" ]; then
    [ ! -e "$folder/SHA256SUMS.asc" ] && echo new || echo "new, with the stale signature"
  elif [ "$(head -c 7 "$folder/AUTOFILE.ZIP")" = earlier ] && [ -e "$folder/SHA256SUMS.asc" ] &&
       [ ! -e "$folder/autofile-$(bash "$co/packaging/version.sh" "$co").tar.gz" ]; then
    echo earlier
  else
    echo "a mix"
  fi
}
stages() { find "$co/build" -maxdepth 1 -name 'release.??????' | wc -l; }
# Ends the watcher (the coproc is inotifywait itself, by exec) and checks
# that no inotifywait of FOLDER outlives it.
stop_watching() {  # PID FOLDER
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  ! pgrep -f -- "inotifywait .*$2\$" >/dev/null || bad "a watcher of $2 is left running"
}

# Waits until inotifywait, whose lines come on FD, watches.
watching() {  # FD
  local line
  while IFS= read -r -u "$1" line; do [ "$line" != "Watches established." ] || return 0; done
  echo "interrupted.sh: inotifywait does not watch" >&2
  exit 125
}

# One release into FOLDER, interrupted by SIGNAL at MOMENT; its status and
# what it said in FOLDER.status and FOLDER.said, and whether the stop came
# in time in FOLDER.when ("in time" or "late").
interrupt() {  # FOLDER SIGNAL MOMENT
  local folder=$1 signal=$2 moment=$3 group status=0 name
  coproc watch { exec inotifywait -m -e create -e moved_to --format %f "$folder" 2>&1; }
  watching "${watch[0]}"
  # A job a script starts in the background ignores INT: the release gets it
  # back, as a terminal's would.
  # shellcheck disable=SC2016  # expanded by the inner bash
  setsid env --default-signal=INT bash -c 'cd "$1" && AUTOFILE_BUILD_SUBDIR="" exec bash tools/release.sh "$2"' _ "$co" "$folder" \
    >"$folder.said" 2>&1 &
  group=$!
  while IFS= read -r -u "${watch[0]}" name; do
    case $moment:$name in
      copy:.release-[0-9]*.journal* | rename:.release-[0-9]*.journal) ;;
      copy:.release-[0-9]*.* ) ;;
      *) continue ;;
    esac
    kill -STOP -- "-$group" 2>/dev/null || true
    break
  done
  # shellcheck disable=SC2154  # watch_PID: set by coproc watch
  stop_watching "$watch_PID" "$folder"
  if [ "$moment" = copy ] && compgen -G "$folder/.release-[0-9]*.journal" >/dev/null; then
    echo late >"$folder.when"
  else
    echo "in time" >"$folder.when"
  fi
  kill "-$signal" -- "-$group" 2>/dev/null || true
  kill -CONT -- "-$group" 2>/dev/null || true
  { wait "$group"; } 2>/dev/null || status=$?  # no word from this shell of a killed job
  echo "$status" >"$folder.status"
}

declare -A codes=([INT]=130 [TERM]=143 [HUP]=129 [KILL]=137)
for signal in INT TERM HUP KILL; do
  for moment in copy rename; do
    for try in 1 2 3 4 5; do
      folder=$work/${signal}_${moment}_$try
      earlier "$folder"
      interrupt "$folder" "$signal" "$moment"
      [ "$(cat "$folder.when")" = late ] || break
    done
    said="$signal at the $moment"
    [ "$(cat "$folder.when")" = "in time" ] || { bad "$said: the copy was over each time before the stop"; continue; }
    status=$(cat "$folder.status")
    [ "$status" = "${codes[$signal]}" ] || bad "$said: status $status, not ${codes[$signal]}: $(tail -n 2 "$folder.said")"
    want=earlier
    [ "$moment" = copy ] || want=new
    if [ "$signal" != KILL ]; then
      got=$(holds "$folder")
      [ "$got" = "$want" ] || bad "$said: the folder holds $got, not the $want release"
      grep -q "release: .*: $folder \(is as it was\|holds the whole new release\)" "$folder.said" ||
        bad "$said: no word on what the folder holds: $(tail -n 2 "$folder.said")"
      (($(stages) == 0)) || bad "$said: the stage folder stayed in the checkout"
      ((failed)) || echo "$said: status $status, the $got release, \"$(grep '^release: ' "$folder.said" | tail -n 1)\""
      continue
    fi
    # After a KILL: the release's leftovers, until the next release.
    (($(stages) == 1)) || bad "$said: $(stages) stage folders in the checkout, not the dead release's one"
    next=0
    release "$folder" >"$folder.next" 2>&1 || next=$?
    [ "$next" = 0 ] || bad "$said: the next release failed ($next): $(tail -n 2 "$folder.next")"
    if [ "$moment" = copy ]; then
      grep -q "took out what a killed release had begun to bring into .* ([0-9]* files)" "$folder.next" ||
        bad "$said: the next release did not say it took out the leftovers"
    else
      grep -q "finished the move-in of the release .* that was killed in it" "$folder.next" ||
        bad "$said: the next release did not say it finished the move-in"
    fi
    grep -q "removed build/release\.......*, the stage of a release that was killed" "$folder.next" ||
      bad "$said: the next release did not remove the dead release's stage folder"
    got=$(holds "$folder")
    [ "$got" = new ] || bad "$said, then the next release: the folder holds $got"
    (($(stages) == 0)) || bad "$said, then the next release: a stage folder stayed in the checkout"
    ((failed)) || echo "$said: the next release $(grep -o 'finished the move-in\|took out what a killed release had begun' "$folder.next"), then the whole new release"
  done
done

# A release into a folder it makes, stopped before it is whole: the folder
# goes again. Stopped in its build, the moment its stage folder appears.
made=$work/made/deeper
coproc watch { exec inotifywait -m -e create --format %f "$co/build" 2>&1; }
watching "${watch[0]}"
# shellcheck disable=SC2016  # expanded by the inner bash
setsid env --default-signal=INT bash -c 'cd "$1" && AUTOFILE_BUILD_SUBDIR="" exec bash tools/release.sh "$2"' _ "$co" "$made" \
  >"$work/made.said" 2>&1 &
group=$!
while IFS= read -r -u "${watch[0]}" name; do [[ $name != release.?????? ]] || break; done
stop_watching "$watch_PID" "$co/build"
kill -INT -- "-$group" 2>/dev/null || true
status=0
wait "$group" || status=$?
if [ "$status" = 130 ] && [ ! -e "$work/made" ] &&
   grep -q "nothing was written, and the folder made for it is gone" "$work/made.said"; then
  echo "INT in the build of a release into a folder it made: status 130, the folders gone"
else
  bad "INT in the build into a new folder: status $status, $(ls -d "$work/made" 2>/dev/null || echo "no folder"): $(tail -n 2 "$work/made.said")"
fi
exit "$failed"
