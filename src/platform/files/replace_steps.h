// Inside the platform: the steps that one replacement (atomic_file.h) and the batch of new files
// (new_file_batch.h) share: a temporary's name, its removal, and the flush of a folder after files
// were put in place there.
#pragma once

#include <string>

#include "platform/files/checked_folder.h"
#include "platform/files/transfer_error.h"

namespace varnock::platform {

// The name of a temporary's host path (the part after its folder).
std::string NameOfPath(const std::string& path);

// A new temporary's path in the folder: kTemporaryPrefix, the process id and a sequence number
// (pending_registry.h).
std::string TemporaryPathIn(const std::string& folder);

// Removes a registered temporary of the folder and withdraws it. One that cannot be removed now
// stays registered: the end of the process tries again.
void RemoveTemporary(const CheckedFolder& folder, const std::string& path, int slot);

// Flushes the folder through its checked descriptor, so that the renames and links into it are
// durable, and notes its stat, so that the listing of the folder stays current after the layer's
// own change.
TransferError FlushFolder(const CheckedFolder& folder);

}  // namespace varnock::platform
