#!/usr/bin/env bash
# Packs a build for a DOS-like system into a .zip, each text file with CR LF
# line ends:
#   make-zip.sh OUT.zip FOLDER FILE=SOURCE...
# FILE is the name in the archive, under FOLDER (none when FOLDER is "");
# a SOURCE ending in .1 is the manual page, rendered as plain text; a
# SOURCE whose FILE ends in .TXT, .txt or .BAT gets CR LF line ends. The
# same sources and SOURCE_DATE_EPOCH give the same bytes: fixed times, the
# given order, no owners or Unix attributes.
set -euo pipefail
zip=$1 folder=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  stamp=$("$here/source-date.sh")
  SOURCE_DATE_EPOCH=${stamp%% *}
fi
export TZ=UTC LC_ALL=C
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/${folder:-.}
mkdir -p "$dir"
names=()
for pair in "$@"; do
  name=${pair%%=*} source=${pair#*=}
  case $source in
    *.1) groff -man -Tascii -P-cbou "$source" | sed 's/$/\r/' >"$dir/$name" ;;
    *)
      case $name in
        *.TXT | *.txt | *.BAT | *.bat) sed 's/\r$//; s/$/\r/' "$source" >"$dir/$name" ;;
        *) cp "$source" "$dir/$name" ;;
      esac ;;
  esac
  chmod 0644 "$dir/$name"
  names+=("${folder:+$folder/}$name")
done
find "$work" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$zip"
zip_path=$(realpath -m "$zip")
(cd "$work" && zip -q -X -9 -D "$zip_path" "${names[@]}")
echo "$zip"
