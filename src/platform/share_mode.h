// Inside the platform: DOS sharing modes, as pure rules, and their enforcement between processes.
//
// An open mode byte holds the access in bits 0-2 (0 read, 1 write, 2 read/write) and the sharing in
// bits 4-6 (0x00 compatibility, 0x10 deny all, 0x20 deny write, 0x30 deny read, 0x40 deny none).
// Compatibility mode is taken as deny all towards other opens, which is what DOS makes of it
// between two programs.
#pragma once

#include <cstdint>

#include "platform/kit_error.h"

namespace varnock::platform {

// What one open does and what it denies to others.
struct ShareMode {
  bool read_access = false;
  bool write_access = false;
  bool denies_read = false;
  bool denies_write = false;
};

// The share mode of an open mode byte (access in bits 0-2, sharing in bits 4-6).
ShareMode ShareModeFromOpenMode(uint8_t open_mode);

// The share mode of an access and a kit sharing value (32 deny write, 64 deny none, ...).
ShareMode ShareModeOf(bool read_access, bool write_access, int16_t sharing);

// True when the second open may not coexist with the first: either denies the other's access.
bool SharesConflict(const ShareMode& first, const ShareMode& second);

// Marks the open file `fd` with its share mode and tests it against every other open of the same
// file, in this and any other process. The marks are read locks on distinct bytes far beyond any
// real data (open-file-description locks, which go away with the descriptor); an open is refused
// when another holds a mark it conflicts with. The own marks are taken before the test, so of two
// opens racing each other at least one sees the other. kSharingViolation on a conflict (the caller
// closes `fd`); another DosError when the host fails. On a file system without such locks the
// modes are not enforced.
DosError ApplyShareMode(int fd, const ShareMode& mode);

}  // namespace varnock::platform
