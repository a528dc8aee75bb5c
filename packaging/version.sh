#!/usr/bin/env bash
# The version, which lives in CMakeLists.txt alone:
#   version.sh [TOP]   (TOP: the project's folder, this script's own by default)
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
version=$(sed -n 's/^project(autofile VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "version.sh: no version in $top/CMakeLists.txt" >&2; exit 1; }
echo "$version"
