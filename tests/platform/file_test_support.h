// Test support for the file layer: a fresh temporary folder mapped as drive C:, and a host that
// wraps the POSIX host to count calls and fail chosen ones.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/host/host.h"

namespace varnock::testing {

// A temporary folder that is drive C: for the life of the object (VARNOCK_DRIVE_C), with the
// listing cache forgotten on both ends so that no test sees another's folders.
class TempDrive {
 public:
  TempDrive() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnock-files-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("VARNOCK_DRIVE_C", root_.c_str(), 1);
    platform::ForgetFolderListings();
  }
  ~TempDrive() {
    platform::ForgetFolderListings();
    unsetenv("VARNOCK_DRIVE_C");
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& Root() const { return root_; }
  std::string HostPath(std::string_view relative) const {
    return root_ + "/" + std::string(relative);
  }

  void MakeFolder(std::string_view relative) const {
    std::filesystem::create_directories(HostPath(relative));
  }
  void WriteFile(std::string_view relative, std::string_view bytes) const {
    std::ofstream out(HostPath(relative), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string ReadFile(std::string_view relative) const {
    std::ifstream in(HostPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(std::string_view relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(HostPath(relative)));
  }
  void MakeReadOnly(std::string_view relative) const { chmod(HostPath(relative).c_str(), 0444); }
  uint32_t Permissions(std::string_view relative) const {
    struct stat st {};
    stat(HostPath(relative).c_str(), &st);
    return st.st_mode & 07777;
  }
  // The names in a folder, sorted, temporaries included.
  std::vector<std::string> Names(std::string_view relative = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

// Wraps the POSIX host: counts every call, and fails the calls a test chooses. `fail` is asked
// before each call with the call's name ("Open", "WriteAt", ...) and its number among all calls
// (from 1); a non-zero answer is returned as -errno instead of making the call. A WriteAt may also
// be cut short: `short_write_bytes` > 0 makes the next WriteAt write at most that many bytes.
// Calls may come from several threads: each is counted, logged and asked about under a lock.
class FaultHost final : public platform::Host {
 public:
  FaultHost() : previous_(platform::InstallHost(this)) {}
  ~FaultHost() override { platform::InstallHost(previous_); }
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  std::function<int(std::string_view call, int number)> fail;
  std::size_t short_write_bytes = 0;
  int64_t user_id = -1;  // >= 0: the user id the process is said to run as
  int calls = 0;
  std::vector<std::string> log;  // "Open path", "Rename from", ...

  int Open(const std::string& path, const platform::OpenRequest& request) override {
    if (int e = Check("Open", path)) return -e;
    return Real().Open(path, request);
  }
  // An open relative to a folder is an open: counted and failed under the same name.
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    if (int e = Check("Open", name)) return -e;
    return Real().OpenAt(folder_fd, name, request);
  }
  int Close(int fd) override {
    if (int e = Check("Close", "")) {
      Real().Close(fd);
      return -e;
    }
    return Real().Close(fd);
  }
  int64_t Read(int fd, void* buffer, std::size_t bytes) override {
    if (int e = Check("Read", "")) return -e;
    return Real().Read(fd, buffer, bytes);
  }
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override {
    if (int e = Check("ReadAt", "")) return -e;
    return Real().ReadAt(fd, buffer, bytes, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    if (int e = Check("WriteAt", "")) return -e;
    if (short_write_bytes > 0 && bytes > short_write_bytes) {
      bytes = short_write_bytes;
      short_write_bytes = 0;
    }
    return Real().WriteAt(fd, buffer, bytes, offset);
  }
  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
    if (int e = Check("ReserveRoom", "")) return -e;
    return Real().ReserveRoom(fd, offset, length);
  }
  int ReleaseRoom(int fd, int64_t size, int64_t length) override {
    if (int e = Check("ReleaseRoom", "")) return -e;
    return Real().ReleaseRoom(fd, size, length);
  }
  int Fsync(int fd) override {
    if (int e = Check("Fsync", "")) return -e;
    return Real().Fsync(fd);
  }
  int Fstat(int fd, platform::HostStat& stat) override {
    if (int e = Check("Fstat", "")) return -e;
    return Real().Fstat(fd, stat);
  }
  int Stat(const std::string& path, platform::HostStat& stat) override {
    if (int e = Check("Stat", path)) return -e;
    return Real().Stat(path, stat);
  }
  // A stat relative to a folder is a stat: counted and failed under the same name.
  int StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    if (int e = Check("Stat", name)) return -e;
    return Real().StatAt(folder_fd, name, stat);
  }
  int Lstat(const std::string& path, platform::HostStat& stat) override {
    if (int e = Check("Lstat", path)) return -e;
    return Real().Lstat(path, stat);
  }
  int ReadLink(const std::string& path, std::string& text) override {
    if (int e = Check("ReadLink", path)) return -e;
    return Real().ReadLink(path, text);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (int e = Check("Rename", from)) return -e;
    return Real().Rename(from, to);
  }
  int CreateUnnamed(const std::string& folder, uint32_t permissions) override {
    if (int e = Check("CreateUnnamed", folder)) return -e;
    return Real().CreateUnnamed(folder, permissions);
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    if (int e = Check("LinkUnnamed", path)) return -e;
    return Real().LinkUnnamed(fd, path);
  }
  int Unlink(const std::string& path) override {
    if (int e = Check("Unlink", path)) return -e;
    return Real().Unlink(path);
  }
  int MayWriteFolder(const std::string& folder) override {
    if (int e = Check("MayWriteFolder", folder)) return -e;
    return Real().MayWriteFolder(folder);
  }
  int Chmod(const std::string& path, uint32_t permissions) override {
    if (int e = Check("Chmod", path)) return -e;
    return Real().Chmod(path, permissions);
  }
  int Fchmod(int fd, uint32_t permissions) override {
    if (int e = Check("Fchmod", "")) return -e;
    return Real().Fchmod(fd, permissions);
  }
  int Fchown(int fd, uint32_t owner, uint32_t group) override {
    if (int e = Check("Fchown", "")) return -e;
    return Real().Fchown(fd, owner, group);
  }
  // The calls relative to a folder are counted and failed under the names of their path forms.
  int LstatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    if (int e = Check("Lstat", name)) return -e;
    return Real().LstatAt(folder_fd, name, stat);
  }
  int ReadLinkAt(int fd, const std::string& name, std::string& text) override {
    if (int e = Check("ReadLink", name)) return -e;
    return Real().ReadLinkAt(fd, name, text);
  }
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    if (int e = Check("Rename", from)) return -e;
    return Real().RenameAt(from_folder_fd, from, to_folder_fd, to);
  }
  int UnlinkAt(int folder_fd, const std::string& name) override {
    if (int e = Check("Unlink", name)) return -e;
    return Real().UnlinkAt(folder_fd, name);
  }
  int CreateUnnamedAt(int folder_fd, uint32_t permissions) override {
    if (int e = Check("CreateUnnamed", "")) return -e;
    return Real().CreateUnnamedAt(folder_fd, permissions);
  }
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    if (int e = Check("LinkUnnamed", name)) return -e;
    return Real().LinkUnnamedAt(fd, folder_fd, name);
  }
  int ListFolderAt(int folder_fd, std::vector<platform::HostEntry>& entries) override {
    if (int e = Check("ListFolder", "")) return -e;
    return Real().ListFolderAt(folder_fd, entries);
  }
  int ListFolder(const std::string& path, std::vector<platform::HostEntry>& entries) override {
    if (int e = Check("ListFolder", path)) return -e;
    return Real().ListFolder(path, entries);
  }
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override {
    if (int e = Check("SetLock", "")) return -e;
    return Real().SetLock(fd, write_lock, start, length);
  }
  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override {
    if (int e = Check("TestLock", "")) return -e;
    return Real().TestLock(fd, write_lock, start, length, conflict);
  }
  bool ProcessExists(int pid) override {
    Check("ProcessExists", "");
    return Real().ProcessExists(pid);
  }
  int ProcessId() override { return Real().ProcessId(); }
  uint32_t UserId() override {
    return user_id >= 0 ? static_cast<uint32_t>(user_id) : Real().UserId();
  }
  uint32_t GroupId() override { return Real().GroupId(); }

  bool TakesCallsFromThreads() const override { return true; }

  int Count(std::string_view call) const {
    int count = 0;
    for (const std::string& entry : log)
      count += entry.starts_with(std::string(call) + " ") ? 1 : 0;
    return count;
  }

 private:
  static platform::Host& Real() { return platform::PosixHost(); }
  int Check(std::string_view call, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    log.push_back(std::string(call) + " " + path);
    return fail ? fail(call, calls) : 0;
  }
  platform::Host* previous_;
  std::mutex mutex_;  // for Check
};

}  // namespace varnock::testing
