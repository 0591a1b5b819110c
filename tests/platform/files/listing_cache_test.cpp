// The bounded cache of folder listings on a real temporary folder: listings dropped and taken
// again, with lookups, searches and the layer's own changes right across it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_test_support.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock::platform {
namespace {

using varnock::testing::FaultHost;
using varnock::testing::TempDrive;

constexpr int kAreas = 40;  // far more folders than the cache keeps

std::string AreaName(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "a%04d", area);
  return name;
}

std::string FoundPath(std::string_view name) {
  NameLookup lookup;
  if (LookUpName(name, lookup) != DosError::kNone || !lookup.found) return "<none>";
  return lookup.Path();
}

std::vector<std::string> Search(std::string_view pattern) {
  std::vector<std::string> seen;
  SearchNames(pattern, [&](const SearchHit& hit) {
    seen.push_back(hit.dos_name);
    return true;
  });
  return seen;
}

// Folders a0000 ... with two files each, one of them twice under twin spellings.
void MakeAreas(const TempDrive& drive) {
  for (int area = 0; area < kAreas; ++area) {
    drive.MakeFolder("FILES/" + AreaName(area));
    drive.WriteFile("FILES/" + AreaName(area) + "/f0000001.zip", "x");
    drive.WriteFile("FILES/" + AreaName(area) + "/F0000002.ZIP", "x");
    drive.WriteFile("FILES/" + AreaName(area) + "/f0000002.zip", "x");
  }
  // Past the margin in which a folder's time cannot prove a listing current.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(BoundedListingCache, KeepsAFewListingsAndFindsTheSameNamesAfterDroppingThem) {
  TempDrive drive;
  MakeAreas(drive);
  for (int round = 0; round < 2; ++round) {
    for (int area = 0; area < kAreas; ++area) {
      const std::string folder = "C:\\FILES\\" + AreaName(area) + "\\";
      const std::string host_folder = drive.HostPath("FILES/" + AreaName(area));
      EXPECT_EQ(FoundPath(folder + "F0000001.ZIP"), host_folder + "/f0000001.zip");
      EXPECT_EQ(FoundPath(folder + "f0000002.zip"), host_folder + "/f0000002.zip");
      EXPECT_EQ(FoundPath(folder + "F0000002.zip"), host_folder + "/F0000002.ZIP");
      EXPECT_EQ(FoundPath(folder + "F0000003.ZIP"), "<none>");
      EXPECT_EQ(Search(folder + "*.ZIP"),
                (std::vector<std::string>{"F0000002.ZIP", "f0000001.zip"}));
      EXPECT_LT(CachedListingCount(), 16u);
    }
  }
}

TEST(BoundedListingCache, AFolderAskedForAgainIsListedAgainAndSeesOthersChanges) {
  TempDrive drive;
  MakeAreas(drive);
  ASSERT_TRUE(KitFileExists("C:\\FILES\\A0000\\F0000001.ZIP"));
  for (int area = 1; area < kAreas; ++area) {
    ASSERT_TRUE(KitFileExists("C:\\FILES\\" + AreaName(area) + "\\F0000001.ZIP"));
  }
  // While a0000's listing is not kept, another program changes the folder.
  std::filesystem::remove(drive.HostPath("FILES/a0000/f0000001.zip"));
  std::filesystem::remove(drive.HostPath("FILES/a0000/F0000002.ZIP"));
  drive.WriteFile("FILES/a0000/NEW.TXT", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  FaultHost host;
  EXPECT_FALSE(KitFileExists("C:\\FILES\\A0000\\F0000001.ZIP"));
  EXPECT_EQ(FoundPath("C:\\FILES\\A0000\\F0000002.ZIP"),
            drive.HostPath("FILES/a0000/f0000002.zip"));
  EXPECT_TRUE(KitFileExists("C:\\FILES\\A0000\\new.txt"));
  EXPECT_EQ(host.Count("ListFolder"), 1);  // a0000 once: the folders above it were resolved before
}

TEST(BoundedListingCache, TheLayersOwnChangesToADroppedListingAreSeen) {
  TempDrive drive;
  MakeAreas(drive);
  ASSERT_FALSE(KitFileExists("C:\\FILES\\A0000\\MADE.TXT"));
  const int16_t handle =
      KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES\\A0000\\Made.Txt");
  ASSERT_GT(handle, 0);
  // The listing of a0000 is dropped while the file is open, and taken again before the close.
  for (int area = 1; area < kAreas; ++area) {
    ASSERT_TRUE(KitFileExists("C:\\FILES\\" + AreaName(area) + "\\F0000001.ZIP"));
  }
  EXPECT_FALSE(KitFileExists("C:\\FILES\\A0000\\MADE.TXT"));
  ASSERT_EQ(KitWriteFileString(handle, "line"), 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(FoundPath("C:\\FILES\\A0000\\MADE.TXT"), drive.HostPath("FILES/a0000/Made.Txt"));
  // A delete in a folder whose listing was dropped, then asked for again.
  for (int area = 1; area < kAreas; ++area) {
    ASSERT_TRUE(KitFileExists("C:\\FILES\\" + AreaName(area) + "\\F0000001.ZIP"));
  }
  EXPECT_EQ(KitKillFiles(-1, "C:\\FILES\\A0000\\F0000002.ZIP"), 0);
  EXPECT_EQ(FoundPath("C:\\FILES\\A0000\\F0000002.ZIP"),
            drive.HostPath("FILES/a0000/f0000002.zip"));
  EXPECT_EQ(Search("C:\\FILES\\A0000\\*.*"),
            (std::vector<std::string>{"Made.Txt", "f0000001.zip", "f0000002.zip"}));
  EXPECT_TRUE(TemporariesIn(drive.HostPath("FILES/a0000")).empty());
}

// A large folder (folder_listing_test.cpp takes the listing alone to 100,000 names): each name
// looked up by another case, in about 30 bytes a name.
TEST(BoundedListingCache, ALargeFolderIsListedOnceAndHeldCompactly) {
  constexpr int kNames = 20'000;
  TempDrive drive;
  drive.MakeFolder("BBS/EXTENDED");
  const std::string folder = drive.HostPath("BBS/EXTENDED");
  for (int i = 0; i < kNames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/F%07d.EXD", i);
    const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  FaultHost host;
  for (int i = 0; i < kNames; i += 7) {
    char name[40];
    std::snprintf(name, sizeof name, "C:\\bbs\\extended\\f%07d.exd", i);
    char host_name[32];
    std::snprintf(host_name, sizeof host_name, "/F%07d.EXD", i);
    ASSERT_EQ(FoundPath(name), folder + host_name) << name;
  }
  EXPECT_FALSE(KitFileExists("C:\\BBS\\EXTENDED\\F9999999.EXD"));
  EXPECT_EQ(host.Count("ListFolder"), 3);  // the drive, BBS and EXTENDED, once each
  EXPECT_LT(CachedListingBytes(), std::size_t{40} * kNames);
}

}  // namespace
}  // namespace varnock::platform
