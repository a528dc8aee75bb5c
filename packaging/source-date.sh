#!/usr/bin/env bash
# Says when and from what the release is made, as "EPOCH COMMIT":
#   source-date.sh
# In this order: SOURCE_DATE_EPOCH from the caller; git, when the
# project's own root is the top of its repository (a tree unpacked inside
# somebody else's repository is not theirs); the first line of
# packaging/stamp, which the source archive's writer (make-source.sh)
# fills in. Otherwise it stops and says what to set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd -P)
. "$top/packaging/checkout.sh"
commit=""
if own_checkout "$top"; then
  epoch=$(git -C "$top" log -1 --format=%ct)
  commit=$(git -C "$top" rev-parse HEAD)
else
  read -r epoch commit <"$top/packaging/stamp" || true
  if ! [[ ${epoch:-} =~ ^[0-9]+$ ]]; then
    epoch="" commit=""
  fi
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
    { echo "source-date: SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" >&2; exit 1; }
  epoch=$SOURCE_DATE_EPOCH
fi
if [ -z "$epoch" ]; then
  echo "source-date: this tree is neither a git checkout of autofile nor a source archive" \
    "made by tools/release.sh; set SOURCE_DATE_EPOCH (seconds since 1970) to the time of" \
    "its sources" >&2
  exit 1
fi
echo "$epoch ${commit:-unknown}"
