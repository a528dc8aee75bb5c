# Sourced by the release's checks that run a program in a root of its own,
# with `dist` the release's folder: `version`, the release's (from the
# buildinfo of this machine's artifacts), and
#   into ROOT COMMAND...
# which runs COMMAND with ROOT as its /: chroot as root, else in a user
# namespace (unshare -r).
# shellcheck disable=SC2154  # dist: set by the script that sources this
version=$(sed -n 's/^Version: //p' "$dist"/autofile_*_"$(dpkg --print-architecture)".buildinfo)
[ -n "$version" ] || { echo "$(basename "$0"): no version in the buildinfo of $dist" >&2; exit 125; }
if [ "$(id -u)" = 0 ]; then
  into() { chroot "$@"; }
else
  into() { local root=$1; shift; unshare --map-root-user --root="$root" "$@"; }
fi
