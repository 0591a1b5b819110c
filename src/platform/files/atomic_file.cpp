#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/dos_path.h"
#include "platform/files/new_file_batch.h"
#include "platform/files/new_file_makers.h"
#include "platform/files/pending_registry.h"
#include "platform/files/read_record.h"
#include "platform/files/replace_steps.h"
#include "platform/files/run_backup.h"
#include "platform/files/stale_temporaries.h"
#include "platform/host/host.h"

namespace varnock::platform {
AtomicFile::~AtomicFile() {
  Abandon();
}

DosError AtomicFile::Begin(const ReplaceTarget& target, const ReplaceOptions& options) {
  Abandon();
  target_ = target;
  options_ = options;
  // Every change is made relative to the folder's checked descriptor (checked_folder.h).
  const DosError walked = WalkToTargetFolder(target_);
  if (walked != DosError::kNone) return walked;
  failure_ = TransferError{};
  append_position_ = 0;
  old_window_offset_ = 0;
  old_window_length_ = 0;
  gathered_.clear();
  gathered_offset_ = 0;
  reserved_end_ = 0;
  cannot_reserve_ = false;
  unnamed_ = false;
  held_.clear();
  held_by_maker_ = false;
  replaced_ = false;
  begun_ = true;
  flushed_ahead_ = kNotFlushedAhead;
  new_hash_.reset();
  if (RunBackupActive()) new_hash_ = std::make_unique<Sha256Stream>();
  // Even when nothing is written in the end: what killed runs left is cleared away all the same.
  if (options_.sweep != nullptr) options_.sweep->RemoveOnce(target_.folder);
  if (options_.old_fd >= 0) {
    // The temporary waits for the first difference, but the open is refused as its creation
    // would be, whatever the content: on a read-only file system, in a folder the process may
    // not write.
    const int writable = CurrentHost().MayWriteFolder(target_.folder);
    return writable < 0 ? DosErrorFromErrno(-writable) : DosError::kNone;
  }
  // A new file of the batch in a folder that takes unnamed files: its bytes are held, and a maker
  // makes it at the commit.
  if (!target_.exists && WaitsInBatch() && options_.batch->TookUnnamedIn(target_.folder) &&
      NewFileMakersAvailable(CurrentHost())) {
    const DosError decided = OwnerChangeFor(target_.folder, owner_change_);
    if (decided != DosError::kNone) return decided;
    held_by_maker_ = true;
    return DosError::kNone;
  }
  return MakeTemporary();
}

DosError AtomicFile::MakeTemporary() {
  Host& host = CurrentHost();
  unnamed_ = false;
  if (!target_.exists && WaitsInBatch()) {
    // A new file of the batch is made without a name and linked into place when the batch makes
    // it: no temporary entry is added to the folder and taken out again, and a run killed before
    // leaves nothing of it. Where the host cannot, or fails, a named temporary as below (which
    // then tells what is wrong, if anything is).
    const int fd = host.CreateUnnamedAt(target_.checked->fd(), 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      temporary_path_.clear();
      options_.batch->NoteUnnamedIn(target_.folder);
      return OwnAsFolder(fd_, target_.folder);
    }
  }
  OpenRequest request;
  request.mode = OpenMode::kReadWrite;  // for its mark, a read lock
  request.create = true;
  request.exclusive = true;
  request.no_follow = true;
  request.permissions = 0666;  // a new file: as the umask allows
  for (int attempt = 1;; ++attempt) {
    temporary_path_ = TemporaryPathIn(target_.folder);
    pending_slot_ = RegisterPendingTemporary(temporary_path_, target_.checked->fd());
    if (pending_slot_ < 0) return DosError::kTooManyOpenFiles;
    const int fd = host.OpenAt(target_.checked->fd(), NameOfPath(temporary_path_), request);
    if (fd < 0) {
      WithdrawPendingTemporary(pending_slot_);
      pending_slot_ = -1;
      if (-fd == ENOENT || -fd == ENOTDIR) return DosError::kPathNotFound;
      return DosErrorFromErrno(-fd);
    }
    fd_ = fd;
    if (MarkPending(fd_) || attempt == kMarkAttempts) break;
    // Taken for a stale one by another run's look, which removes it: another name.
    host.Close(fd_);
    fd_ = -1;
    WithdrawPendingTemporary(pending_slot_);
    pending_slot_ = -1;
  }
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if (options_.owner_and_mode) {
    const DosError owned =
        SetOwner(fd_, options_.owner_and_mode->owner, options_.owner_and_mode->group);
    if (owned != DosError::kNone) return owned;
    const int moded = host.Fchmod(fd_, options_.owner_and_mode->permissions);
    return moded < 0 ? DosErrorFromErrno(-moded) : DosError::kNone;
  }
  if (!target_.exists) return OwnAsFolder(fd_, target_.folder);
  const DosError owned = SetOwner(fd_, target_.stat.owner, target_.stat.group);
  if (owned != DosError::kNone) return owned;
  const uint32_t permissions = target_.stat.permissions | (options_.make_writable ? 0200 : 0);
  const int moded = host.Fchmod(fd_, permissions);
  return moded < 0 ? DosErrorFromErrno(-moded) : DosError::kNone;
}

TransferError AtomicFile::Append(const void* data, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (!begun_) return TransferFailure(DosError::kInvalidHandle);
  const auto* next = static_cast<const uint8_t*>(data);
  if (new_hash_ != nullptr) new_hash_->Add(std::span<const uint8_t>(next, bytes));
  if (held_by_maker_) {
    if (held_.size() + bytes <= kMostHeldBytes) {
      held_.insert(held_.end(), next, next + bytes);
      append_position_ += static_cast<int64_t>(bytes);
      return TransferError{};
    }
    // Too long to be held: made here after all, from what is held so far.
    const TransferError made = MakeHeld();
    if (made.Failed()) return made;
  }
  if (fd_ < 0) {
    std::size_t equal = 0;
    TransferError result = CompareWithOld(next, bytes, equal);
    if (result.Failed()) return failure_ = result;
    append_position_ += static_cast<int64_t>(equal);
    if (equal == bytes) return TransferError{};
    next += equal;
    bytes -= equal;
    result = Diverge();
    if (result.Failed()) return result;
  }
  return WriteTemporary(next, bytes);
}

TransferError AtomicFile::CompareWithOld(const uint8_t* data, std::size_t bytes,
                                         std::size_t& equal) {
  constexpr std::size_t kWindowBytes = 64 * 1024;
  Host& host = CurrentHost();
  equal = 0;
  while (equal < bytes) {
    const int64_t position = append_position_ + static_cast<int64_t>(equal);
    const int64_t window_end = old_window_offset_ + static_cast<int64_t>(old_window_length_);
    if (position < old_window_offset_ || position >= window_end) {
      // Read into before it is looked at: not cleared first.
      if (old_window_ == nullptr)
        old_window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
      const int64_t got = host.ReadAt(options_.old_fd, old_window_.get(), kWindowBytes, position);
      if (got < 0) return TransferFromErrno(static_cast<int>(-got));
      old_window_offset_ = position;
      old_window_length_ = static_cast<std::size_t>(got);
      if (got == 0) return TransferError{};  // the old file ends here: a difference
    }
    const auto at = static_cast<std::size_t>(position - old_window_offset_);
    const std::size_t span = std::min(bytes - equal, old_window_length_ - at);
    const uint8_t* old = old_window_.get() + at;
    // The common case is a whole span equal: one memcmp says so.
    const std::size_t same =
        std::memcmp(data + equal, old, span) == 0
            ? span
            : static_cast<std::size_t>(std::mismatch(data + equal, data + equal + span, old).first -
                                       (data + equal));
    equal += same;
    if (same < span) break;
  }
  return TransferError{};
}

TransferError AtomicFile::Diverge() {
  const DosError made = MakeTemporary();
  if (made != DosError::kNone) return failure_ = TransferFailure(made);
  // The equal bytes so far are the old file's: copied as they are.
  Host& host = CurrentHost();
  std::vector<uint8_t> chunk(64 * 1024);
  for (int64_t done = 0; done < append_position_;) {
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(append_position_ - done, chunk.size()));
    const int64_t got = host.ReadAt(options_.old_fd, chunk.data(), want, done);
    if (got < 0) return failure_ = TransferFromErrno(static_cast<int>(-got));
    if (got == 0) {
      // The old file shrank under the comparison: someone else changed it.
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      return failure_ =
                 TransferFailure(checked != DosError::kNone ? checked : DosError::kGeneralFailure);
    }
    const int64_t before = append_position_;
    append_position_ = done;
    const TransferError written = WriteTemporary(chunk.data(), static_cast<std::size_t>(got));
    append_position_ = before;
    if (written.Failed()) return written;
    done += got;
  }
  old_window_.reset();
  old_window_length_ = 0;
  return TransferError{};
}

TransferError AtomicFile::MakeHeld() {
  held_by_maker_ = false;
  const DosError made = MakeTemporary();
  if (made != DosError::kNone) return failure_ = TransferFailure(made);
  std::vector<uint8_t> held = std::move(held_);
  held_.clear();
  append_position_ = 0;
  return WriteTemporary(held.data(), held.size());
}

TransferError AtomicFile::WriteTemporary(const uint8_t* next, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (fd_ < 0) return TransferFailure(DosError::kInvalidHandle);
  TransferError result;
  if (Gather(next, bytes, result)) return result;
  if (result.Failed()) return failure_ = result;
  // Written at once, after what was gathered before them.
  result = WriteGathered();
  if (result.Failed()) return result;
  result = WriteAll(next, bytes, append_position_);
  if (result.Failed()) return result;
  append_position_ += static_cast<int64_t>(bytes);
  return TransferError{};
}

TransferError AtomicFile::WriteAll(const uint8_t* next, std::size_t bytes, int64_t offset) {
  Host& host = CurrentHost();
  while (bytes > 0) {
    const int64_t written = host.WriteAt(fd_, next, bytes, offset);
    if (written < 0) return failure_ = TransferFromErrno(static_cast<int>(-written));
    if (written == 0) {
      failure_.short_transfer = true;
      return failure_;
    }
    // A short write is not yet a failure: the rest is offered again, and a full disk says so then.
    next += written;
    offset += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return TransferError{};
}

bool AtomicFile::Gather(const uint8_t* data, std::size_t bytes, TransferError& result) {
  const int64_t end = append_position_ + static_cast<int64_t>(bytes);
  if (cannot_reserve_ || end <= kDirectBytes || bytes >= kGatherBytes) return false;
  if (end > reserved_end_) {
    // Room for the lines to come as well; when the disk has not that much, room for these bytes
    // alone, so that a disk near full refuses only what does not fit.
    Host& host = CurrentHost();
    const int64_t from = std::max(reserved_end_, append_position_);
    // As much ahead as the file holds so far, from a block up to kGatherBytes: a file of a few KiB
    // reserves little more than it needs, a long list a window at a time.
    constexpr int64_t kBlock = 4096;
    const int64_t step =
        std::clamp<int64_t>(append_position_, kBlock, static_cast<int64_t>(kGatherBytes));
    const int64_t ahead = (end + step + kBlock - 1) / kBlock * kBlock;
    int reserved = host.ReserveRoom(fd_, from, ahead - from);
    int64_t reserved_to = ahead;
    if (reserved == -ENOSPC || reserved == -EDQUOT) {
      reserved = host.ReserveRoom(fd_, from, end - from);
      reserved_to = end;
    }
    if (reserved == -EOPNOTSUPP || reserved == -ENOSYS) {
      cannot_reserve_ = true;
      return false;
    }
    if (reserved < 0) {
      result = TransferFromErrno(-reserved);
      return false;
    }
    reserved_end_ = reserved_to;
  }
  if (gathered_.empty()) gathered_offset_ = append_position_;
  gathered_.insert(gathered_.end(), data, data + bytes);
  append_position_ = end;
  if (gathered_.size() >= kGatherBytes) result = WriteGathered();
  return true;
}

TransferError AtomicFile::WriteGathered() {
  if (gathered_.empty()) return TransferError{};
  const TransferError result = WriteAll(gathered_.data(), gathered_.size(), gathered_offset_);
  gathered_.clear();
  return result;
}

TransferError AtomicFile::FinishGathering() {
  const TransferError written = WriteGathered();
  if (written.Failed()) return written;
  if (reserved_end_ > append_position_) {
    const int released =
        CurrentHost().ReleaseRoom(fd_, append_position_, reserved_end_ - append_position_);
    if (released < 0) return failure_ = TransferFromErrno(-released);
  }
  reserved_end_ = 0;
  return TransferError{};
}

TransferError AtomicFile::Commit() {
  replaced_ = false;
  if (!begun_ || failure_.Failed()) {
    const TransferError result =
        failure_.Failed() ? failure_ : TransferFailure(DosError::kInvalidHandle);
    Abandon();
    return result;
  }
  const TransferError result = Finish();
  if (result.Failed()) Abandon();
  begun_ = false;
  return result;
}

DosError AtomicFile::BackUp() {
  if (new_hash_ == nullptr) return DosError::kNone;
  if (!target_.exists) {
    const std::string new_sha256 = new_hash_->FinishHex();
    new_hash_.reset();
    return NoteCreated(target_, options_.dos_name, new_sha256);
  }
  // The link that keeps the old file changes its change time: the file is checked before, and its
  // note of the read taken again after, so that the last look before the rename sees only another
  // program's change. A file found changed is not kept (and its hash stays: see BackUpNow).
  const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
  if (checked != DosError::kNone) return checked;
  const std::string new_sha256 = new_hash_->FinishHex();
  new_hash_.reset();
  HostStat kept_stat;
  const DosError kept =
      KeepBeforeReplace(target_, options_.old_fd, options_.dos_name, new_sha256, &kept_stat);
  if (kept == DosError::kNone && HasReadNote(options_.read_folder, options_.read_name)) {
    NoteFileRead(options_.read_folder, options_.read_name, kept_stat);
  }
  return kept;
}

TransferError AtomicFile::BackUpNow() {
  if (!begun_ || failure_.Failed()) return failure_;
  // A file whose content is the old one so far is left to its Commit, which tells.
  if (new_hash_ == nullptr || held_by_maker_ || fd_ < 0 || !target_.exists) return TransferError{};
  const TransferError gathered = FinishGathering();
  if (gathered.Failed()) return failure_ = gathered;
  const DosError backed_up = BackUp();
  // A failure of the keep is the Commit's. A file found changed since the read was not kept (its
  // hash stays): the Commit checks it again and tells its caller so.
  if (backed_up != DosError::kNone && new_hash_ == nullptr) {
    return failure_ = TransferFailure(backed_up);
  }
  // Written whole: its temporary is flushed with the backup's notes, by the next commit.
  if (backed_up == DosError::kNone) {
    flushed_ahead_ = kAwaitingFlush;
    FlushWithRunBackup(fd_, &flushed_ahead_);
  }
  return TransferError{};
}

TransferError AtomicFile::Finish() {
  Host& host = CurrentHost();
  if (held_by_maker_) {
    const DosError noted = BackUp();
    if (noted != DosError::kNone) return TransferFailure(noted);
    return HandToMaker();
  }
  if (fd_ < 0) {
    // Every byte so far is the old file's: the same length too means the content is unchanged.
    HostStat old_stat;
    const int got = host.Fstat(options_.old_fd, old_stat);
    if (got < 0) return TransferFromErrno(-got);
    if (old_stat.size_bytes == append_position_) {
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      if (checked != DosError::kNone) return TransferFailure(checked);
      if (options_.make_writable && (old_stat.permissions & 0200) == 0) {
        const int moded = host.Fchmod(options_.old_fd, old_stat.permissions | 0200);
        if (moded < 0) return TransferFromErrno(-moded);
      }
      return TransferError{};
    }
    const TransferError diverged = Diverge();
    if (diverged.Failed()) return diverged;
  }
  const TransferError gathered = FinishGathering();
  if (gathered.Failed()) return gathered;
  // The old file is kept (or the new one noted) before anything puts the new one in place.
  const DosError backed_up = BackUp();
  if (backed_up != DosError::kNone) return TransferFailure(backed_up);
  // Kept ahead (BackUpNow), the file may have been flushed with another's commit already.
  if (flushed_ahead_ == kAwaitingFlush) {
    WithdrawFlushWithRunBackup(fd_);
    flushed_ahead_ = kNotFlushedAhead;
  }
  if (flushed_ahead_ < 0) return TransferFromErrno(-flushed_ahead_);
  if (unnamed_ || (!target_.exists && WaitsInBatch())) return Wait();
  // The backup's note of the file is flushed with the file, before the rename; so are the files
  // kept ahead of their own commits, whose outcome is theirs.
  std::vector<int> fds;
  if (flushed_ahead_ != 0) fds.push_back(fd_);  // 0: flushed already, with another's commit
  const std::vector<int> backup_fds = TakeRunBackupFlushes();
  fds.insert(fds.end(), backup_fds.begin(), backup_fds.end());
  const std::size_t own = fds.size();
  const std::vector<int> ahead_fds = TakeFlushesWithRunBackup();
  fds.insert(fds.end(), ahead_fds.begin(), ahead_fds.end());
  if (fds.size() == 1 && own == 1) {
    const int synced = host.Fsync(fds[0]);
    if (synced < 0) return TransferFromErrno(-synced);
  } else if (!fds.empty()) {
    std::vector<int> results(fds.size(), 0);
    host.FlushFiles(fds, results);
    for (std::size_t at = own; at < fds.size(); ++at) {
      NoteFlushedWithRunBackup(fds[at], results[at]);
    }
    for (std::size_t at = 0; at < own; ++at) {
      if (results[at] < 0) return TransferFromErrno(-results[at]);
    }
  }
  if (options_.batch != nullptr) {
    // The files of a sealed batch are put in place before any file that may refer to them; they
    // were being made while this one was written and flushed. Their failure is kept for the
    // batch's end as well.
    const TransferError completed = options_.batch->CompleteSealed();
    if (completed.Failed()) return completed;
  }
  // The last look before the rename: a change another program made since the read is kept.
  const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
  if (checked != DosError::kNone) return TransferFailure(checked);
  // Closed only now, which ends the temporary's mark: right before it takes the target's name.
  const int closed = host.Close(fd_);
  fd_ = -1;
  if (closed < 0) return TransferFromErrno(-closed);
  const int renamed = host.RenameAt(target_.checked->fd(), NameOfPath(temporary_path_),
                                    target_.checked->fd(), target_.host_name);
  if (renamed < 0) return TransferFromErrno(-renamed);
  WithdrawPendingTemporary(pending_slot_);
  pending_slot_ = -1;
  replaced_ = true;
  ForgetFileRead(options_.read_folder, options_.read_name);
  NoteEntryAdded(target_.folder, target_.host_name, EntryKind::kFile);
  // The rename is durable only once the folder is on the disk as well.
  return FlushFolder(*target_.checked);
}

bool AtomicFile::WaitsInBatch() const {
  return options_.may_wait && options_.batch != nullptr && options_.batch->IsOpen();
}

TransferError AtomicFile::Wait() {
  // After a failure that a lookup met, nothing more is made: this file is removed with the others.
  const TransferError& held_failure = options_.batch->HeldFailure();
  if (held_failure.Failed()) return held_failure;
  Host& host = CurrentHost();
  // Its blocks are placed now, while the run goes on, so that the batch's flush finds them written.
  host.StartWriteback(fd_);
  // The folder changed by the temporary only, which no listing shows: its listing stays current.
  // Its stat is taken through the descriptor that the listing keeps, sparing the walk of the path
  // (were the folder another by now, the next lookup's stat of the path would still tell).
  // An unnamed file did not change the folder at all.
  if (!unnamed_) {
    HostStat folder_stat;
    if (host.Fstat(target_.checked->fd(), folder_stat) == 0) {
      NoteFolderStat(target_.folder, folder_stat);
    }
  }
  WaitingFile file{
      target_,  temporary_path_, fd_, pending_slot_, options_.read_folder, options_.read_name,
      unnamed_, nullptr};
  fd_ = -1;
  pending_slot_ = -1;
  unnamed_ = false;
  return options_.batch->AddWritten(std::move(file));
}

TransferError AtomicFile::HandToMaker() {
  const TransferError handed = options_.batch->HandToMaker(
      target_, options_.read_folder, options_.read_name, held_, owner_change_);
  held_by_maker_ = false;
  return handed;
}

void AtomicFile::Abandon() {
  Host& host = CurrentHost();
  if (fd_ >= 0) {
    if (flushed_ahead_ == kAwaitingFlush) WithdrawFlushWithRunBackup(fd_);
    flushed_ahead_ = kNotFlushedAhead;
    host.Close(fd_);
    fd_ = -1;
  }
  if (pending_slot_ >= 0) RemoveTemporary(*target_.checked, temporary_path_, pending_slot_);
  pending_slot_ = -1;
  begun_ = false;
  old_window_.reset();
  old_window_length_ = 0;
  gathered_.clear();
  reserved_end_ = 0;
  held_.clear();
  held_by_maker_ = false;
}

}  // namespace varnock::platform
