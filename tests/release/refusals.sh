#!/usr/bin/env bash
# The release refuses a tree it cannot make truthfully, each time saying
# what to do: a checkout with uncommitted changes (the changed file named),
# a tree with neither git nor a stamp (set SOURCE_DATE_EPOCH), and a
# checkout that git refuses because another user owns it (the git config
# that trusts it); the last needs root, to give the checkout to another
# user, and is skipped otherwise.
#   refusals.sh CHECKOUT
# CHECKOUT is a clean clone that may be used up; DEBFULLNAME, DEBEMAIL and
# AUTOFILE_SITE are set by the caller.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
co=$(cd "$1" && pwd -P)
. "$(dirname "$0")/../support/scratch.sh"
failed=0
bad() { echo "FAIL: $*"; failed=1; }
refused() {  # WHAT DIR WORD [FOLDER]: the release in DIR fails and says WORD
  local what=$1 dir=$2 word=$3 said
  if said=$(cd "$dir" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh ${4:+"$4"} 2>&1); then
    bad "a release was made $what"
  elif ! grep -q -- "$word" <<<"$said"; then
    bad "$what: no word on \"$word\": $said"
  else
    echo "refused $what: $(tail -n 1 <<<"$said")"
  fi
}

echo "// an edit" >>"$co/src/main.cpp"
refused "with uncommitted changes" "$co" "^  src/main.cpp$"
git -C "$co" checkout -q -- src/main.cpp

bare=$work/bare
mkdir "$bare"
(cd "$co" && git ls-files -z | xargs -0 cp --parents -t "$bare")
refused "with no time for its sources" "$bare" "set SOURCE_DATE_EPOCH"

if [ "$(id -u)" = 0 ]; then
  foreign=$work/foreign
  git clone -q "$co" "$foreign"
  chown -R nobody: "$foreign"
  refused "from a checkout git refuses" "$foreign" "another user owns it" "$work/foreign-dist"
  # The same refusal names the git config that makes git trust it.
  said=$(cd "$foreign" && bash tools/release.sh "$work/foreign-dist" 2>&1) || true
  grep -q "safe.directory $foreign" <<<"$said" || bad "the refusal names no safe.directory: $said"
  [ ! -e "$work/foreign-dist" ] || bad "the refused release made its folder"
else
  echo "a checkout another user owns: skipped (root is needed to give it away)"
fi
exit "$failed"
