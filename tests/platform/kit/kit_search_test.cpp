// The directory search of the kit on a real folder: existence tests, KitFileInformation,
// KitKillFiles, and the wildcard rules as a folder shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "platform/file_test_support.h"
#include "platform/dos/dos_time.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using testing::TempDrive;

std::string BlockName(const FileInformationBlock& block) {
  return std::string(block.name.begin(), block.name.end());
}

void SetMtime(const std::string& path, std::time_t when) {
  struct utimbuf times {
    when, when
  };
  utime(path.c_str(), &times);
}

TEST(KitDirectoryExists, RootsFoldersAndFiles) {
  TempDrive drive;
  drive.MakeFolder("Bbs/RoboData");
  drive.WriteFile("Bbs/FILE.TXT", "x");
  EXPECT_TRUE(KitDirectoryExists("C:\\"));
  EXPECT_TRUE(KitDirectoryExists("C:/"));
  EXPECT_TRUE(KitDirectoryExists("C:"));
  EXPECT_TRUE(KitDirectoryExists("\\"));
  EXPECT_TRUE(KitDirectoryExists("C:\\BBS"));
  EXPECT_TRUE(KitDirectoryExists("C:\\BBS\\"));  // a trailing backslash is ignored
  EXPECT_TRUE(KitDirectoryExists("c:\\bbs\\robodata"));
  EXPECT_TRUE(KitDirectoryExists("C:\\BBS\\ROBO*"));  // the directory search decides
  EXPECT_FALSE(KitDirectoryExists("C:\\BBS\\FILE.TXT"));
  EXPECT_FALSE(KitDirectoryExists("C:\\NOPE"));
  EXPECT_FALSE(KitDirectoryExists(""));
  unsetenv("VARNOCK_DRIVE_Z");
  EXPECT_FALSE(KitDirectoryExists("Z:\\"));
}

TEST(KitFileExists, FilesNotFoldersWildcardsAllowed) {
  TempDrive drive;
  drive.MakeFolder("BBS/ROBODATA");
  drive.WriteFile("BBS/ROBODATA/FileBase.Dat", "x");
  EXPECT_TRUE(KitFileExists("C:\\BBS\\RoboData\\FILEBASE.DAT"));
  EXPECT_TRUE(KitFileExists("C:\\BBS\\ROBODATA\\*.DAT"));
  EXPECT_TRUE(KitFileExists("C:\\BBS\\ROBODATA\\FILEBASE.DAT\\"));
  EXPECT_FALSE(KitFileExists("C:\\BBS\\ROBODATA"));
  EXPECT_FALSE(KitFileExists("C:\\BBS\\*.*"));  // only a folder there
  EXPECT_FALSE(KitFileExists("C:\\BBS\\ROBODATA\\*.ZIP"));
  EXPECT_FALSE(KitFileExists("C:\\BBS\\MISSING\\FILEBASE.DAT"));
  EXPECT_FALSE(KitFileExists("C:\\BB?\\ROBODATA\\FILEBASE.DAT"));  // no wildcard in a folder
  EXPECT_FALSE(KitFileExists(""));
}

// The wildcard table of the brief, on a real folder: what a search finds, in host-name order.
TEST(DirectorySearch, WildcardTableOnAFolder) {
  TempDrive drive;
  for (const char* name : {"FOO.ZIP", "FOO1.ZIP", "FOO12.ZIP", "FOO", "BAR.TXT", "A.TXT",
                           "LONGFILENAME.TXT", "foo.zip", "README"}) {
    drive.WriteFile(name, "x");
  }
  struct Case {
    std::string_view pattern;
    std::string found;  // the names KitFileInformation would walk, in order
  };
  const Case cases[] = {
      {"*.*", "A.TXT BAR.TXT FOO FOO.ZIP FOO1.ZIP FOO12.ZIP README"},
      {"*.ZIP", "FOO.ZIP FOO1.ZIP FOO12.ZIP"},
      {"FOO?.ZIP", "FOO.ZIP FOO1.ZIP"},
      {"*", "FOO README"},
      {"FOO.", "FOO"},
      {"FOO", "FOO"},
      {"*A.TXT", "A.TXT BAR.TXT"},
      {"foo.*", "FOO FOO.ZIP"},
  };
  for (const Case& c : cases) {
    std::string found;
    platform::SearchNames("C:\\" + std::string(c.pattern), [&](const platform::SearchHit& hit) {
      found += (found.empty() ? "" : " ") + hit.dos_name;
      return true;
    });
    EXPECT_EQ(found, c.found) << c.pattern;
  }
  // The lower-case twin stands behind FOO.ZIP; a lookup spelled like it finds it exactly.
  FileInformationBlock block;
  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\foo.zip"), 0);
  EXPECT_EQ(BlockName(block), "FOO.ZIP     ");
  EXPECT_TRUE(KitFileExists("C:\\LONGFILENAME.TXT"));  // no wildcard: the host name itself
}

TEST(KitFileInformation, FillsTheBlockFromTheFirstMatch) {
  TempDrive drive;
  drive.MakeFolder("AREA/SUB");
  drive.WriteFile("AREA/b.zip", std::string(1234, 'x'));
  drive.WriteFile("AREA/C.ZIP", "xy");
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 30;
  local.tm_sec = 10;
  local.tm_isdst = -1;
  SetMtime(drive.HostPath("AREA/b.zip"), std::mktime(&local));
  drive.MakeReadOnly("AREA/C.ZIP");

  FileInformationBlock block;
  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\AREA\\B.ZIP"), 0);
  EXPECT_EQ(KitErrorNumber(), 0);
  EXPECT_EQ(block.attribute, 32);
  EXPECT_EQ(block.size, 1234u);
  EXPECT_EQ(block.date, ((2021 - 1980) << 9) | (6 << 5) | 7);
  EXPECT_EQ(block.time, (14 << 11) | (30 << 5) | 5);
  EXPECT_EQ(block.reserved, 0);
  EXPECT_EQ(BlockName(block), "B.ZIP       ");

  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\AREA\\C.ZIP"), 0);
  EXPECT_EQ(block.attribute, 33);  // read-only and archive
  EXPECT_EQ(block.size, 2u);

  // Mask 63 finds folders; their size is 0. Without the folder bit they do not qualify.
  block.attribute = 63;
  block.size = 99;
  ASSERT_EQ(KitFileInformation(block, "C:\\AREA\\SUB"), 0);
  EXPECT_EQ(block.attribute, 16);
  EXPECT_EQ(block.size, 0u);
  EXPECT_EQ(BlockName(block), "SUB         ");
  block.attribute = 0x20;
  EXPECT_EQ(KitFileInformation(block, "C:\\AREA\\SUB"), -1);
  EXPECT_EQ(KitErrorNumber(), 274);

  // A wildcard takes the first match by host name: "C.ZIP" < "SUB" < "b.zip".
  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\AREA\\*.*"), 0);
  EXPECT_EQ(BlockName(block), "C.ZIP       ");
}

TEST(KitFileInformation, DatesClampedToWhatDosCanHold) {
  TempDrive drive;
  drive.WriteFile("OLD.TXT", "x");
  drive.WriteFile("NEW.TXT", "x");
  SetMtime(drive.HostPath("OLD.TXT"), 86400 * 365);                        // 1971
  SetMtime(drive.HostPath("NEW.TXT"), int64_t{4354819200} + 86400 * 400);  // past 2108
  FileInformationBlock block;
  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\OLD.TXT"), 0);
  EXPECT_EQ(block.date, 0x21);  // 1980-01-01
  EXPECT_EQ(block.time, 0);
  ASSERT_EQ(KitFileInformation(block, "C:\\NEW.TXT"), 0);
  EXPECT_EQ(block.date, (127 << 9) | (12 << 5) | 31);
}

TEST(KitFileInformation, FailuresLeaveTheBlockAlone) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  FileInformationBlock block;
  block.attribute = 63;
  block.date = 0x1234;
  block.size = 77;
  block.name.fill('Q');
  const FileInformationBlock before = block;
  struct Case {
    std::string_view name;
    int16_t kit_error;
  };
  unsetenv("VARNOCK_DRIVE_Y");
  const Case cases[] = {
      {"C:\\AREA\\MISSING.ZIP", 274},
      {"C:\\AREA\\*.ZIP", 274},
      {"C:\\NOAREA\\FILE.ZIP", 259},
      {"Y:\\AREA\\FILE.ZIP", 271},
  };
  for (const Case& c : cases) {
    SetKitErrorNumber(0);
    EXPECT_EQ(KitFileInformation(block, c.name), -1) << c.name;
    EXPECT_EQ(KitErrorNumber(), c.kit_error) << c.name;
    EXPECT_EQ(block.date, before.date);
    EXPECT_EQ(block.size, before.size);
    EXPECT_EQ(block.attribute, before.attribute);
    EXPECT_EQ(block.name, before.name);
  }
}

TEST(KitKillFiles, DeletesMatchesClearingReadOnly) {
  TempDrive drive;
  drive.MakeFolder("AREA/SUB.ZIP");
  drive.WriteFile("AREA/A.ZIP", "x");
  drive.WriteFile("AREA/B.ZIP", "x");
  drive.WriteFile("AREA/KEEP.TXT", "x");
  drive.MakeReadOnly("AREA/B.ZIP");
  EXPECT_EQ(KitKillFiles(-1, "C:\\AREA\\*.ZIP"), 0);
  EXPECT_EQ(KitErrorNumber(), 0);
  EXPECT_FALSE(drive.Exists("AREA/A.ZIP"));
  EXPECT_FALSE(drive.Exists("AREA/B.ZIP"));
  EXPECT_TRUE(drive.Exists("AREA/SUB.ZIP"));  // folders are not files
  EXPECT_TRUE(drive.Exists("AREA/KEEP.TXT"));
  EXPECT_EQ(KitKillFiles(-1, "C:\\AREA\\*.ZIP"), 274);
  EXPECT_EQ(KitErrorNumber(), 274);
  EXPECT_EQ(KitKillFiles(-1, "C:\\NOAREA\\FILES.BBS"), 259);
  EXPECT_EQ(KitErrorNumber(), 259);
}

TEST(KitKillFiles, ReadOnlyFileWithoutTheFlagIsRefused) {
  TempDrive drive;
  drive.WriteFile("RO.TXT", "x");
  drive.MakeReadOnly("RO.TXT");
  EXPECT_EQ(KitKillFiles(0, "C:\\RO.TXT"), 261);
  EXPECT_EQ(KitErrorNumber(), 261);
  EXPECT_TRUE(drive.Exists("RO.TXT"));
}

TEST(KitKillFiles, AFailedDeleteIs261) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "x");
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "Unlink" ? EACCES : 0; };
  EXPECT_EQ(KitKillFiles(-1, "C:\\FILES.BBS"), 261);
  EXPECT_EQ(KitErrorNumber(), 261);
  host.fail = [](std::string_view call, int) { return call == "Fchmod" ? EPERM : 0; };
  drive.MakeReadOnly("FILES.BBS");
  platform::ForgetFolderListings();
  EXPECT_EQ(KitKillFiles(-1, "C:\\FILES.BBS"), 261);
}

// A delete is as durable as a rename: its folder is flushed after it, once for all the files of
// the call, and a failed flush is the call's failure.
TEST(KitKillFiles, TheFolderIsFlushedOnceAfterTheDeletes) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  for (const char* name : {"AREA/A.ZIP", "AREA/B.ZIP", "AREA/FILES.BBS"}) drive.WriteFile(name, "x");
  KitFileExists("C:\\AREA\\OTHER.ZIP");  // lists the folder before the count begins
  testing::FaultHost host;
  ASSERT_EQ(KitKillFiles(-1, "C:\\AREA\\*.ZIP"), 0);
  ASSERT_EQ(KitKillFiles(-1, "C:\\AREA\\FILES.BBS"), 0);
  EXPECT_EQ(drive.Names("AREA"), std::vector<std::string>{});
  // From the first delete on: the deletes, and the flushes of their folder (through the descriptor
  // of the folder that was walked, which no open of its path precedes).
  std::vector<std::string> after_deletes;
  for (const std::string& call : host.log) {
    if (call.starts_with("Unlink ")) {
      after_deletes.push_back("Unlink");
    } else if (!after_deletes.empty() && (call.starts_with("Open /") || call == "Fsync ")) {
      after_deletes.push_back(call.substr(0, call.find(' ')));
    }
  }
  EXPECT_EQ(after_deletes,
            (std::vector<std::string>{"Unlink", "Unlink", "Fsync", "Unlink", "Fsync"}));

  drive.WriteFile("AREA/FILES.BBS", "x");
  platform::ForgetFolderListings();
  host.fail = [](std::string_view call, int) { return call == "Fsync" ? EIO : 0; };
  EXPECT_NE(KitKillFiles(-1, "C:\\AREA\\FILES.BBS"), 0);
  EXPECT_NE(KitErrorNumber(), 0);
}

TEST(KitFileExists, TheKitErrorNumberTellsNotThereFromCouldNotLook) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/HERE.ZIP", "x");
  unsetenv("VARNOCK_DRIVE_V");
  SetKitErrorNumber(99);
  EXPECT_FALSE(KitFileExists("C:\\AREA\\GONE.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 0);
  EXPECT_FALSE(KitFileExists("C:\\NOAREA\\GONE.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 0);
  EXPECT_FALSE(KitFileExists("V:\\GONE.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 0);
  EXPECT_TRUE(KitFileExists("C:\\AREA\\HERE.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 0);
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "Stat" ? EIO : 0; };
  EXPECT_FALSE(KitFileExists("C:\\AREA\\HERE.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 12);
  EXPECT_FALSE(KitFileExists("C:\\AREA\\*.ZIP"));
  EXPECT_EQ(KitErrorNumber(), 12);
  EXPECT_FALSE(KitDirectoryExists("C:\\AREA"));
  EXPECT_EQ(KitErrorNumber(), 12);
}

// The import asks the file test and then KitFileInformation about each imported file: one stat
// answers both. Any other pair asks the host again.
TEST(KitFileInformation, RightAfterTheFileTestTheFileIsStatedOnce) {
  TempDrive drive;
  drive.WriteFile("NEW.ZIP", "12345");
  KitFileExists("C:\\OTHER.ZIP");  // lists the folder before the count begins
  testing::FaultHost host;
  ASSERT_TRUE(KitFileExists("C:\\NEW.ZIP"));
  FileInformationBlock block;
  block.attribute = 63;
  ASSERT_EQ(KitFileInformation(block, "C:\\NEW.ZIP"), 0);
  EXPECT_EQ(block.size, 5u);
  EXPECT_EQ(host.Count("Stat"), 1);
  // Used once only: a second look asks again.
  ASSERT_EQ(KitFileInformation(block, "C:\\NEW.ZIP"), 0);
  EXPECT_EQ(host.Count("Stat"), 2);
  // Two file tests in a row both ask: a file deleted between them is seen gone.
  ASSERT_TRUE(KitFileExists("C:\\NEW.ZIP"));
  std::filesystem::remove(drive.HostPath("NEW.ZIP"));
  EXPECT_FALSE(KitFileExists("C:\\NEW.ZIP"));
  // A change by the layer in between ends it as well.
  drive.WriteFile("B.ZIP", "1");
  platform::ForgetFolderListings();
  ASSERT_TRUE(KitFileExists("C:\\B.ZIP"));
  ASSERT_EQ(KitKillFiles(-1, "C:\\B.ZIP"), 0);
  EXPECT_EQ(KitFileInformation(block, "C:\\B.ZIP"), -1);
  EXPECT_EQ(KitErrorNumber(), 274);
}

}  // namespace
}  // namespace varnock
