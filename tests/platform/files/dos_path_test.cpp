// DOS names resolved onto a real temporary folder: drives, case, the listing cache.
#include "platform/files/dos_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dos/dos_name.h"
#include "platform/file_test_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock::platform {
namespace {

using varnock::testing::FaultHost;
using varnock::testing::TempDrive;

std::string FoundHostName(std::string_view name) {
  NameLookup lookup;
  if (LookUpName(name, lookup) != DosError::kNone || !lookup.found) return "<none>";
  return lookup.host_name;
}

TEST(DriveMapping, MappedAndUnmappedDrives) {
  TempDrive drive;
  drive.MakeFolder("BBS");
  unsetenv("VARNOCK_DRIVE_Q");
  NameLookup lookup;
  EXPECT_EQ(LookUpName("Q:\\BBS", lookup), DosError::kInvalidDrive);
  EXPECT_EQ(LookUpName("C:\\BBS", lookup), DosError::kNone);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.Path(), drive.Root() + "/BBS");
  EXPECT_EQ(LookUpName("c:/bbs/", lookup), DosError::kNone);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(LookUpName("C:\\", lookup), DosError::kNone);
  EXPECT_EQ(lookup.Path(), drive.Root());
  // A trailing slash in the variable changes nothing.
  setenv("VARNOCK_DRIVE_D", (drive.Root() + "/").c_str(), 1);
  EXPECT_EQ(FoundHostName("D:\\\\bbs"), "BBS");
  unsetenv("VARNOCK_DRIVE_D");
  EXPECT_FALSE(KitDirectoryExists("Q:\\"));
  EXPECT_FALSE(KitFileExists("Q:\\ANY.TXT"));
}

TEST(CaseInsensitiveLookup, ExactMatchFirstThenFirstByBytes) {
  TempDrive drive;
  drive.WriteFile("files.bbs", "lower");
  drive.WriteFile("Files.Bbs", "mixed");
  drive.WriteFile("README.TXT", "upper");
  drive.WriteFile("only.lower", "x");
  // Exact spelling wins.
  EXPECT_EQ(FoundHostName("C:\\files.bbs"), "files.bbs");
  EXPECT_EQ(FoundHostName("C:\\Files.Bbs"), "Files.Bbs");
  // Otherwise the twin that sorts first by bytes ("F" < "f").
  EXPECT_EQ(FoundHostName("C:\\FILES.BBS"), "Files.Bbs");
  EXPECT_EQ(FoundHostName("C:\\readme.txt"), "README.TXT");
  EXPECT_EQ(FoundHostName("C:\\ONLY.LOWER"), "only.lower");
}

TEST(CaseInsensitiveLookup, EveryFolderOfThePath) {
  TempDrive drive;
  drive.MakeFolder("Bbs/RoboData");
  drive.WriteFile("Bbs/RoboData/FileBase.Dat", "x");
  NameLookup lookup;
  ASSERT_EQ(LookUpName("C:\\BBS\\ROBODATA\\FILEBASE.DAT", lookup), DosError::kNone);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.Path(), drive.Root() + "/Bbs/RoboData/FileBase.Dat");
  EXPECT_EQ(LookUpName("C:\\BBS\\NOWHERE\\FILEBASE.DAT", lookup), DosError::kPathNotFound);
  // A file in the middle of a path is no folder.
  EXPECT_EQ(LookUpName("C:\\BBS\\ROBODATA\\FILEBASE.DAT\\X", lookup), DosError::kPathNotFound);
  EXPECT_EQ(LookUpName("C:\\B*\\ROBODATA\\FILEBASE.DAT", lookup), DosError::kPathNotFound);
}

TEST(DotComponents, DotDotAboveADriveRootStaysOnTheDrive) {
  TempDrive drive;
  drive.MakeFolder("FILES/SUB");
  drive.WriteFile("FILES/A.ZIP", "x");
  drive.WriteFile("TOP.TXT", "x");
  struct Case {
    std::string_view name;
    std::string host_path;  // relative to the drive's folder; "" for the root itself
  };
  const Case cases[] = {
      {"C:\\..", ""},
      {"C:\\..\\..\\TOP.TXT", "TOP.TXT"},
      {"C:..\\TOP.TXT", "TOP.TXT"},
      {"C:\\FILES\\..\\..\\TOP.TXT", "TOP.TXT"},
      {"C:\\FILES\\SUB\\..\\A.ZIP", "FILES/A.ZIP"},
      {"C:\\FILES\\.\\SUB\\.", "FILES/SUB"},
      {"C:\\FILES\\SUB\\..", "FILES"},
  };
  for (const Case& c : cases) {
    NameLookup lookup;
    ASSERT_EQ(LookUpName(c.name, lookup), DosError::kNone) << c.name;
    EXPECT_TRUE(lookup.found) << c.name;
    const std::string expected =
        c.host_path.empty() ? drive.Root() : drive.Root() + "/" + c.host_path;
    EXPECT_EQ(std::filesystem::weakly_canonical(lookup.Path()),
              std::filesystem::weakly_canonical(expected))
        << c.name;
  }
  EXPECT_TRUE(KitDirectoryExists("C:\\..\\FILES"));
  EXPECT_FALSE(KitFileExists("C:\\..\\" + std::filesystem::path(drive.Root()).filename().string() +
                             "\\TOP.TXT"));
}

TEST(CaseInsensitiveLookup, CodePage437NamesFindUtf8HostNames) {
  TempDrive drive;
  drive.WriteFile("\xC3\xA9t\xC3\xA9.txt", "x");  // été.txt
  EXPECT_EQ(FoundHostName("C:\\\x82T\x82.TXT"), "\xC3\xA9t\xC3\xA9.txt");
  EXPECT_TRUE(KitFileExists("C:\\\x82*.TXT"));
}

// A host name of raw code page 437 bytes (as unpacking an old archive leaves it) is found by every
// kind of lookup, after the UTF-8 form, each by the case rule; folders too.
TEST(CaseInsensitiveLookup, RawCodePage437HostNamesAfterUtf8) {
  TempDrive drive;
  drive.MakeFolder("r\x82w");
  drive.WriteFile("r\x82w/caf\x82.zip", "raw");
  drive.WriteFile("r\x82w/CAF\x82.ZIP", "raw upper");
  drive.WriteFile("r\x82w/only\x82.zip", "raw only");
  drive.WriteFile("r\x82w/twin\x82.zip", "raw twin");
  drive.WriteFile("r\x82w/twin\xC3\xA9.zip", "utf-8 twin");
  EXPECT_EQ(FoundHostName("C:\\R\x82W\\caf\x82.zip"), "caf\x82.zip") << "exact first";
  EXPECT_EQ(FoundHostName("C:\\R\x82W\\Caf\x82.Zip"), "CAF\x82.ZIP") << "first by bytes";
  EXPECT_EQ(FoundHostName("C:\\R\x82W\\ONLY\x82.ZIP"), "only\x82.zip");
  EXPECT_EQ(FoundHostName("C:\\R\x82W\\TWIN\x82.ZIP"), "twin\xC3\xA9.zip") << "UTF-8 first";
  EXPECT_TRUE(KitFileExists("C:\\R\x82W\\ONLY\x82.ZIP"));
  // The directory search sees each DOS name once: the raw twin gives way to the UTF-8 one.
  std::vector<std::string> found;
  ASSERT_EQ(SearchNames("C:\\R\x82W\\*.ZIP",
                        [&](const SearchHit& hit) {
                          found.push_back(hit.host_name);
                          return true;
                        }),
            DosError::kNone);
  EXPECT_EQ(found, (std::vector<std::string>{"CAF\x82.ZIP", "only\x82.zip", "twin\xC3\xA9.zip"}));
  // Bytes that are UTF-8 of code page 437 characters are those characters, not a raw spelling.
  drive.WriteFile("\xC3\xA9.txt", "x");
  EXPECT_EQ(FoundHostName("C:\\\xC3\xA9.TXT"), "<none>");
  EXPECT_EQ(FoundHostName("C:\\\x82.TXT"), "\xC3\xA9.txt");
  // Deleting finds the raw name too.
  EXPECT_EQ(KitKillFiles(-1, "C:\\R\x82W\\ONLY\x82.ZIP"), 0);
  EXPECT_FALSE(KitFileExists("C:\\R\x82W\\ONLY\x82.ZIP"));
}

// A system folder named by a host path takes its bytes as they are; the names below it follow the
// DOS rules. A host path that names no folder so is looked up by the DOS rules.
TEST(HostPathFolder, BytesAsTheyAreAndDosNamesBelow) {
  TempDrive drive;
  drive.MakeFolder("bbs-\xC3\xA9/RoboData");
  drive.WriteFile("bbs-\xC3\xA9/RoboData/FileBase.Dat", "x");
  drive.MakeFolder("Upper");
  const std::string host = drive.Root() + "/bbs-\xC3\xA9";
  SetHostPathFolder("");
  EXPECT_FALSE(KitDirectoryExists(host)) << "bytes above 127 read as code page 437";
  SetHostPathFolder(host);
  EXPECT_TRUE(KitDirectoryExists(host));
  EXPECT_TRUE(KitDirectoryExists(host + "\\"));
  EXPECT_TRUE(KitFileExists(host + "\\RoboData\\FileBase.Dat"));
  // Upper-cased as the program builds the file base paths: still this folder.
  std::string upper = UpperAscii(host + "\\ROBODATA\\FILEBASE.DAT");
  EXPECT_TRUE(KitFileExists(upper));
  NameLookup lookup;
  ASSERT_EQ(LookUpName(upper, lookup), DosError::kNone);
  EXPECT_EQ(lookup.Path(), host + "/RoboData/FileBase.Dat");
  // Only a whole component of it counts.
  EXPECT_FALSE(KitDirectoryExists(host + "x"));
  // A folder not spelt so on the host: the DOS rules, without regard to case.
  SetHostPathFolder(drive.Root() + "/upper");
  EXPECT_TRUE(KitDirectoryExists(drive.Root() + "/upper"));
  SetHostPathFolder("");
}

TEST(ListingCache, ListsEachFolderOnceAndStatsEachLookup) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  for (int i = 0; i < 20; ++i) drive.WriteFile("AREA/FILE" + std::to_string(i) + ".ZIP", "x");
  FaultHost host;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(KitFileExists("C:\\AREA\\file" + std::to_string(i) + ".zip"));
    }
  }
  EXPECT_EQ(host.Count("ListFolder"), 2);  // the drive root and AREA, once each
  // Each lookup once; each folder's own stat is taken from its descriptor when it is listed.
  EXPECT_EQ(host.Count("Stat"), 60);
}

TEST(ListingCache, StaysRightAcrossTheLayersOwnChanges) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/OLD.TXT", "old");
  // Past the margin in which a folder's time cannot prove a listing current.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(KitFileExists("C:\\AREA\\OLD.TXT"));
  ASSERT_FALSE(KitFileExists("C:\\AREA\\NEW.TXT"));
  FaultHost host;
  // Create through KitOpenWrite: the new name is found at once, under the spelling given.
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\AREA\\New.Txt");
  ASSERT_GT(handle, 0);
  // Not before the close. (The temporary file changed the folder's time, so this miss lists the
  // folder once again; that is the only listing of the test.)
  EXPECT_FALSE(KitFileExists("C:\\AREA\\NEW.TXT"));
  ASSERT_EQ(KitWriteFileString(handle, "line"), 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_TRUE(KitFileExists("C:\\AREA\\NEW.TXT"));
  EXPECT_TRUE(drive.Exists("AREA/New.Txt"));
  // Create through KitOpenRandom.
  const int16_t record = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\AREA\\REC.DAT");
  ASSERT_GT(record, 0);
  ASSERT_EQ(KitCloseFileM(record), 0);
  EXPECT_TRUE(KitFileExists("C:\\AREA\\rec.dat"));
  // Delete: gone from the listing.
  EXPECT_EQ(KitKillFiles(-1, "C:\\AREA\\OLD.TXT"), 0);
  EXPECT_FALSE(KitFileExists("C:\\AREA\\OLD.TXT"));
  EXPECT_EQ(KitKillFiles(-1, "C:\\AREA\\OLD.TXT"), 274);
  // A wildcard search sees the new names and none of the temporaries.
  std::vector<std::string> seen;
  SearchNames("C:\\AREA\\*.*", [&](const SearchHit& hit) {
    seen.push_back(hit.dos_name);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"New.Txt", "REC.DAT"}));
  EXPECT_EQ(host.Count("ListFolder"), 1);
}

TEST(ListingCache, SeesAFileCreatedBehindItsBackOnAMiss) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  ASSERT_FALSE(KitFileExists("C:\\AREA\\LATE.TXT"));
  drive.WriteFile("AREA/LATE.TXT", "x");
  EXPECT_TRUE(KitFileExists("C:\\AREA\\LATE.TXT"));
  std::filesystem::remove(drive.HostPath("AREA/LATE.TXT"));
  EXPECT_FALSE(KitFileExists("C:\\AREA\\LATE.TXT"));
}

TEST(ListingCache, TemporariesAreNeverDosNames) {
  TempDrive drive;
  drive.WriteFile(".varnock-tmp.1.1", "x");
  EXPECT_FALSE(KitFileExists("C:\\*.*"));
  NameLookup lookup;
  EXPECT_EQ(LookUpName("C:\\.varnock-tmp.1.1", lookup), DosError::kNone);
  EXPECT_FALSE(lookup.found);
}

}  // namespace
}  // namespace varnock::platform
