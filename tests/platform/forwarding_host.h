// A test host that hands every call to the POSIX host: a test derives from it and overrides only
// the calls it watches or changes.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host.h"

namespace varnock::testing {

// Implements the platform::Host interface by passing arguments unchanged to the same method of the
// host that Real() returns, and handing its result straight back. Output arguments travel by
// reference, so the real host fills in the caller's own object. The class holds no data;
// descriptors are the real host's own numbers and can be mixed with ones opened there directly. No
// override calls another one of this class, so a derived class sees only the calls made on its own
// object, under the exact method it overrides.
class ForwardingHost : public platform::Host {
 public:
  int Open(const std::string& path, const platform::OpenRequest& request) override {
    return Real().Open(path, request);
  }
  // Goes to the real OpenAt, not through Open above: a test that counts or fails opens must
  // override both to catch both.
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    return Real().OpenAt(folder_fd, name, request);
  }
  int Close(int fd) override { return Real().Close(fd); }
  int64_t Read(int fd, void* buffer, std::size_t bytes) override {
    return Real().Read(fd, buffer, bytes);
  }
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override {
    return Real().ReadAt(fd, buffer, bytes, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    return Real().WriteAt(fd, buffer, bytes, offset);
  }
  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
    return Real().ReserveRoom(fd, offset, length);
  }
  // Takes a size where ReserveRoom takes an offset; both are int64_t, so mixing them up would
  // still compile.
  int ReleaseRoom(int fd, int64_t size, int64_t length) override {
    return Real().ReleaseRoom(fd, size, length);
  }
  int Fsync(int fd) override { return Real().Fsync(fd); }
  int Fstat(int fd, platform::HostStat& stat) override { return Real().Fstat(fd, stat); }
  int Stat(const std::string& path, platform::HostStat& stat) override {
    return Real().Stat(path, stat);
  }
  int StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    return Real().StatAt(folder_fd, name, stat);
  }
  int Lstat(const std::string& path, platform::HostStat& stat) override {
    return Real().Lstat(path, stat);
  }
  int ReadLink(const std::string& path, std::string& text) override {
    return Real().ReadLink(path, text);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Real().Rename(from, to);
  }
  // A negative errno comes back unchanged, such as -EOPNOTSUPP on a file system without unnamed
  // files, which callers test for.
  int CreateUnnamed(const std::string& folder, uint32_t permissions) override {
    return Real().CreateUnnamed(folder, permissions);
  }
  // Gives a name to a descriptor from CreateUnnamed; a name already taken is reported as -EEXIST.
  int LinkUnnamed(int fd, const std::string& path) override { return Real().LinkUnnamed(fd, path); }
  int Unlink(const std::string& path) override { return Real().Unlink(path); }
  int MayWriteFolder(const std::string& folder) override { return Real().MayWriteFolder(folder); }
  int Chmod(const std::string& path, uint32_t permissions) override {
    return Real().Chmod(path, permissions);
  }
  int Fchmod(int fd, uint32_t permissions) override { return Real().Fchmod(fd, permissions); }
  int Fchown(int fd, uint32_t owner, uint32_t group) override {
    return Real().Fchown(fd, owner, group);
  }
  int ListFolder(const std::string& path, std::vector<platform::HostEntry>& entries) override {
    return Real().ListFolder(path, entries);
  }
  int LstatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    return Real().LstatAt(folder_fd, name, stat);
  }
  int ReadLinkAt(int fd, const std::string& name, std::string& text) override {
    return Real().ReadLinkAt(fd, name, text);
  }
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    return Real().RenameAt(from_folder_fd, from, to_folder_fd, to);
  }
  int UnlinkAt(int folder_fd, const std::string& name) override {
    return Real().UnlinkAt(folder_fd, name);
  }
  int MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions) override {
    return Real().MakeFolderAt(folder_fd, name, permissions);
  }
  int RemoveFolderAt(int folder_fd, const std::string& name) override {
    return Real().RemoveFolderAt(folder_fd, name);
  }
  int CreateUnnamedAt(int folder_fd, uint32_t permissions) override {
    return Real().CreateUnnamedAt(folder_fd, permissions);
  }
  // The file's descriptor comes first and the folder's second, unlike the other calls relative to
  // a folder; both are int, so the compiler would not notice a swap.
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    return Real().LinkUnnamedAt(fd, folder_fd, name);
  }
  int ListFolderAt(int folder_fd, std::vector<platform::HostEntry>& entries) override {
    return Real().ListFolderAt(folder_fd, entries);
  }
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override {
    return Real().SetLock(fd, write_lock, start, length);
  }
  // The answer arrives in conflict, while the returned int is the call's own result, so an
  // override that fakes a conflict has to set the reference.
  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override {
    return Real().TestLock(fd, write_lock, start, length, conflict);
  }
  bool ProcessExists(int pid) override { return Real().ProcessExists(pid); }
  // Asked of the real host each time and not kept here, so a forked child gets its own id.
  int ProcessId() override { return Real().ProcessId(); }
  uint32_t UserId() override { return Real().UserId(); }
  uint32_t GroupId() override { return Real().GroupId(); }

 protected:
  // Protected so that an override in a derived class can still reach the real host, before or
  // after its own work, without passing through its other overrides.
  static platform::Host& Real() { return platform::PosixHost(); }
};

}  // namespace varnock::testing
