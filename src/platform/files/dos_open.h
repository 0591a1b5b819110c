// Inside the platform: opening a file by its DOS name with the DOS checks every open makes (for the
// kit's handles and for the read-only reader).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos/dos_error.h"
#include "platform/files/dos_path.h"
#include "platform/files/share_lock.h"
#include "platform/host/host.h"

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

// Opens an existing file of a DOS name for reading, marked with `share`, as OpenForKit does with
// kRead and no creation, with the same errors. The file is opened relative to the folder's kept
// descriptor, and nothing is asked of it beforehand: the folder's listing says that it is there
// and no folder, so that a reader of many files of one folder walks no path and asks the host no
// stat of each. A folder made meanwhile of what the listing held as a file opens all the
// same; reading it then fails with EISDIR (kAccessDenied, as OpenForKit refuses a folder).
// The file keeps its access time where the host lets the process ask that: a program that looks
// into an upload for its description has not downloaded it.
DosError OpenExistingForRead(std::string_view name, const ShareMode& share, int& fd);

// The open of OpenExistingForRead once LookUpListedName has looked the name up: its checks,
// `open_entry` to open the entry (a result as Host::Open gives it; asked for reading, keeping the
// access time), the share mode. A file that has gone since the listing (the open's ENOENT) gives
// kFileNotFound. No listing cache but what `open_entry` uses: the reads of the archive read-ahead
// open the files of their batch this way on threads of their own.
DosError OpenListedForRead(const NameLookup& lookup, const ShareMode& share,
                           const std::function<int(const OpenRequest&)>& open_entry, int& fd);

// Before an existing file is replaced or deleted: opens it (read-only, for its locks) and marks it
// with a write access and `sharing`, so that a process that holds it open denying writes refuses
// the change (kSharingViolation), and one that opens it meanwhile sees this write. `fd` is the
// descriptor to close once the change is made (-1 when the file could not be opened: it is then
// gone already, and there is nothing to hold).
DosError HoldForChange(const NameLookup& lookup, int16_t sharing, int& fd);

// Whether a host file counts as read-only for DOS: it lacks the owner's write permission.
inline bool IsReadOnly(const HostStat& stat) {
  return (stat.permissions & 0200) == 0;
}

// Records in the folder's listing that the layer itself changed it just now.
void NoteOwnFolderChange(const std::string& folder);

// The same after a change that is to be durable (a rename into the folder, a delete): the folder
// is flushed to disk first. 0, or -errno of the open or the flush.
int FlushOwnFolderChange(const std::string& folder);

}  // namespace varnock::platform
