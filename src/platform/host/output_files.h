// Files a command writes for the user outside the system it looks at (varnock-inspect plan
// --output-dir). Written straight to the operating system, not through the Host seam: the seam
// serves the system's own files, and a host that refuses every change must stay able to prove that
// nothing of the system is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnock::platform {

// True when `path` does not exist or is an empty folder; false with a message otherwise.
bool IsFreshOutputFolder(const std::string& path, std::string& message);

// Writes `bytes` to `path` (creating the folders on the way, replacing a file there) with the
// permission bits `permissions`. False with a message when it fails.
bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, uint32_t permissions,
                     std::string& message);

}  // namespace varnock::platform
