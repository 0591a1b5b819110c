// Inside the platform: the atomic replacement of a file.
//
// The new content goes to a temporary file in the target's folder (named kTemporaryPrefix, the
// process id and a sequence number: never a valid 8.3 name), which is flushed to disk and renamed
// over the target; the folder is flushed after. Until the rename the old file stays whole; on any
// failure the temporary file is removed, and while it exists it is registered as pending, so that
// an early end of the process removes it too. The first replacement in a folder during a run
// removes the temporaries that killed runs left there (those whose process no longer exists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"

namespace varnock::platform {

// The failure of a transfer: a DOS error, or a disk that took fewer bytes than given.
struct TransferError {
  DosError error = DosError::kNone;
  bool short_transfer = false;
  bool Failed() const { return short_transfer || error != DosError::kNone; }
};

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // abandons a replacement not committed

  // Creates the temporary file for replacing `host_name` in the host folder `folder`.
  DosError Begin(const std::string& folder, const std::string& host_name);

  // Appends through a buffer of its own; a failure may show only at a later call or at Commit.
  TransferError Append(const void* data, std::size_t bytes);

  // Writes at a byte position, unbuffered.
  TransferError WriteAt(const void* data, std::size_t bytes, int64_t offset);

  // Flushes, renames the temporary file over the target and flushes the folder. On failure the
  // temporary is removed (and the target untouched unless only the folder flush failed).
  TransferError Commit();

  // Removes the temporary file; the target stays as it was.
  void Abandon();

 private:
  TransferError Flush();

  std::string folder_;
  std::string host_name_;
  std::string temporary_path_;
  int fd_ = -1;
  int pending_slot_ = -1;
  int64_t append_position_ = 0;
  std::vector<uint8_t> buffer_;
  TransferError failure_;  // the first failure; the replacement can only be abandoned after it
};

// Removes the temporaries of this program's naming in the folder whose process is no longer alive
// (or is this one, from an earlier life of its id, and not pending now). Never touches another
// file.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace varnock::platform
