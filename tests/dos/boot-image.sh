# The FreeDOS boot floppy: FREEDOS_BOOT_IMAGE, else FDBOOT.IMG in
# ../shared/freedos/ beside the project's root. Sourced by the DOS runner
# and by CI; sets freedos_boot_image.
# shellcheck disable=SC2034  # read by whoever sources this
freedos_boot_image=${FREEDOS_BOOT_IMAGE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/../shared/freedos/FDBOOT.IMG}
