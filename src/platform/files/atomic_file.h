// Inside the platform: the atomic replacement of a file.
//
// The new content goes to a temporary file in the target's folder (named kTemporaryPrefix, the
// process id and a sequence number: never a valid 8.3 name), which is flushed to disk and renamed
// over the target; the folder is flushed after. Until the rename the old file stays whole; on any
// failure the temporary file is removed, and while it exists it is registered as pending, so that
// an early end of the process removes it too, and it is held open with a lock that marks it as
// pending, so that another run can tell it from the leftover of a run that was killed or lost its
// power. The first replacement in a folder during a run (the run's StaleTemporarySweep) removes
// the temporaries that ended runs left there (those whose mark nobody holds), even when it writes
// nothing. A new file may wait in the run's batch of new files (new_file_batch.h).
//
// The temporary gets the old file's owner, group and permission bits before the rename; a new file
// gets the owner and group of its folder (where the process may set them: a refusal of a process
// that is not root counts as none) and the mode 0666 less the umask. When the old file is given,
// the new content is compared with it as it comes: the temporary is made only at the first byte
// that differs (with the equal bytes before it copied), so that a file whose content does not
// change is not written at all (no temporary, flush or rename: its inode and times stay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/files/replace_target.h"
#include "platform/files/sha256.h"
#include "platform/files/transfer_error.h"

namespace varnock::platform {

class NewFileBatch;
class StaleTemporarySweep;

struct ReplaceOptions {
  // The old file open for reading (the caller's, kept open until the end): the new content is
  // compared with it. -1: the content is written whatever the old one holds.
  int old_fd = -1;
  // The replaced file ends up with its owner write bit set (a file base, which was deleted and
  // written anew as a normal file), even when its content does not change.
  bool make_writable = false;
  // The name as the run read it (read_record.h): checked once more just before the rename.
  std::string read_folder;
  std::string read_name;
  // The run's batch of new files (new_file_batch.h), its owner's: a sealed one is completed right
  // before this file's rename into place, and a new file may wait in it while it is open
  // (may_wait). nullptr: no batch.
  NewFileBatch* batch = nullptr;
  bool may_wait = false;
  // The run's record of the folders whose stale temporaries were removed (stale_temporaries.h):
  // the first replacement in a folder removes them. nullptr: they are not looked for.
  StaleTemporarySweep* sweep = nullptr;
  // The name as the program gave it, for the run's backup (run_backup.h).
  std::string dos_name;
  // The owner, group and permission bits the file gets, in place of the old file's (or, for a new
  // file, its folder's and 0666 less the umask): an undo puts back what the run found.
  std::optional<HostStat> owner_and_mode;
};

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // abandons a replacement not committed

  // Prepares replacing `target`. Without an old file to compare with, the temporary is made now
  // (so a missing folder fails here); otherwise at the first difference, but a folder that the
  // process may not write (a read-only file system too) fails here all the same.
  DosError Begin(const ReplaceTarget& target, const ReplaceOptions& options);

  // Appends the bytes. A full disk fails the call that gave the bytes: the first kDirectBytes of
  // a file, and any large append, go to the file before the call returns (or are found equal to the
  // old content); small appends beyond them (the lines of a long list) are gathered within disk
  // room reserved ahead for them, so that one write takes many lines and the disk cannot refuse
  // them later. A write that fails for another reason is reported by the call that makes it: a
  // later Append, or the Commit. Where the file system cannot reserve room, every append goes to
  // the file before the call returns.
  TransferError Append(const void* data, std::size_t bytes);

  // Completes the replacement: when every byte equals the old content and the length too, nothing
  // is written; otherwise the temporary is flushed, checked against the read note and renamed over
  // the target, and the folder is flushed. On failure the temporary is removed (and the target
  // untouched unless only the folder flush failed). kSharingViolation when the target changed
  // since it was read.
  TransferError Commit();

  // After the last Append, while the run keeps a backup: keeps the old file there now, as the
  // Commit would just before its rename. The backup's notes and this file's temporary are then
  // flushed by the next replacement's commit, with its own files (this file's Commit only renames
  // it, or fails when that flush failed): a caller that knows the next file to be put in place
  // before it saves a flush of the backup and one of its own. Nothing when the content is the old
  // one so far, or for a new file. A failure is the Commit's as well (which then replaces nothing).
  TransferError BackUpNow();

  // Removes the temporary file; the target stays as it was.
  void Abandon();

  // Whether the last Commit renamed a new file into place.
  bool replaced() const { return replaced_; }

 private:
  DosError MakeTemporary();
  TransferError WriteTemporary(const uint8_t* data, std::size_t bytes);
  // Writes all of the bytes at `offset`: a short write is offered again.
  TransferError WriteAll(const uint8_t* data, std::size_t bytes, int64_t offset);
  // Whether the bytes were taken into the gathered ones (room reserved for them); false when they
  // are to be written at once. A failure of the reservation is the append's.
  bool Gather(const uint8_t* data, std::size_t bytes, TransferError& result);
  TransferError WriteGathered();
  // Writes what is gathered and gives back the room reserved beyond the end.
  TransferError FinishGathering();
  // The number of leading bytes of `data` equal to the old file's from the append position.
  TransferError CompareWithOld(const uint8_t* data, std::size_t bytes, std::size_t& equal);
  // Starts the temporary at a difference: makes it and copies the old file's first bytes into it.
  TransferError Diverge();
  TransferError Finish();
  // Whether a new file waits in the batch: it may, and the batch is open.
  bool WaitsInBatch() const;
  // Hands the written temporary of a new file to the open batch.
  TransferError Wait();
  // Hands the held bytes of a new file to a maker, and the file to the open batch.
  TransferError HandToMaker();
  // Makes the held file here (its temporary, written with the bytes held so far).
  TransferError MakeHeld();
  // Keeps the old file in the run's backup, or notes the new one, before the file is put in place.
  DosError BackUp();

  ReplaceTarget target_;
  ReplaceOptions options_;
  std::string temporary_path_;
  int fd_ = -1;
  int pending_slot_ = -1;
  bool begun_ = false;
  bool replaced_ = false;
  int64_t append_position_ = 0;
  // A window of the old file, for the comparison.
  std::unique_ptr<uint8_t[]> old_window_;
  int64_t old_window_offset_ = 0;
  std::size_t old_window_length_ = 0;
  TransferError failure_;  // the first failure; the replacement can only be abandoned after it
  // The bytes gathered to be written at gathered_offset_, within the room reserved up to
  // reserved_end_.
  std::vector<uint8_t> gathered_;
  int64_t gathered_offset_ = 0;
  int64_t reserved_end_ = 0;
  bool cannot_reserve_ = false;
  bool unnamed_ = false;  // fd_ is a new file without a name yet (CreateUnnamed)
  // A new file of the batch whose bytes are held (nothing made yet), for a maker to make at the
  // commit; with the change of owner it is to get.
  bool held_by_maker_ = false;
  std::vector<uint8_t> held_;
  OwnerChange owner_change_;
  // For a file kept ahead of its commit (BackUpNow): kAwaitingFlush while its temporary waits to be
  // flushed with another file's commit, then that flush's outcome as the host gives it (0, or the
  // negative errno); kNotFlushedAhead otherwise.
  static constexpr int kNotFlushedAhead = 1;
  static constexpr int kAwaitingFlush = 2;
  int flushed_ahead_ = kNotFlushedAhead;
  // The SHA-256 of every byte appended, while the run keeps a backup.
  std::unique_ptr<Sha256Stream> new_hash_;
};

// The bytes of a file that always go to it as they come: most extended description files are
// smaller (a few lines), and a reservation and its release would cost them more than their writes.
constexpr int64_t kDirectBytes = 1024;
// The most bytes gathered before they are written, and the most room reserved ahead at a time.
constexpr std::size_t kGatherBytes = 64 * 1024;
// The most bytes of a new file held for a maker: a longer one is made as it is written.
constexpr std::size_t kMostHeldBytes = 16 * 1024;

}  // namespace varnock::platform
