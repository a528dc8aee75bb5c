# What examples/CONVERTI.BAT says on each of its branches; sourced by the
# scripts that run it under Wine and under DOSBox.
# shellcheck disable=SC2034  # read by the scripts that source this
ready="AUTOFILE.DAT is ready."
short="The copy was cut short: AUTOFILE.DAT is incomplete."
not_open="A file could not be opened: nothing was copied."
