// Inside the platform: what the run read of the files that it may replace or delete later, so that
// a change that another program (a node of the BBS) made in between is seen before it is
// overwritten.
//
// A file is noted when it is read (its identity, size, modification and change time), or noted as
// missing when it was not there to read. Just before the file is replaced or deleted, the layer
// checks that it is still what was read; a file never noted is never checked.
#pragma once

#include <string>

#include "platform/dos/dos_error.h"
#include "platform/host/host.h"

namespace varnock::platform {

// Notes the file `host_name` of the host folder `folder` as read with `stat` (from the descriptor
// it was read through), or as missing.
void NoteFileRead(const std::string& folder, const std::string& host_name, const HostStat& stat);
void NoteFileMissing(const std::string& folder, const std::string& host_name);

// kNone when the file was never noted or is still the one noted: the same file (device and
// inode) with the same size, modification and change time, or still missing. kSharingViolation
// when it changed, which also sets the mark ChangedSinceRead() reads. Another DosError when the
// host fails. Names are compared without regard to the case of ASCII letters, so that a file
// another program created under another spelling counts as the change it is.
DosError CheckStillAsRead(const std::string& folder, const std::string& host_name);

// Forgets the note, once the file has been replaced or deleted.
void ForgetFileRead(const std::string& folder, const std::string& host_name);

// Whether the name has a note of its read (which CheckStillAsRead then checks).
bool HasReadNote(const std::string& folder, const std::string& host_name);

// Whether the last check of the most recent kit operation found a change; the kit face clears it
// at the start of every operation that checks.
bool ChangedSinceRead();
void ClearChangedSinceRead();

}  // namespace varnock::platform
