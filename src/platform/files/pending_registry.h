// Inside the platform: the registry behind pending_files.h. A replacement registers the path of its
// temporary file (and its folder's descriptor) before creating it and withdraws it once the file is
// renamed or removed.
#pragma once

#include <cstdint>
#include <string>

namespace varnock::platform {

// The slot of the registered path, or -1 when every slot is taken or the path is too long. The
// temporary is in the folder open as `folder_fd`, which stays open while the slot is active.
int RegisterPendingTemporary(const std::string& path, int folder_fd);

// Forgets the slot (the temporary is gone or has become the target).
void WithdrawPendingTemporary(int slot);

// Whether the path is the temporary of a replacement of this process still under way.
bool IsPendingTemporary(const std::string& path);

// The sequence number of this process's next temporary (replace_steps.h): 0, 1, 2, ...
uint64_t NextTemporarySequence();

}  // namespace varnock::platform
