// Sharing modes enforced between processes, with open-file-description locks through the host.
//
// Part of the files room (DOS files on the host): uses the host seam and the dos room's rules.
#pragma once

#include "platform/dos/dos_error.h"
#include "platform/dos/share_mode.h"

namespace varnock::platform {

// Marks the open file `fd` with its share mode and tests it against every other open of the same
// file, in this and any other process. The marks are read locks on distinct bytes far beyond any
// real data (open-file-description locks, which go away with the descriptor); an open is refused
// when another holds a mark it conflicts with. The own marks are taken before the test, so of two
// opens racing each other at least one sees the other. kSharingViolation on a conflict (the caller
// closes `fd`); another DosError when the host fails. On a file system without such locks the
// modes are not enforced.
DosError ApplyShareMode(int fd, const ShareMode& mode);

// Whether the error of a lock call (an errno) means only that the file system has no such locks.
bool LocksUnsupported(int error);

}  // namespace varnock::platform
