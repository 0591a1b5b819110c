// The line on standard error of stops that only a failing disk gives: a full disk, a read-only
// file system (or one outside the service's writable paths). The host fails the run's writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fault/fault_support.h"
#include "fault/faulty_host.h"
#include "platform/host/host.h"

namespace varnock::fault {
namespace {

using demo::WriteHostFile;

// Every write of the run fails with `error`; an open that creates or writes fails too when
// `refuse_opens` is set, as a read-only mount refuses it (but for the file-area list, which the
// run opens for writing before its first area: a mount of the areas alone).
class RefusingHost final : public FaultyHost {
 public:
  RefusingHost(int error, bool refuse_opens)
      : FaultyHost(-1, Fault::kNone), error_(error), refuse_opens_(refuse_opens) {}
  int Open(const std::string& path, const platform::OpenRequest& request) override {
    if (refuse_opens_ && request.mode != platform::OpenMode::kRead && !IsAreaList(path)) {
      return -error_;
    }
    return FaultyHost::Open(path, request);
  }
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    if (refuse_opens_ && request.mode != platform::OpenMode::kRead && !IsAreaList(name)) {
      return -error_;
    }
    return FaultyHost::OpenAt(folder_fd, name, request);
  }
  int CreateUnnamed(const std::string& folder, uint32_t permissions) override {
    if (refuse_opens_) return -error_;
    return FaultyHost::CreateUnnamed(folder, permissions);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    if (refuse_opens_) return FaultyHost::WriteAt(fd, buffer, bytes, offset);
    return -error_;
  }
  int ReserveRoom(int, int64_t, int64_t) override { return -error_; }

 private:
  static bool IsAreaList(const std::string& path) { return path.ends_with("filebase.dat"); }
  int error_;
  bool refuse_opens_;
};

// The first line of what the child printed that begins with "varnock: " (its standard error was
// its standard output).
std::string SysopLine(const std::string& printed) {
  std::size_t at = printed.starts_with("varnock: ") ? 0 : printed.find("\nvarnock: ");
  if (at == std::string::npos) return {};
  if (printed[at] == '\n') ++at;
  return printed.substr(at, printed.find('\n', at) - at);
}

TEST(SysopLineTest, AFullDiskAndAReadOnlyFileSystemAreToldWithTheWayOut) {
  struct Case {
    const char* what;
    int error;
    bool refuse_opens;
    std::string kit_error;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"full disk", ENOSPC, false,
       "the disk is full (or the user's quota used up): ", "bytes free in "},
      {"read-only file system", EROFS, true,
       "kit error 339: the file system is read-only to the run",
       "add the folder to ReadWritePaths= of varnock.service (systemctl edit varnock.service), or "
       "mount it read-write"},
  };
  for (const Case& c : cases) {
    e2e::TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    WriteHostFile(system.AreaFolder("main") / "new.zip", "n");
    WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP brand new\r\n");
    const ChildRun run = RunVarnockInChild(system, {"ALL", "/W"}, [&] {
      dup2(STDOUT_FILENO, STDERR_FILENO);
      static RefusingHost* host = nullptr;
      host = new RefusingHost(c.error, c.refuse_opens);
      platform::InstallHost(host);
    });
    EXPECT_EQ(run.status, 2) << c.what << "\n" << run.screen;
    const std::string line = SysopLine(run.screen);
    EXPECT_TRUE(line.starts_with("varnock: stopped in area 1 (Main): ")) << c.what << ": " << line;
    EXPECT_NE(line.find(c.kit_error), std::string::npos) << c.what << ": " << line;
    EXPECT_NE(line.find(c.cause), std::string::npos) << c.what << ": " << line;
    EXPECT_NE(line.find("(host " + system.drive().string()), std::string::npos)
        << c.what << ": " << line;
  }
}

}  // namespace
}  // namespace varnock::fault
