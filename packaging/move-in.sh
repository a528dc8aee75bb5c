#!/usr/bin/env bash
# The release's last step: its artifacts brought into the release folder all
# or nothing, whatever signal comes.
#   move-in.sh STAGE FOLDER   every file of STAGE into FOLDER
#   move-in.sh --recover FOLDER
#                             what a release killed in its move-in left in
#                             FOLDER finished or taken out, a line saying so
# The caller holds FOLDER's lock (tools/release.sh, flock), so that no other
# release writes into it meanwhile: whatever .release-* files are there then
# were left by a release that is gone.
#
# The files are copied in first under names of their own, .release-PID.NAME
# (a copy can meet a full disk); a signal (INT, TERM, HUP) then takes them
# out again and the folder is as it was. Once all are there, a journal,
# .release-PID.journal, names them in their order, SHA256SUMS and its
# signature last, and says whether a stale signature goes; from then on the
# move-in only goes forward: the renames take no signal but SIGKILL, which
# cannot be held off, and after one the next release finishes them from the
# journal before it starts. Without a journal, the files of a killed copy
# are taken out. Its status on a signal in the copy is 128 and the
# signal's number.
set -euo pipefail
fail() { echo "move-in: $*" >&2; exit 1; }

# Renames a journal's files into place, then drops the stale signature when
# the journal says so, then the journal itself.
finish() {  # FOLDER TAG (.release-PID)
  local folder=$1 tag=$2 name
  while IFS= read -r name; do
    case $name in
      "drop SHA256SUMS.asc") rm -f -- "$folder/SHA256SUMS.asc" ;;
      *) [ ! -e "$folder/$tag.$name" ] || mv -f -- "$folder/$tag.$name" "$folder/$name" ;;
    esac
  done <"$folder/$tag.journal"
  rm -f -- "$folder/$tag.journal"
}

recover() {  # FOLDER
  local folder=$1 f tag finished=() removed=0
  shopt -s nullglob
  for f in "$folder"/.release-[0-9]*.journal; do
    # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    tag=${f##*/}
    tag=${tag%.journal}
    finish "$folder" "$tag"
    finished+=("${tag#.release-}")
  done
  # What is left of a copy that had no journal yet, and the probe that
  # checks the folder takes files.
  for f in "$folder"/.release-[0-9]*.* "$folder"/.release-probe.*; do
    # shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    rm -f -- "$f"
    removed=$((removed + 1))
  done
  shopt -u nullglob
  ((${#finished[@]} == 0)) ||
    echo "release: finished the move-in of the release (process ${finished[*]}) that was killed in it: $folder holds that release whole"
  ((removed == 0)) ||
    echo "release: took out what a killed release had begun to bring into $folder ($removed files)"
  return 0
}

if [ "${1:-}" = --recover ]; then
  (($# == 2)) || fail "usage: move-in.sh --recover FOLDER"
  recover "$2"
  exit 0
fi
(($# == 2)) || fail "usage: move-in.sh STAGE FOLDER"
stage=$1 folder=$2
tag=.release-$$
names=()
shopt -s nullglob
for f in "$stage"/*; do
  name=${f##*/}
  [ "$name" = SHA256SUMS ] || [ "$name" = SHA256SUMS.asc ] || names+=("$name")
done
shopt -u nullglob
[ -f "$stage/SHA256SUMS" ] || fail "$stage holds no SHA256SUMS"
names+=(SHA256SUMS)
[ ! -e "$stage/SHA256SUMS.asc" ] || names+=(SHA256SUMS.asc)

# The copy: a signal, or a failure, takes this move-in's files out again.
copied=()
take_out() {
  local name
  for name in "${copied[@]}"; do rm -f -- "$folder/$tag.$name"; done
  rm -f -- "$folder/$tag.journal.new"
}
trap 'take_out' EXIT
trap 'take_out; trap - EXIT; echo "release: interrupted before the artifacts came in: $folder is as it was" >&2; exit 130' INT
trap 'take_out; trap - EXIT; echo "release: stopped before the artifacts came in: $folder is as it was" >&2; exit 143' TERM
trap 'take_out; trap - EXIT; echo "release: hung up before the artifacts came in: $folder is as it was" >&2; exit 129' HUP
for name in "${names[@]}"; do
  copied+=("$name")
  cp -- "$stage/$name" "$folder/$tag.$name"
done
{
  printf '%s\n' "${names[@]}"
  [ -e "$stage/SHA256SUMS.asc" ] || echo "drop SHA256SUMS.asc"
} >"$folder/$tag.journal.new"
# From the journal on, forward only: INT, TERM and HUP are ignored until the
# release is whole, by the renames too (an ignored signal stays ignored in
# the commands a shell starts); the caller tells of one that came.
trap '' INT TERM HUP
trap - EXIT
mv -f -- "$folder/$tag.journal.new" "$folder/$tag.journal"
finish "$folder" "$tag"
