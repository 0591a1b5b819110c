// Inside the platform: opening a file for a kit handle, with the DOS checks every open makes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/kit_error.h"
#include "platform/share_mode.h"

namespace varnock::platform {

struct OpenedFile {
  int fd = -1;
  NameLookup lookup;
};

// Opens the file of a DOS name with the access of `mode`, marking it with `share` (share_mode.h).
// A missing file is created (with `create_permissions`) when `create_missing` is set, provided DOS
// could create its name. Refused with kAccessDenied: a folder, a read-only file (no owner write
// bit) opened for writing, a name DOS could not create. kFileNotFound, kPathNotFound,
// kInvalidDrive, kSharingViolation and the host's errors otherwise.
DosError OpenForKit(std::string_view name, OpenMode mode, bool create_missing,
                    uint32_t create_permissions, const ShareMode& share, OpenedFile& result);

// Whether a host file counts as read-only for DOS: it lacks the owner's write permission.
inline bool IsReadOnly(const HostStat& stat) {
  return (stat.permissions & 0200) == 0;
}

// Records in the folder's listing that the layer itself changed it just now.
void NoteOwnFolderChange(const std::string& folder);

}  // namespace varnock::platform
