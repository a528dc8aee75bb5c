#!/usr/bin/env bash
# Writes the source archive, in one way for a git checkout and for an
# unpacked source archive, so that the archive made from an unpacked one is
# the same bytes as the one it came from:
#   make-source.sh OUT.tar.gz VERSION EPOCH COMMIT
# From git: the files of HEAD (the caller has made sure that none has an
# uncommitted change). From an unpacked archive: the files that its
# packaging/stamp lists, whatever else has been put beside them since.
# Inside the archive packaging/stamp holds, on its first line, the time and
# commit that the release is made from (the stamp found is kept as it
# stands), then the list of the archive's files. Sorted names, one time
# (EPOCH), owner and group root (0), 0755 for a file with an execute bit and
# 0644 for every other, whatever the umask; ustar, and gzip without a name
# or a time.
set -euo pipefail
out=$1 version=$2 epoch=$3 commit=$4
top=$(cd "$(dirname "$0")/.." && pwd -P)
. "$top/packaging/checkout.sh"
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/autofile-$version
mkdir "$tree"
if own_checkout "$top"; then
  git -C "$top" archive --format=tar HEAD | tar -x -C "$tree"
  git -C "$top" ls-tree -r --name-only HEAD | sort >"$work/files"
  {
    echo "$epoch $commit"
    echo "# The files of this source archive, which tools/release.sh packs again:"
    cat "$work/files"
  } >"$tree/packaging/stamp"
else
  stamp=$top/packaging/stamp
  tail -n +3 "$stamp" >"$work/files"
  if [ ! -s "$work/files" ]; then
    echo "make-source: $stamp lists no files; it is not a source archive's" >&2
    exit 1
  fi
  while IFS= read -r f; do
    if [ ! -f "$top/$f" ]; then
      echo "make-source: $f, which packaging/stamp lists, is missing" >&2
      exit 1
    fi
    mkdir -p "$tree/$(dirname "$f")"
    cp -p "$top/$f" "$tree/$f"
  done <"$work/files"
fi
sed "s,^,autofile-$version/," "$work/files" >"$work/members"
(cd "$work" && tar --create --format=ustar --no-recursion --owner=root:0 --group=root:0 \
  --mtime="@$epoch" --mode='a=rX,u+w' --files-from="$work/members") | gzip -9n >"$out"
echo "$out"
