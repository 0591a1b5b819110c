// A host that counts every file-system call of the platform and can make one of them fail.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace varnock::fault {

enum class Fault {
  kNone,
  kIoError,     // the call fails with EIO
  kDiskFull,    // a write fails with ENOSPC
  kShortWrite,  // a write takes half of its bytes
};

// Safe for calls from several threads (the archive read-ahead's, the new files' makers'): each
// call is counted, and its number taken, under a lock; which thread's call gets which number is
// theirs to race for.
class FaultyHost : public platform::Host {
 public:
  // Fails call number `fail_at` (from 0) with `fault`; kNone or a negative number fails nothing.
  FaultyHost(int64_t fail_at, Fault fault) : fail_at_(fail_at), fault_(fault) {}

  // Read once the run is over (no thread still calls).
  int64_t calls() const { return calls_; }
  // For each call so far: whether it was a write.
  const std::vector<bool>& writes() const { return writes_; }
  // What call number `fail_at` was, once it happened ("" before).
  const std::string& failed_call() const { return failed_call_; }

  int Open(const std::string& path, const platform::OpenRequest& request) override;
  int OpenAt(int folder_fd, const std::string& name, const platform::OpenRequest& request) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, std::size_t bytes) override;
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override;
  int ReserveRoom(int fd, int64_t offset, int64_t length) override;
  int ReleaseRoom(int fd, int64_t size, int64_t length) override;
  int Fsync(int fd) override;
  int Fstat(int fd, platform::HostStat& stat) override;
  int Stat(const std::string& path, platform::HostStat& stat) override;
  int StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override;
  int Lstat(const std::string& path, platform::HostStat& stat) override;
  int ReadLink(const std::string& path, std::string& text) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateUnnamed(const std::string& folder, uint32_t permissions) override;
  int LinkUnnamed(int fd, const std::string& path) override;
  int Unlink(const std::string& path) override;
  int MayWriteFolder(const std::string& folder) override;
  int Chmod(const std::string& path, uint32_t permissions) override;
  int Fchmod(int fd, uint32_t permissions) override;
  int Fchown(int fd, uint32_t owner, uint32_t group) override;
  int ListFolder(const std::string& path, std::vector<platform::HostEntry>& entries) override;
  int LstatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override;
  int ReadLinkAt(int fd, const std::string& name, std::string& text) override;
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override;
  int UnlinkAt(int folder_fd, const std::string& name) override;
  int MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions) override;
  int RemoveFolderAt(int folder_fd, const std::string& name) override;
  int CreateUnnamedAt(int folder_fd, uint32_t permissions) override;
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override;
  int ListFolderAt(int folder_fd, std::vector<platform::HostEntry>& entries) override;
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override;
  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override;
  int StartHelper(const std::string& program, const std::vector<std::string>& environment,
                  uint64_t address_space_bytes, int& channel_fd) override;
  int SendToHelper(int channel_fd, std::span<const uint8_t> message,
                   std::span<const int> passed_fds) override;
  int64_t ReceiveFromHelper(int channel_fd, std::span<uint8_t> buffer, int timeout_ms) override;
  int EndHelper(int pid, int channel_fd, bool kill, int& exit_status, int& signal_number) override;
  bool ProcessExists(int pid) override;
  int ProcessId() override;
  uint32_t UserId() override;
  uint32_t GroupId() override;
  bool TakesCallsFromThreads() const override { return true; }

 private:
  // Counts the call; true when this one is to fail with EIO. `number` is the call's number.
  bool FailsWithIoError(const char* what, bool is_write, int64_t* number = nullptr);
  // Whether call `number` (counted already) is the one to fail with `fault`, noted as `what`.
  bool Fails(int64_t number, Fault fault, const char* what);

  platform::Host& real_ = platform::PosixHost();
  int64_t fail_at_;
  Fault fault_;
  std::mutex mutex_;  // guards what follows
  int64_t calls_ = 0;
  std::vector<bool> writes_;
  std::string failed_call_;
};

}  // namespace varnock::fault
