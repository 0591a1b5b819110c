/*
 * Passes calls on to the POSIX host, counting the file-system and helper calls and making at most
 * one of them go wrong. Each counted method first asks FailsWithIoError, which numbers the call,
 * and on true returns -EIO. The real call is then skipped, except in Close and EndHelper, which
 * must still give up what they hold. WriteAt and ReserveRoom go on to ask Fails about the faults
 * that only writes can have. Numbers never repeat within one object, so a fault strikes once and
 * every later call goes through as usual.
 */
#include "fault/faulty_host.h"

#include <cerrno>

namespace varnock::fault {

// Takes the call's number and logs the call in one locked step, so entry i of writes_ describes
// call i whatever the threads do. It must run exactly once per host call: a second use would shift
// every later number and move the fault elsewhere.
bool FaultyHost::FailsWithIoError(const char* what, bool is_write, int64_t* number) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const int64_t this_call = calls_++;
  if (number != nullptr) *number = this_call;
  writes_.push_back(is_write);
  // Numbers start at 0 and only grow, so a negative fail_at_ matches no call.
  if (this_call != fail_at_ || fault_ == Fault::kNone) return false;
  // The name is noted for every kind of fault, even one that this call cannot have. With fail_at_
  // 4 and kDiskFull, if call 4 is an fsync, failed_call_ becomes "fsync", yet the result is false
  // and the real fsync runs.
  failed_call_ = what;
  return fault_ == Fault::kIoError;
}

// Only the thread that drew the failing number gets here with it.
bool FaultyHost::Fails(int64_t number, Fault fault, const char* what) {
  // No lock is needed for this test: the constructor sets both fields and nothing changes them
  // afterwards. The mutex is not recursive, so this may only be called once FailsWithIoError has
  // returned and let go of it.
  if (number != fail_at_ || fault_ != fault) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  failed_call_ = what;
  return true;
}

int FaultyHost::Open(const std::string& path, const platform::OpenRequest& request) {
  if (FailsWithIoError("open", false)) return -EIO;
  return real_.Open(path, request);
}

int FaultyHost::OpenAt(int folder_fd, const std::string& name,
                       const platform::OpenRequest& request) {
  if (FailsWithIoError("openat", false)) return -EIO;
  return real_.OpenAt(folder_fd, name, request);
}

int FaultyHost::Close(int fd) {
  if (FailsWithIoError("close", false)) {
    // The descriptor is closed even when the call is to fail. Otherwise the injected error would
    // leak it, since a caller does not normally close again after an error.
    real_.Close(fd);
    return -EIO;
  }
  return real_.Close(fd);
}

int64_t FaultyHost::Read(int fd, void* buffer, std::size_t bytes) {
  if (FailsWithIoError("read", false)) return -EIO;
  return real_.Read(fd, buffer, bytes);
}

int64_t FaultyHost::ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) {
  if (FailsWithIoError("pread", false)) return -EIO;
  return real_.ReadAt(fd, buffer, bytes, offset);
}

int64_t FaultyHost::WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) {
  int64_t number = -1;
  // This comes first because it fills in the number that both Fails checks compare. They count
  // nothing themselves, so one write stays one call.
  if (FailsWithIoError("pwrite", true, &number)) return -EIO;
  if (Fails(number, Fault::kDiskFull, "pwrite")) return -ENOSPC;
  // Half is rounded down: 4096 bytes become 2048, 5 become 2, and 1 becomes a real write of 0
  // bytes. The caller gets the real call's result for the smaller request. An empty write has
  // nothing to halve and goes through unchanged.
  if (bytes > 0 && Fails(number, Fault::kShortWrite, "pwrite")) {
    return real_.WriteAt(fd, buffer, bytes / 2, offset);
  }
  return real_.WriteAt(fd, buffer, bytes, offset);
}

// A reservation of room counts as a write: a full disk fails it as it fails a write. There is no
// short reservation.
int FaultyHost::ReserveRoom(int fd, int64_t offset, int64_t length) {
  int64_t number = -1;
  if (FailsWithIoError("fallocate", true, &number)) return -EIO;
  // Under kShortWrite neither check is true, so the whole reservation is passed on.
  if (Fails(number, Fault::kDiskFull, "fallocate")) return -ENOSPC;
  return real_.ReserveRoom(fd, offset, length);
}

int FaultyHost::ReleaseRoom(int fd, int64_t size, int64_t length) {
  // Counted as no write, so kDiskFull on this number leaves the call to succeed or fail by itself.
  if (FailsWithIoError("ftruncate", false)) return -EIO;
  return real_.ReleaseRoom(fd, size, length);
}

int FaultyHost::Fsync(int fd) {
  // The real sync is skipped on the injected error, so nothing is flushed on behalf of this call.
  if (FailsWithIoError("fsync", false)) return -EIO;
  return real_.Fsync(fd);
}

int FaultyHost::Fstat(int fd, platform::HostStat& stat) {
  // On the injected error `stat` keeps what the caller had in it, as do the output arguments of
  // the other lookups and listings.
  if (FailsWithIoError("fstat", false)) return -EIO;
  return real_.Fstat(fd, stat);
}

int FaultyHost::Stat(const std::string& path, platform::HostStat& stat) {
  if (FailsWithIoError("stat", false)) return -EIO;
  return real_.Stat(path, stat);
}

int FaultyHost::StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) {
  if (FailsWithIoError("fstatat", false)) return -EIO;
  return real_.StatAt(folder_fd, name, stat);
}

int FaultyHost::Lstat(const std::string& path, platform::HostStat& stat) {
  if (FailsWithIoError("lstat", false)) return -EIO;
  return real_.Lstat(path, stat);
}

int FaultyHost::ReadLink(const std::string& path, std::string& text) {
  if (FailsWithIoError("readlink", false)) return -EIO;
  return real_.ReadLink(path, text);
}

int FaultyHost::Rename(const std::string& from, const std::string& to) {
  // The error comes before anything is moved, so both names are as they were.
  if (FailsWithIoError("rename", false)) return -EIO;
  return real_.Rename(from, to);
}

int FaultyHost::CreateUnnamed(const std::string& folder, uint32_t permissions) {
  // The flag in the label tells this call from a plain "open" in failed_call().
  if (FailsWithIoError("open O_TMPFILE", false)) return -EIO;
  return real_.CreateUnnamed(folder, permissions);
}

int FaultyHost::LinkUnnamed(int fd, const std::string& path) {
  if (FailsWithIoError("linkat", false)) return -EIO;
  return real_.LinkUnnamed(fd, path);
}

int FaultyHost::MayWriteFolder(const std::string& folder) {
  if (FailsWithIoError("faccessat", false)) return -EIO;
  return real_.MayWriteFolder(folder);
}

int FaultyHost::Unlink(const std::string& path) {
  if (FailsWithIoError("unlink", false)) return -EIO;
  return real_.Unlink(path);
}

int FaultyHost::Chmod(const std::string& path, uint32_t permissions) {
  if (FailsWithIoError("chmod", false)) return -EIO;
  return real_.Chmod(path, permissions);
}

int FaultyHost::Fchmod(int fd, uint32_t permissions) {
  if (FailsWithIoError("fchmod", false)) return -EIO;
  return real_.Fchmod(fd, permissions);
}

int FaultyHost::Fchown(int fd, uint32_t owner, uint32_t group) {
  if (FailsWithIoError("fchown", false)) return -EIO;
  return real_.Fchown(fd, owner, group);
}

int FaultyHost::ListFolder(const std::string& path, std::vector<platform::HostEntry>& entries) {
  if (FailsWithIoError("listdir", false)) return -EIO;
  return real_.ListFolder(path, entries);
}

int FaultyHost::LstatAt(int folder_fd, const std::string& name, platform::HostStat& stat) {
  if (FailsWithIoError("fstatat nofollow", false)) return -EIO;
  return real_.LstatAt(folder_fd, name, stat);
}

int FaultyHost::ReadLinkAt(int fd, const std::string& name, std::string& text) {
  if (FailsWithIoError("readlinkat", false)) return -EIO;
  return real_.ReadLinkAt(fd, name, text);
}

int FaultyHost::RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
                         const std::string& to) {
  if (FailsWithIoError("renameat", false)) return -EIO;
  return real_.RenameAt(from_folder_fd, from, to_folder_fd, to);
}

int FaultyHost::UnlinkAt(int folder_fd, const std::string& name) {
  if (FailsWithIoError("unlinkat", false)) return -EIO;
  return real_.UnlinkAt(folder_fd, name);
}

int FaultyHost::MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions) {
  if (FailsWithIoError("mkdirat", false)) return -EIO;
  return real_.MakeFolderAt(folder_fd, name, permissions);
}

int FaultyHost::RemoveFolderAt(int folder_fd, const std::string& name) {
  if (FailsWithIoError("unlinkat AT_REMOVEDIR", false)) return -EIO;
  return real_.RemoveFolderAt(folder_fd, name);
}

int FaultyHost::CreateUnnamedAt(int folder_fd, uint32_t permissions) {
  if (FailsWithIoError("openat O_TMPFILE", false)) return -EIO;
  return real_.CreateUnnamedAt(folder_fd, permissions);
}

int FaultyHost::LinkUnnamedAt(int fd, int folder_fd, const std::string& name) {
  if (FailsWithIoError("linkat", false)) return -EIO;
  return real_.LinkUnnamedAt(fd, folder_fd, name);
}

int FaultyHost::ListFolderAt(int folder_fd, std::vector<platform::HostEntry>& entries) {
  if (FailsWithIoError("listdir at", false)) return -EIO;
  return real_.ListFolderAt(folder_fd, entries);
}

int FaultyHost::SetLock(int fd, bool write_lock, int64_t start, int64_t length) {
  if (FailsWithIoError("setlock", false)) return -EIO;
  return real_.SetLock(fd, write_lock, start, length);
}

int FaultyHost::TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) {
  // `conflict` is not set on the injected error, so the result has to be checked before it is
  // read.
  if (FailsWithIoError("getlock", false)) return -EIO;
  return real_.TestLock(fd, write_lock, start, length, conflict);
}

// Not file-system calls: never counted or failed.
// The calls to the archive readers: a failure is the host's, the readers are left as they are
// (an end that fails has still ended the reader).
int FaultyHost::StartHelper(const std::string& program, const std::vector<std::string>& environment,
                            uint64_t address_space_bytes, int& channel_fd) {
  if (FailsWithIoError("start helper", false)) return -EIO;
  return real_.StartHelper(program, environment, address_space_bytes, channel_fd);
}

int FaultyHost::SendToHelper(int channel_fd, std::span<const uint8_t> message,
                             std::span<const int> passed_fds) {
  if (FailsWithIoError("sendmsg", false)) return -EIO;
  return real_.SendToHelper(channel_fd, message, passed_fds);
}

int64_t FaultyHost::ReceiveFromHelper(int channel_fd, std::span<uint8_t> buffer, int timeout_ms) {
  // Returns at once, without waiting out the timeout or taking a message from the channel.
  if (FailsWithIoError("recvmsg", false)) return -EIO;
  return real_.ReceiveFromHelper(channel_fd, buffer, timeout_ms);
}

int FaultyHost::EndHelper(int pid, int channel_fd, bool kill, int& exit_status,
                          int& signal_number) {
  // The answer is kept rather than acted on, so that the real call below still runs and receives
  // `exit_status` and `signal_number`.
  const bool fails = FailsWithIoError("end helper", false);
  const int ended = real_.EndHelper(pid, channel_fd, kill, exit_status, signal_number);
  // The injected error hides the real result, even a real failure.
  return fails ? -EIO : ended;
}

// This and the three queries below bypass the counter, so asking them more or less often does not
// move the fault.
bool FaultyHost::ProcessExists(int pid) {
  return real_.ProcessExists(pid);
}
int FaultyHost::ProcessId() {
  return real_.ProcessId();
}
uint32_t FaultyHost::UserId() {
  return real_.UserId();
}
uint32_t FaultyHost::GroupId() {
  return real_.GroupId();
}

}  // namespace varnock::fault
