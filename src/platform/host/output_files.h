// Files a command writes for the user outside the system it looks at (varnock-inspect plan
// --output-dir, files --output and --pages). Written straight to the operating system, not through the Host
// seam: the seam serves the system's own files, and a host that refuses every change must stay able
// to prove that nothing of the system is written.
//
// The folder written in may be one that another user can write (a web server's folder, a shared
// temporary folder), and the command runs as root: every file is made relative to the descriptor of
// a folder held open from its check on, new files with O_CREAT | O_EXCL | O_NOFOLLOW, so that a
// symbolic link or a file planted meanwhile is never followed, written through or re-moded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnock::platform {

// A folder that a command fills with new files (plan --output-dir, files --pages), held open.
class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // Makes the folder `path` (with the folders above it that are missing), or takes an existing one
  // only when it is empty and belongs to the process's user. The folders above the last are the
  // user's choice and are followed as they are; the last, when it is a symbolic link, only when the
  // link belongs to the process's user. False with a message otherwise.
  bool Open(const std::string& path, std::string& message);

  // Writes the new file `relative` below the folder (names separated by "/"; none empty, "." or
  // ".."), making the folders on the way, with the permission bits `permissions` set on the open
  // file. A folder on the way is made here or must belong to the process's user and be no link;
  // the file must not exist. False with a message otherwise (nothing that was there is changed).
  bool WriteNewFile(std::string_view relative, std::span<const uint8_t> bytes, uint32_t permissions,
                    std::string& message);
  // Removes the file `relative`, which WriteNewFile made (a result left incomplete).
  void RemoveNewFile(std::string_view relative);

 private:
  std::string path_;
  int fd_ = -1;
};

// A file replaced whole (files --output): the text goes to a temporary file beside it, which is
// flushed and renamed over it at Commit; until then the old file stays as it was, and a
// replacement not committed leaves it so. The file's folder (the path up to its last "/", the
// user's choice) is opened once and every step after is relative to a held descriptor. A symbolic
// link at the name is followed only when it belongs to the process's user, or when its owner also
// owns the file it leads to (every link of a chain by that rule, up to 32); its target's folder is
// then held in the same way. Anything but a plain file (a folder, a FIFO, a device) is refused. A
// replaced file keeps its owner, group and permission bits; a new one gets its folder's owner and
// group (where the process may give them) and 0666 less the umask. A file whose text does not
// change is left as it is.
class OutputFileReplacement {
 public:
  OutputFileReplacement() = default;
  OutputFileReplacement(const OutputFileReplacement&) = delete;
  OutputFileReplacement& operator=(const OutputFileReplacement&) = delete;
  ~OutputFileReplacement();  // abandons a replacement not committed

  // Resolves `path` and creates the temporary file. False with a message when it cannot.
  bool Begin(const std::string& path, std::string& message);
  // Appends the bytes; false with a message when the write fails (the replacement is then to be
  // abandoned).
  bool Write(std::string_view bytes, std::string& message);
  // Flushes the temporary file and renames it over the file, then flushes the folder. False with
  // a message when that fails; the file is then as it was.
  bool Commit(std::string& message);
  // Removes the temporary file; the file stays as it was.
  void Abandon();

 private:
  bool SameAsOld(bool& same, std::string& message);
  void Close();

  std::string path_;        // as given, for messages
  int folder_fd_ = -1;      // the folder of the file replaced
  std::string name_;        // its name there
  std::string temporary_;   // the temporary file's name there
  int fd_ = -1;             // the temporary file
  int old_fd_ = -1;         // the file replaced, open for reading; -1 for a new one
  uint32_t old_owner_ = 0;  // when there is an old file: its owner, group and mode
  uint32_t old_group_ = 0;
  uint32_t old_mode_ = 0;
  int64_t written_ = 0;
};

}  // namespace varnock::platform
