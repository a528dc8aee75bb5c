#!/usr/bin/env bash
# Packs files for a DOS-like system into a .zip, each text with CR LF line
# ends:
#   make-zip.sh OUT.zip VERSION FOLDER FILE=SOURCE...
# FILE is the name in the archive, under FOLDER (none when FOLDER is ""),
# and may name folders of its own (BIN/AUTOFILE.COM). A SOURCE ending in
# .md is the changelog, written as plain text; a FILE ending in .TXT, .LSM
# or .BAT (in either case) is text: "@VERSION@" in it becomes VERSION and
# its lines end in CR LF. Every folder has an entry of its own, before its
# files. The same sources and SOURCE_DATE_EPOCH give the same bytes: fixed
# times, the given order, no owners or Unix attributes beyond the modes,
# which are 0644 and 0755 for folders whatever the umask.
set -euo pipefail
zip=$1 version=$2 folder=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fixed-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
# Each folder of PATH that is not listed yet, outermost first.
add_folders() {
  local path=$1 prefix="" part
  IFS=/ read -r -a parts <<<"${path%/*}"
  [[ $path == */* ]] || return 0
  for part in "${parts[@]}"; do
    prefix=$prefix$part/
    if [ ! -d "$work/$prefix" ]; then
      mkdir "$work/$prefix"
      names+=("$prefix")
    fi
  done
}
for pair in "$@"; do
  name=${folder:+$folder/}${pair%%=*} source=${pair#*=}
  add_folders "$name"
  target=$work/$name
  case $source in
    *.md) "$here/changes-text.sh" "$source" "${name##*/}" | sed 's/$/\r/' >"$target" ;;
    *)
      case ${name,,} in
        *.txt | *.lsm | *.bat) sed "s/@VERSION@/$version/g; s/\\r\$//; s/\$/\\r/" "$source" >"$target" ;;
        *) cp "$source" "$target" ;;
      esac ;;
  esac
  chmod 0644 "$target"
  names+=("$name")
done
find "$work" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$zip"
zip_path=$(realpath -m "$zip")
(cd "$work" && zip -q -X -9 "$zip_path" "${names[@]}")
echo "$zip"
