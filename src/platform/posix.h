// What the POSIX file services decide from a file's status records alone,
// apart from the calls that fetch them, so that a test can hand it records
// of its own.
#pragma once

#include <sys/stat.h>

namespace platform::posix {

// Whether two status records are one file or FIFO: the same device and
// inode, whichever name or link led to each. Devices and sockets never are.
bool one_file(const struct stat& a, const struct stat& b);

}  // namespace platform::posix
