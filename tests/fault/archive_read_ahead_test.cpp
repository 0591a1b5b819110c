// The archive descriptions of unlisted files are read ahead by the reader processes, a batch at a
// time, the files of a batch opened a few at a time ahead of the import. A host
// failure on one file of a batch must be reported where the import reaches that file, exactly as
// without the read-ahead: every file before it has been added (its extended description file
// written), none after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "platform/forwarding_host.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using demo::WriteHostFile;
using e2e::TestSystem;

constexpr int kFiles = 300;    // more than two batches
constexpr int kFailing = 150;  // in the middle of the second batch

std::string UploadName(int number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "u" + digits + ".zip";
}

// The POSIX host, except that the open of one file fails with EIO. It keeps no state but the
// marker it leaves when a file after the failing one is opened, to show that the read-ahead ran
// ahead of the import.
class OneFailingFileHost final : public testing::ForwardingHost {
 public:
  OneFailingFileHost(std::string failing, std::string marker)
      : failing_("/" + std::move(failing)), marker_(std::move(marker)) {}

  int Open(const std::string& path, const platform::OpenRequest& request) override {
    NoteAhead(path);
    if (path.ends_with(failing_)) return -EIO;
    return Real().Open(path, request);
  }
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    NoteAhead(name);
    if (failing_ == "/" + name) return -EIO;
    return Real().OpenAt(folder_fd, name, request);
  }
  bool TakesCallsFromThreads() const override { return true; }

 private:
  void NoteAhead(const std::string& path) const {
    const std::string after = "/" + UploadName(kFailing + 1);
    if (!path.ends_with(after) && "/" + path != after) return;
    const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }

  const std::string failing_;
  const std::string marker_;
};

TEST(ArchiveReadAheadTest, AFailedReadIsReportedAtItsFile) {
  TestSystem system;
  system.SetAreas({system.Area("Uploads", "uploads", "uploads")});
  system.WriteFileBase("uploads", {});
  const fs::path folder = system.AreaFolder("uploads");
  for (int number = 0; number < kFiles; ++number) {
    const std::string text = "Upload number " + std::to_string(number) +
                             ",\r\ndescribed at length in its own FILE_ID.DIZ";
    WriteHostFile(folder / UploadName(number),
                  e2e::MakeArchive(e2e::ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}}));
  }
  const std::string marker = (system.drive().parent_path() / "read-ahead-ran").string();
  const ChildRun run = RunVarnockInChild(system, {"--add-unlisted", "--diz", "ALL", "/W"}, [&] {
    platform::InstallHost(new OneFailingFileHost(UploadName(kFailing), marker));
  });
  ASSERT_EQ(run.status, 2) << run.screen;
  EXPECT_EQ(ReportedRoutine(run.screen), "KitReadArchiveMember") << run.screen;
  EXPECT_EQ(ReportedKitError(run.screen), "12") << run.screen;
  EXPECT_TRUE(fs::exists(marker)) << "no file after the failing one was read ahead";
  for (int number = 0; number < kFiles; ++number) {
    const std::string extended = UploadName(number).substr(0, 4) + ".EXD";
    EXPECT_EQ(!e2e::FindHost(system.extended(), extended).empty(), number < kFailing) << extended;
  }
}

}  // namespace
}  // namespace varnock::fault
