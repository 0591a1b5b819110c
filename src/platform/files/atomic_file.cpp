#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/pending_registry.h"
#include "platform/files/read_record.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

TransferError FromErrno(int error) {
  TransferError result;
  if (error == ENOSPC || error == EDQUOT) {
    result.short_transfer = true;
  } else {
    result.error = DosErrorFromErrno(error);
  }
  return result;
}

TransferError Fail(DosError error) {
  return TransferError{error, false};
}

// The process id in a temporary's name ".varnock-tmp.<pid>.<sequence>"; nothing for any other name.
std::optional<int> TemporaryOwner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != dot && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
  if (error != std::errc() || end != name.data() + dot || pid <= 0) return std::nullopt;
  return pid;
}

uint64_t next_sequence = 0;

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) {
  Host& host = CurrentHost();
  const int own_pid = host.ProcessId();
  DosError error = DosError::kNone;
  FolderListing* listing = GetListing(folder, error);
  if (listing == nullptr) return;
  std::vector<std::string> kept;
  for (const std::string& name : listing->temporaries) {
    const std::optional<int> owner = TemporaryOwner(name);
    const std::string path = JoinHostPath(folder, name);
    bool stale = false;
    if (owner.has_value()) {
      stale = *owner == own_pid ? !IsPendingTemporary(path) : !host.ProcessExists(*owner);
    }
    if (!stale || host.Unlink(path) < 0) kept.push_back(name);
  }
  listing->temporaries = std::move(kept);
}

AtomicFile::~AtomicFile() {
  Abandon();
}

DosError AtomicFile::Begin(const ReplaceTarget& target, const ReplaceOptions& options) {
  Abandon();
  target_ = target;
  options_ = options;
  failure_ = TransferError{};
  append_position_ = 0;
  old_window_offset_ = 0;
  old_window_length_ = 0;
  replaced_ = false;
  begun_ = true;
  // Even when nothing is written in the end: what killed runs left is cleared away all the same.
  static std::unordered_set<std::string> cleaned_folders;
  if (cleaned_folders.insert(target_.folder).second) RemoveStaleTemporaries(target_.folder);
  if (options_.old_fd >= 0) return DosError::kNone;
  return MakeTemporary();
}

DosError AtomicFile::MakeTemporary() {
  Host& host = CurrentHost();
  temporary_path_ =
      JoinHostPath(target_.folder, std::string(kTemporaryPrefix) + std::to_string(host.ProcessId()) + '.' +
                               std::to_string(next_sequence++));
  pending_slot_ = RegisterPendingTemporary(temporary_path_);
  if (pending_slot_ < 0) return DosError::kTooManyOpenFiles;
  OpenRequest request;
  request.mode = OpenMode::kWrite;
  request.create = true;
  request.exclusive = true;
  request.permissions = 0666;  // a new file: as the umask allows
  const int fd = host.Open(temporary_path_, request);
  if (fd < 0) {
    WithdrawPendingTemporary(pending_slot_);
    pending_slot_ = -1;
    if (-fd == ENOENT || -fd == ENOTDIR) return DosError::kPathNotFound;
    return DosErrorFromErrno(-fd);
  }
  fd_ = fd;
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if (!target_.exists) return OwnAsFolder(fd_, target_.folder);
  const DosError owned = SetOwner(fd_, target_.stat.owner, target_.stat.group);
  if (owned != DosError::kNone) return owned;
  const uint32_t permissions = target_.stat.permissions | (options_.make_writable ? 0200 : 0);
  const int moded = host.Fchmod(fd_, permissions);
  return moded < 0 ? DosErrorFromErrno(-moded) : DosError::kNone;
}

TransferError AtomicFile::Append(const void* data, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (!begun_) return Fail(DosError::kInvalidHandle);
  const auto* next = static_cast<const uint8_t*>(data);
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
      old_window_.resize(kWindowBytes);
      const int64_t got = host.ReadAt(options_.old_fd, old_window_.data(), kWindowBytes, position);
      if (got < 0) return FromErrno(static_cast<int>(-got));
      old_window_offset_ = position;
      old_window_length_ = static_cast<std::size_t>(got);
      if (got == 0) return TransferError{};  // the old file ends here: a difference
    }
    const auto at = static_cast<std::size_t>(position - old_window_offset_);
    const std::size_t span = std::min(bytes - equal, old_window_length_ - at);
    const uint8_t* old = old_window_.data() + at;
    // The common case is a whole span equal: one memcmp says so.
    const std::size_t same =
        std::memcmp(data + equal, old, span) == 0
            ? span
            : static_cast<std::size_t>(
                  std::mismatch(data + equal, data + equal + span, old).first - (data + equal));
    equal += same;
    if (same < span) break;
  }
  return TransferError{};
}

TransferError AtomicFile::Diverge() {
  const DosError made = MakeTemporary();
  if (made != DosError::kNone) return failure_ = Fail(made);
  // The equal bytes so far are the old file's: copied as they are.
  Host& host = CurrentHost();
  std::vector<uint8_t> chunk(64 * 1024);
  for (int64_t done = 0; done < append_position_;) {
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(append_position_ - done, chunk.size()));
    const int64_t got = host.ReadAt(options_.old_fd, chunk.data(), want, done);
    if (got < 0) return failure_ = FromErrno(static_cast<int>(-got));
    if (got == 0) {
      // The old file shrank under the comparison: someone else changed it.
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      return failure_ = Fail(checked != DosError::kNone ? checked : DosError::kGeneralFailure);
    }
    const int64_t before = append_position_;
    append_position_ = done;
    const TransferError written = WriteTemporary(chunk.data(), static_cast<std::size_t>(got));
    append_position_ = before;
    if (written.Failed()) return written;
    done += got;
  }
  old_window_.clear();
  old_window_.shrink_to_fit();
  old_window_length_ = 0;
  return TransferError{};
}

TransferError AtomicFile::WriteTemporary(const uint8_t* next, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (fd_ < 0) return Fail(DosError::kInvalidHandle);
  Host& host = CurrentHost();
  int64_t offset = append_position_;
  while (bytes > 0) {
    const int64_t written = host.WriteAt(fd_, next, bytes, offset);
    if (written < 0) {
      failure_ = FromErrno(static_cast<int>(-written));
      return failure_;
    }
    if (written == 0) {
      failure_.short_transfer = true;
      return failure_;
    }
    // A short write is not yet a failure: the rest is offered again, and a full disk says so then.
    next += written;
    offset += written;
    bytes -= static_cast<std::size_t>(written);
  }
  append_position_ = offset;
  return TransferError{};
}

TransferError AtomicFile::Commit() {
  replaced_ = false;
  if (!begun_ || failure_.Failed()) {
    const TransferError result = failure_.Failed() ? failure_ : Fail(DosError::kInvalidHandle);
    Abandon();
    return result;
  }
  const TransferError result = Finish();
  if (result.Failed()) Abandon();
  begun_ = false;
  return result;
}

TransferError AtomicFile::Finish() {
  Host& host = CurrentHost();
  if (fd_ < 0) {
    // Every byte so far is the old file's: the same length too means the content is unchanged.
    HostStat old_stat;
    const int got = host.Fstat(options_.old_fd, old_stat);
    if (got < 0) return FromErrno(-got);
    if (old_stat.size_bytes == append_position_) {
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      if (checked != DosError::kNone) return Fail(checked);
      if (options_.make_writable && (old_stat.permissions & 0200) == 0) {
        const int moded = host.Fchmod(options_.old_fd, old_stat.permissions | 0200);
        if (moded < 0) return FromErrno(-moded);
      }
      return TransferError{};
    }
    const TransferError diverged = Diverge();
    if (diverged.Failed()) return diverged;
  }
  TransferError result;
  const int synced = host.Fsync(fd_);
  if (synced < 0) result = FromErrno(-synced);
  const int closed = host.Close(fd_);
  fd_ = -1;
  if (!result.Failed() && closed < 0) result = FromErrno(-closed);
  if (result.Failed()) return result;
  // The last look before the rename: a change another program made since the read is kept.
  const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
  if (checked != DosError::kNone) return Fail(checked);
  const int renamed = host.Rename(temporary_path_, target_.Path());
  if (renamed < 0) return FromErrno(-renamed);
  WithdrawPendingTemporary(pending_slot_);
  pending_slot_ = -1;
  replaced_ = true;
  ForgetFileRead(options_.read_folder, options_.read_name);
  NoteEntryAdded(target_.folder, target_.host_name, EntryKind::kFile);
  // The rename is durable only once the folder is on the disk as well.
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.directory = true;
  const int folder_fd = host.Open(target_.folder, request);
  if (folder_fd < 0) return FromErrno(-folder_fd);
  const int folder_synced = host.Fsync(folder_fd);
  HostStat folder_stat;
  if (host.Fstat(folder_fd, folder_stat) == 0) NoteFolderStat(target_.folder, folder_stat);
  host.Close(folder_fd);
  if (folder_synced < 0) return FromErrno(-folder_synced);
  return TransferError{};
}

void AtomicFile::Abandon() {
  Host& host = CurrentHost();
  if (fd_ >= 0) {
    host.Close(fd_);
    fd_ = -1;
  }
  if (pending_slot_ >= 0) {
    // A temporary that cannot be removed now stays registered: the end of the process tries again.
    const int removed = host.Unlink(temporary_path_);
    if (removed == 0 || removed == -ENOENT) WithdrawPendingTemporary(pending_slot_);
    pending_slot_ = -1;
  }
  begun_ = false;
  old_window_.clear();
  old_window_.shrink_to_fit();
  old_window_length_ = 0;
}

}  // namespace varnock::platform
