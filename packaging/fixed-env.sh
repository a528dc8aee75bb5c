# Sourced by the packaging scripts, with `here` set to packaging/: the
# sources' time in SOURCE_DATE_EPOCH (source-date.sh's, unless the caller
# set it), UTC, the C locale, and modes no umask changes, so that what they
# write is the same bytes anywhere.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # shellcheck disable=SC2154  # here: set by the script that sources this
  stamp=$("$here/source-date.sh")
  SOURCE_DATE_EPOCH=${stamp%% *}
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
