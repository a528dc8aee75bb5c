#!/usr/bin/env bash
# Writes CHANGELOG.md as plain text for the .zip files:
#   changes-text.sh CHANGELOG.md NAME
# The heading and the note for maintainers go; each "## VERSION (DATE)"
# becomes "autofile VERSION (DATE)" underlined, and code marks (`...`) go, a
# mark that spans two lines too.
# A text longer than a DOS screen (23 lines) says at its top how to read it
# there, under NAME.
set -euo pipefail
changelog=$1 name=$2
export LC_ALL=C
# shellcheck disable=SC2016  # Markdown's backticks, not a command
body=$(awk '
  /^## / { seen = 1; title = "autofile " substr($0, 4); if (out) print ""
           print title; gsub(/./, "-", title); print title; out = 1; next }
  seen { print }' "$changelog" | sed -z 's/`\([^`]*\)`/\1/g')
echo "autofile: the changes from one version to the next, newest first."
if (($(wc -l <<<"$body") + 2 > 23)); then
  echo "Longer than a screen: read it with  TYPE $name | MORE"
fi
echo
echo "$body"
