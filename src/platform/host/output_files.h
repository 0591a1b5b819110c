// Files a command writes for the user outside the system it looks at (varnock-inspect plan
// --output-dir). Written straight to the operating system, not through the Host seam: the seam
// serves the system's own files, and a host that refuses every change must stay able to prove that
// nothing of the system is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnock::platform {

// True when `path` does not exist or is an empty folder; false with a message otherwise.
bool IsFreshOutputFolder(const std::string& path, std::string& message);

// Writes `bytes` to `path` (creating the folders on the way, replacing a file there) with the
// permission bits `permissions`. False with a message when it fails.
bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, uint32_t permissions,
                     std::string& message);

// A folder that a command fills with new files for the user (varnock-inspect files --pages), safe
// against a folder or files that someone else prepared: the folder is made, or taken when it is an
// empty folder of the user the process runs as and not a symbolic link, and held open; every file
// is made relative to it, new (never over a file or a link already there).
class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the folder `path` (its parent must exist) or takes it as above. False with a message.
  bool Open(const std::string& path, std::string& message);
  // Writes the new file `relative` (a plain name in the folder) with the permission bits
  // `permissions` set on the open file. False with a message when it exists already (a file or a
  // link: nothing that was there is changed) or cannot be written.
  bool WriteNewFile(std::string_view relative, std::span<const uint8_t> bytes, uint32_t permissions,
                    std::string& message);
  // Removes the file `relative` of the folder, which WriteNewFile made (a result left incomplete).
  void RemoveNewFile(std::string_view relative);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace varnock::platform
