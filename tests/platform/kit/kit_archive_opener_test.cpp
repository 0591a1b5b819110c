// The opener of the archive read-ahead: what a taker gets for a file is what the checked open
// itself gives for it, whether the opener opened it ahead or not yet; the files nobody wants are
// never opened, and a plan withdrawn leaves no descriptor open.
#include "platform/kit/kit_archive_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_test_support.h"
#include "platform/files/archive_member.h"
#include "platform/files/folder_listing.h"

namespace varnock {
namespace {

// More files than the opener opens ahead, so that it waits for the taker on the way.
constexpr int kFiles = 150;

std::string HostName(int number) {
  return "f" + std::to_string(1000 + number) + ".zip";
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A plan over kFiles files of the drive's root and, after them, a folder, a FIFO, a file removed
// since the listing and a file that is not wanted (the taker settles it otherwise).
struct Fixture {
  testing::TempDrive drive;
  ArchiveOpenPlan plan;
  std::size_t unwanted = 0;

  Fixture() {
    std::vector<std::string> names;
    for (int number = 0; number < kFiles; ++number) {
      drive.WriteFile(HostName(number), std::string(static_cast<std::size_t>(number), 'x'));
      names.push_back(HostName(number));
    }
    drive.MakeFolder("folder.zip");
    ::mkfifo(drive.HostPath("fifo.zip").c_str(), 0644);
    drive.WriteFile("gone.zip", "gone");
    drive.WriteFile("unwanted.zip", "unwanted");
    for (const char* name : {"folder.zip", "fifo.zip", "gone.zip", "unwanted.zip"}) {
      names.push_back(name);
    }
    for (const std::string& name : names) {
      platform::NameLookup lookup;
      EXPECT_EQ(platform::LookUpListedName("C:\\" + name, lookup), DosError::kNone) << name;
      plan.folders.push_back(platform::CheckedListedFolder(lookup.folder));
      plan.lookups.push_back(std::move(lookup));
      plan.wanted.push_back(name != "unwanted.zip");
    }
    unwanted = names.size() - 1;
    std::filesystem::remove(drive.HostPath("gone.zip"));
  }

  // What the checked open gives for file `index`, as OpenListedArchiveFile does it here; the
  // descriptor closed, its file's inode kept.
  struct Outcome {
    std::optional<DosError> error;
    int64_t size_bytes = -1;
    ino_t inode = 0;
    bool operator==(const Outcome&) const = default;
  };
  static Outcome Of(const OpenedArchive& opened) {
    Outcome outcome{opened.error, opened.size_bytes, 0};
    if (opened.error && *opened.error == DosError::kNone) {
      struct stat st {};
      EXPECT_EQ(::fstat(opened.fd, &st), 0);
      outcome.inode = st.st_ino;
      ::close(opened.fd);
    }
    return outcome;
  }
  Outcome Expected(std::size_t index) const {
    OpenedArchive opened;
    opened.error = OpenListedArchiveFile(plan.lookups[index], plan.folders[index]->fd(), opened.fd,
                                         opened.size_bytes);
    return Of(opened);
  }
};

class KitArchiveOpenerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetArchiveOpenerWanted(GetParam()); }
  void TearDown() override { SetArchiveOpenerWanted(true); }
};

// Taken in order, one taken first out of its turn, with and without the opener: each outcome is
// the open's own (the file, its size; the folder and the FIFO refused; the removed file gone).
TEST_P(KitArchiveOpenerTest, EachFileTakenIsWhatItsOpenGives) {
  const int before = OpenDescriptors();
  {
    Fixture fixture;
    std::vector<Fixture::Outcome> expected;
    for (std::size_t index = 0; index < fixture.plan.lookups.size(); ++index) {
      expected.push_back(index == fixture.unwanted ? Fixture::Outcome{} : fixture.Expected(index));
    }
    EXPECT_EQ(expected[5].size_bytes, 5);
    EXPECT_EQ(expected[kFiles], (Fixture::Outcome{DosError::kAccessDenied, -1, 0}));
    EXPECT_EQ(expected[kFiles + 1], (Fixture::Outcome{DosError::kAccessDenied, -1, 0}));
    EXPECT_EQ(expected[kFiles + 2], (Fixture::Outcome{std::nullopt, -1, 0}));

    testing::FaultHost host;
    HandToArchiveOpener(fixture.plan);
    EXPECT_EQ(Fixture::Of(TakeOpenedArchive(fixture.plan, 120)), expected[120]);
    for (std::size_t index = 0; index < fixture.plan.lookups.size(); ++index) {
      if (index == 120 || index == fixture.unwanted) continue;
      EXPECT_EQ(Fixture::Of(TakeOpenedArchive(fixture.plan, index)), expected[index]) << index;
    }
    WithdrawArchiveOpenPlan(fixture.plan);
    // Each file once (the folder is refused before an open), the unwanted one never.
    EXPECT_EQ(host.Count("Open"), kFiles + 2);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A plan withdrawn with files opened and not taken, or not opened yet: every descriptor of them
// is closed, and the files taken stay the taker's.
TEST_P(KitArchiveOpenerTest, AWithdrawnPlanLeavesNothingOpen) {
  const int before = OpenDescriptors();
  {
    Fixture fixture;
    HandToArchiveOpener(fixture.plan);
    const OpenedArchive taken = TakeOpenedArchive(fixture.plan, 3);
    ASSERT_EQ(taken.error, DosError::kNone);
    Fixture::Of(TakeOpenedArchive(fixture.plan, 70));
    // Time for the opener to open files ahead and wait for the taker (not needed for the test to
    // hold: only for it to reach that case).
    ::usleep(20 * 1000);
    WithdrawArchiveOpenPlan(fixture.plan);
    struct stat st {};
    EXPECT_EQ(::fstat(taken.fd, &st), 0);
    EXPECT_EQ(st.st_size, 3);
    ::close(taken.fd);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheOpener, KitArchiveOpenerTest, ::testing::Bool());

}  // namespace
}  // namespace varnock
