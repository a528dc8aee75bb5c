# Sourced by the test scripts: a scratch folder of the script's own in
# `work` (made by mktemp, removed when the script ends), and
#   remove_scratch PATH
# which deletes PATH only when it lies inside that folder, links resolved;
# anything else (the caller's folder, the checkout, what holds either, the
# scratch folder itself) is refused with a message and status 1.
# Without a folder of its own the script stops here, with 125 (a failure of
# its own): an empty name would make `cd` stay where the caller is, and the
# trap remove that.
# shellcheck disable=SC2015  # all the tests must hold: the last part is for any one failing
work=$(mktemp -d) && [ -n "$work" ] && [ -d "$work" ] && work=$(cd "$work" && pwd -P) ||
  { echo "scratch.sh: no scratch folder could be made" >&2; exit 125; }
trap 'rm -rf -- "$work"' EXIT
remove_scratch() {
  local target
  target=$(realpath -m -- "$1")
  case $target in
    "$work"/?*) rm -rf -- "$target" ;;
    *) echo "remove_scratch: $1 is not inside $work: left as it is" >&2; return 1 ;;
  esac
}
