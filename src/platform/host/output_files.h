// Files a command writes for the user outside the system it looks at (varnock-inspect plan
// --output-dir). Written straight to the operating system, not through the Host seam: the seam
// serves the system's own files, and a host that refuses every change must stay able to prove that
// nothing of the system is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::platform {

// True when `path` does not exist or is an empty folder; false with a message otherwise.
bool IsFreshOutputFolder(const std::string& path, std::string& message);

// Writes `bytes` to `path` (creating the folders on the way, replacing a file there) with the
// permission bits `permissions`. False with a message when it fails.
bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, uint32_t permissions,
                     std::string& message);

// A folder that a command fills with new files for the user (varnock-inspect files --pages), safe
// against a folder or files that someone else prepared: the folder is made, or taken when it is an
// empty folder of the user the process runs as and not a symbolic link, and held open; every file is
// created relative to it, new (never over a file or a link already there). One file at a time.
class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the folder `path` (its parent must exist) or takes it as above. False with a message.
  bool Open(const std::string& path, std::string& message);
  // Creates the file `name` (a plain name, no slash) in the folder with the permission bits 0666
  // less the umask, and makes it the file that Append writes to. False with a message.
  bool Create(const std::string& name, std::string& message);
  // Appends to the file created last. False with a message when it fails.
  bool Append(std::string_view bytes, std::string& message);
  // Closes the file created last. False with a message when it fails.
  bool Close(std::string& message);
  // Removes the files created, and the folder when Open made it (a result left incomplete).
  void RemoveCreated();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int folder_fd_ = -1;
  bool made_ = false;
  int file_fd_ = -1;
  std::string file_name_;
  std::vector<std::string> created_;
};

}  // namespace varnock::platform
