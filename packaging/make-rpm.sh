#!/usr/bin/env bash
# Makes the .rpm of a portable tarball with rpmbuild, from its recipe,
# packaging/autofile-rpm.in:
#   make-rpm.sh TARBALL OUT_DIR VERSION RPM_ARCH "NAME <ADDRESS>" SITE
# It writes OUT_DIR/autofile-VERSION-1.RPM_ARCH.rpm. The same tarball and
# SOURCE_DATE_EPOCH give the same bytes, whoever builds it, wherever, in any
# locale: the build time is the sources', the build host a fixed name, every
# file's time clamped to the sources' time. With AUTOFILE_GPG_KEY it is
# signed (rpmsign), which rpm -K verifies.
set -euo pipefail
tarball=$(realpath "$1") out=$2 version=$3 rpm_arch=$4 maintainer=${5:-} site=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
[ -n "$maintainer" ] || { echo "make-rpm: no maintainer (\"Name <address>\")" >&2; exit 1; }
[ -n "$site" ] || { echo "make-rpm: no site (AUTOFILE_SITE)" >&2; exit 1; }
. "$here/fixed-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/SOURCES" "$work/recipe"
name=$(basename "$tarball" .tar.gz)
cp "$tarball" "$work/SOURCES/"
# The recipe, its changelog from CHANGELOG.md: each "## VERSION (DATE)" an
# entry signed by the maintainer, each "- " item an item.
{
  cat "$here/autofile-rpm.in"
  first=1
  while IFS= read -r line; do
    if [[ $line =~ ^##\ ([0-9][0-9.]*)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
      ((first)) || echo
      first=0
      printf '* %s %s - %s-1\n' "$(date -d "${BASH_REMATCH[2]}" '+%a %b %d %Y')" "$maintainer" \
        "${BASH_REMATCH[1]}"
    elif ((first == 0)) && [[ $line == "- "* ]]; then
      printf -- '- %s\n' "${line#- }"
    elif ((first == 0)) && [[ $line == "  "* ]]; then
      printf '  %s\n' "${line#  }"
    fi
  done <"$top/CHANGELOG.md"
} >"$work/recipe/autofile.rpmbuild"
# HOME too: rpmbuild reads ~/.rpmmacros, which must not change the bytes.
HOME=$work rpmbuild -bb --quiet --target "$rpm_arch" \
  --define "_topdir $work" --define "version $version" --define "tarball $name" \
  --define "site $site" --define "packager $maintainer" --define "_buildhost autofile.invalid" \
  --define "use_source_date_epoch_as_buildtime 1" --define "clamp_mtime_to_source_date_epoch 1" \
  --define "source_date_epoch_from_changelog 0" --define "_binary_payload w9.gzdio" \
  "$work/recipe/autofile.rpmbuild" >/dev/null
rpm=$work/RPMS/$rpm_arch/autofile-$version-1.$rpm_arch.rpm
[ -f "$rpm" ] || { echo "make-rpm: rpmbuild wrote no $(basename "$rpm")" >&2; exit 1; }
if [ -n "${AUTOFILE_GPG_KEY:-}" ]; then
  # Debian's rpm names gpg2, which Debian's gnupg no longer installs. What
  # rpmsign says (that standard input is no terminal) is shown on a failure.
  said=$(rpmsign --addsign --define "_gpg_name $AUTOFILE_GPG_KEY" --define "__gpg $(command -v gpg)" \
    "$rpm" 2>&1) || { echo "make-rpm: rpmsign failed: $said" >&2; exit 1; }
fi
cp "$rpm" "$out/"
echo "$out/$(basename "$rpm")"
