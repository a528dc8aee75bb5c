#!/usr/bin/env bash
# Writes CHANGELOG.md in Debian's changelog format:
#   debian-changelog.sh CHANGELOG.md "NAME <ADDRESS>"
# Each "## VERSION (YYYY-MM-DD)" section becomes an entry, each "- " item a
# "  * " line; the entry is signed by the maintainer at noon of its date.
set -euo pipefail
changelog=$1 maintainer=$2
export LC_ALL=C TZ=UTC
entry_end() {
  [ -n "$date" ] || return 0
  printf '\n -- %s  %s\n' "$maintainer" "$(date -R -d "$date 12:00")"
}
date=""
first=1
while IFS= read -r line; do
  if [[ $line =~ ^##\ ([0-9][0-9.]*)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
    entry_end
    ((first)) || echo
    first=0
    date=${BASH_REMATCH[2]}
    printf 'autofile (%s) unstable; urgency=medium\n\n' "${BASH_REMATCH[1]}"
  elif [ -n "$date" ] && [[ $line == "- "* ]]; then
    printf '  * %s\n' "${line#- }"
  elif [ -n "$date" ] && [[ $line == "  "* ]]; then
    printf '    %s\n' "${line#  }"
  fi
done <"$changelog"
entry_end
