# Sourced by the release scripts: whether a folder is the top of its own git
# checkout.
#   own_checkout TOP   (TOP a physical path, as pwd -P gives it)
# True only when git takes TOP for the top of its repository; a tree inside
# somebody else's repository (an unpacked source archive, say) is not one.
# A checkout that git refuses because another user owns it (git's
# safe.directory) stops the run with what to do, rather than passing for a
# tree without git.
own_checkout() {
  local top=$1 said
  if ! command -v git >/dev/null; then
    [ ! -e "$top/.git" ] || { echo "release: $top is a git checkout, and git is missing (Debian package git)" >&2; exit 1; }
    return 1
  fi
  if said=$(git -C "$top" rev-parse --show-toplevel 2>&1); then
    [ "$(cd "$said" && pwd -P)" = "$top" ]
    return
  fi
  if [ -e "$top/.git" ] && [[ $said == *"dubious ownership"* ]]; then
    echo "release: git refuses the checkout $top: another user owns it. Run this as its" \
      "owner, or tell git to trust it: git config --global --add safe.directory $top" >&2
    exit 1
  fi
  return 1
}
