// DOS sharing modes as pure rules (the dos room: nothing but the standard library). Their
// enforcement between processes is the file layer's (files/share_lock.h).
//
// An open mode byte holds the access in bits 0-2 (0 read, 1 write, 2 read/write) and the sharing in
// bits 4-6 (0x00 compatibility, 0x10 deny all, 0x20 deny write, 0x30 deny read, 0x40 deny none).
// Compatibility mode is taken as deny all towards other opens, which is what DOS makes of it
// between two programs.
#pragma once

#include <cstdint>

#include "platform/dos/dos_error.h"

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

// An open for reading that denies nothing: how a program that only looks opens a file.
inline constexpr uint8_t kOpenReadDenyNone = 0x40;

// The share mode of an access and a kit sharing value (32 deny write, 64 deny none, ...).
ShareMode ShareModeOf(bool read_access, bool write_access, int16_t sharing);

// True when the second open may not coexist with the first: either denies the other's access.
bool SharesConflict(const ShareMode& first, const ShareMode& second);

}  // namespace varnock::platform
