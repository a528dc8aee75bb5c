# Sourced by every test runner and check script, right after its `set -euo
# pipefail`: a failure of the script's own (a command it runs for itself,
# mktemp with TMPDIR naming a missing folder, say) ends it with 125, never
# with a status that the program under test gives or that a failed check
# gives (1). Commands whose failure the script looks at (in an `if`, or
# before `||`) are not its failures.
set -E
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed" >&2; exit 125' ERR
