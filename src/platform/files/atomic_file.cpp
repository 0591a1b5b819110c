#include "platform/files/atomic_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/host/host.h"
#include "platform/files/pending_registry.h"

namespace varnock::platform {
namespace {

// Text lines are gathered up to this many bytes before they go to the disk.
constexpr std::size_t kAppendBufferBytes = 64 * 1024;

std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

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
    const std::string path = Join(folder, name);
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

DosError AtomicFile::Begin(const std::string& folder, const std::string& host_name) {
  Abandon();
  static std::unordered_set<std::string> cleaned_folders;
  if (cleaned_folders.insert(folder).second) RemoveStaleTemporaries(folder);
  Host& host = CurrentHost();
  folder_ = folder;
  host_name_ = host_name;
  temporary_path_ = Join(folder, std::string(kTemporaryPrefix) + std::to_string(host.ProcessId()) +
                                     '.' + std::to_string(next_sequence++));
  failure_ = TransferError{};
  append_position_ = 0;
  buffer_.clear();
  pending_slot_ = RegisterPendingTemporary(temporary_path_);
  if (pending_slot_ < 0) return DosError::kTooManyOpenFiles;
  OpenRequest request;
  request.mode = OpenMode::kWrite;
  request.create = true;
  request.exclusive = true;
  request.permissions = 0666;  // a normal file, as the umask allows
  const int fd = host.Open(temporary_path_, request);
  if (fd < 0) {
    WithdrawPendingTemporary(pending_slot_);
    pending_slot_ = -1;
    if (-fd == ENOENT || -fd == ENOTDIR) return DosError::kPathNotFound;
    return DosErrorFromErrno(-fd);
  }
  fd_ = fd;
  return DosError::kNone;
}

TransferError AtomicFile::Append(const void* data, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (fd_ < 0) return Fail(DosError::kInvalidHandle);
  const auto* begin = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), begin, begin + bytes);
  if (buffer_.size() >= kAppendBufferBytes) return Flush();
  return TransferError{};
}

TransferError AtomicFile::Flush() {
  if (buffer_.empty()) return TransferError{};
  const TransferError result = WriteAt(buffer_.data(), buffer_.size(), append_position_);
  if (!result.Failed()) append_position_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return result;
}

TransferError AtomicFile::WriteAt(const void* data, std::size_t bytes, int64_t offset) {
  if (failure_.Failed()) return failure_;
  if (fd_ < 0) return Fail(DosError::kInvalidHandle);
  Host& host = CurrentHost();
  const auto* next = static_cast<const uint8_t*>(data);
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
  return TransferError{};
}

TransferError AtomicFile::Commit() {
  if (fd_ < 0) return failure_.Failed() ? failure_ : Fail(DosError::kInvalidHandle);
  Host& host = CurrentHost();
  TransferError result = Flush();
  if (!result.Failed()) {
    const int synced = host.Fsync(fd_);
    if (synced < 0) result = FromErrno(-synced);
  }
  const int closed = host.Close(fd_);
  fd_ = -1;
  if (!result.Failed() && closed < 0) result = FromErrno(-closed);
  if (result.Failed()) {
    Abandon();
    return result;
  }
  const std::string target = Join(folder_, host_name_);
  const int renamed = host.Rename(temporary_path_, target);
  if (renamed < 0) {
    Abandon();
    return FromErrno(-renamed);
  }
  WithdrawPendingTemporary(pending_slot_);
  pending_slot_ = -1;
  NoteEntryAdded(folder_, host_name_, EntryKind::kFile);
  // The rename is durable only once the folder is on the disk as well.
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.directory = true;
  const int folder_fd = host.Open(folder_, request);
  if (folder_fd < 0) return FromErrno(-folder_fd);
  const int synced = host.Fsync(folder_fd);
  HostStat folder_stat;
  if (host.Fstat(folder_fd, folder_stat) == 0) NoteFolderStat(folder_, folder_stat);
  host.Close(folder_fd);
  if (synced < 0) return FromErrno(-synced);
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
  buffer_.clear();
}

}  // namespace varnock::platform
