// Reading one member of an archive: which member, the limits that keep an archive from making the
// search read or unpack beyond reason, and failures of the host told apart from bad archives.
#include "platform/files/archive_member.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/archive_maker.h"
#include "platform/dos/share_mode.h"
#include "platform/file_test_support.h"
#include "platform/files/dos_open.h"
#include "platform/host/host.h"

namespace varnock {
namespace {

using e2e::ArchiveFormat;
using e2e::ArchiveMember;
using e2e::MakeArchive;

constexpr std::array<std::string_view, 2> kNames = {"FILE_ID.DIZ", "DESC.SDI"};

ArchiveMemberResult FromBytes(const std::string& bytes, const ArchiveLimits& limits = {}) {
  return ReadArchiveMemberFromBytes(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kNames, limits);
}

TEST(ArchiveMemberTest, TheBestMemberAtTheTopLevel) {
  for (const e2e::NamedFormat& format : e2e::kArchiveFormats) {
    const std::string both =
        MakeArchive(format.format,
                    {{"DESC.SDI", "sdi"}, {"sub/FILE_ID.DIZ", "deep"}, {"./file_id.diz", "diz"}});
    const ArchiveMemberResult found = FromBytes(both);
    EXPECT_EQ(found.outcome, ArchiveMemberOutcome::kFound) << format.name;
    EXPECT_EQ(found.text, "diz") << format.name;
    const ArchiveMemberResult none = FromBytes(MakeArchive(format.format, {{"README", "r"}}));
    EXPECT_EQ(none.outcome, ArchiveMemberOutcome::kNone) << format.name;
  }
}

// Bytes that begin as a ZIP archive are offered to the ZIP reader alone; anything else to every
// reader, so a ZIP archive behind a program that unpacks it (a self-extracting archive) is found.
TEST(ArchiveMemberTest, ZipArchivesAndTheRest) {
  const std::string zip = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "zip"}});
  EXPECT_EQ(FromBytes(zip).text, "zip");
  EXPECT_EQ(FromBytes("MZ" + std::string(4000, '\x90') + zip).text, "zip");
  EXPECT_EQ(FromBytes("PK\x03\x04" + std::string(400, '\x01')).outcome,
            ArchiveMemberOutcome::kNone);
  EXPECT_EQ(FromBytes(MakeArchive(ArchiveFormat::kSevenZip, {{"FILE_ID.DIZ", "7z"}})).text, "7z");
}

TEST(ArchiveMemberTest, LimitsOfTheSearch) {
  const std::string text(20000, 'x');
  const std::string archive = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}});
  // Only the first bytes of the member are read.
  ArchiveLimits limits;
  EXPECT_EQ(FromBytes(archive, limits).text, text.substr(0, 8192));
  limits.member_bytes = 10;
  EXPECT_EQ(FromBytes(archive, limits).text, "xxxxxxxxxx");

  struct Case {
    const char* what;
    ArchiveLimits limits;
    bool crowded = false;  // the tar.gz with members before the description
  };
  std::vector<Case> cases(5);
  cases[0] = {"a member that claims more than it may", {}};
  cases[0].limits.claimed_bytes = 19999;
  cases[1] = {"a member that claims beyond the ratio", {}};
  cases[1].limits.ratio = 20000 / static_cast<int64_t>(archive.size()) - 1;
  cases[2] = {"too many members before it", {}, true};
  cases[2].limits.members = 2;
  cases[3] = {"too many bytes of the file read", {}};
  cases[3].limits.read_bytes = 10;
  cases[4] = {"too many bytes unpacked to reach it", {}, true};
  cases[4].limits.unpacked_bytes = 100000;
  const std::string crowded = MakeArchive(
      ArchiveFormat::kTarGz, {{"A", "a"}, {"BIG", std::string(300000, 'b')}, {"FILE_ID.DIZ", "z"}});
  for (const Case& c : cases) {
    const std::string& bytes = c.crowded ? crowded : archive;
    EXPECT_EQ(FromBytes(bytes).outcome, ArchiveMemberOutcome::kFound) << c.what;
    EXPECT_EQ(FromBytes(bytes, c.limits).outcome, ArchiveMemberOutcome::kNone) << c.what;
  }
}

TEST(ArchiveMemberTest, TheFileThroughTheHost) {
  testing::TempDrive drive;
  drive.WriteFile("a.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "from the disk"}}));
  const ArchiveMemberResult found = ReadArchiveMember("C:\\A.ZIP", kNames);
  EXPECT_EQ(found.outcome, ArchiveMemberOutcome::kFound);
  EXPECT_EQ(found.text, "from the disk");

  const ArchiveMemberResult missing = ReadArchiveMember("C:\\MISSING.ZIP", kNames);
  EXPECT_EQ(missing.outcome, ArchiveMemberOutcome::kHostError);
  EXPECT_EQ(missing.error, DosError::kFileNotFound);

  // A read that fails is the host's failure, not a damaged archive.
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "ReadAt" ? EIO : 0; };
  const ArchiveMemberResult failed = ReadArchiveMember("C:\\A.ZIP", kNames);
  EXPECT_EQ(failed.outcome, ArchiveMemberOutcome::kHostError);
  EXPECT_EQ(failed.error, DosError::kGeneralFailure);
}

// Another open of the archive decides by its sharing whether the reader (read access, denying
// nothing) may open it, as DOS has it.
TEST(ArchiveMemberTest, TheSharingOfAnotherOpen) {
  testing::TempDrive drive;
  drive.WriteFile("a.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "shared"}}));
  struct Case {
    const char* what;
    uint8_t open_mode;
    bool readable;
  };
  const Case cases[] = {
      {"read, deny all", 0x10, false},      {"read, deny read", 0x30, false},
      {"read/write, deny all", 0x12, false}, {"read, deny write", 0x20, true},
      {"read/write, deny write", 0x22, true}, {"read, deny none", 0x40, true},
      {"read/write, deny none", 0x42, true},
  };
  for (const Case& c : cases) {
    const platform::OpenMode mode = (c.open_mode & 7) == 0   ? platform::OpenMode::kRead
                                    : (c.open_mode & 7) == 1 ? platform::OpenMode::kWrite
                                                             : platform::OpenMode::kReadWrite;
    platform::OpenedFile other;
    ASSERT_EQ(platform::OpenForKit("C:\\A.ZIP", mode, false, 0,
                                   platform::ShareModeFromOpenMode(c.open_mode), other),
              DosError::kNone)
        << c.what;
    const ArchiveMemberResult result = ReadArchiveMember("C:\\A.ZIP", kNames);
    platform::CurrentHost().Close(other.fd);
    if (c.readable) {
      EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kFound) << c.what;
      EXPECT_EQ(result.text, "shared") << c.what;
    } else {
      EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kHostError) << c.what;
      EXPECT_EQ(result.error, DosError::kSharingViolation) << c.what;
    }
  }
}

// The reader trusts the folder's listing for a file's presence and kind; what others changed behind
// it since still gives what a fresh look would.
TEST(ArchiveMemberTest, ChangesBehindTheListing) {
  testing::TempDrive drive;
  const std::string archive = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "listed"}});
  drive.WriteFile("gone.zip", archive);
  drive.WriteFile("folder.zip", archive);
  drive.MakeFolder("real.zip");
  for (const char* name : {"C:\\GONE.ZIP", "C:\\FOLDER.ZIP"}) {
    ASSERT_EQ(ReadArchiveMember(name, kNames).text, "listed") << name;  // the folder is listed
  }
  std::filesystem::remove(drive.HostPath("gone.zip"));
  std::filesystem::remove(drive.HostPath("folder.zip"));
  drive.MakeFolder("folder.zip");
  drive.WriteFile("new.zip", archive);

  struct Case {
    const char* name;
    ArchiveMemberOutcome outcome;
    DosError error;
  };
  const Case cases[] = {
      {"C:\\GONE.ZIP", ArchiveMemberOutcome::kHostError, DosError::kFileNotFound},
      {"C:\\FOLDER.ZIP", ArchiveMemberOutcome::kHostError, DosError::kAccessDenied},
      {"C:\\REAL.ZIP", ArchiveMemberOutcome::kHostError, DosError::kAccessDenied},
      {"C:\\NEW.ZIP", ArchiveMemberOutcome::kFound, DosError::kNone},
      {"C:\\NOWHERE\\A.ZIP", ArchiveMemberOutcome::kHostError, DosError::kPathNotFound},
  };
  for (const Case& c : cases) {
    const ArchiveMemberResult result = ReadArchiveMember(c.name, kNames);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

// An archive larger than the first read is read piece by piece, its size asked of the host; held in
// memory, it is handed to the library in pieces all the same.
TEST(ArchiveMemberTest, ALargeArchiveIsReadInPieces) {
  testing::TempDrive drive;
  std::mt19937 random(7);
  std::string noise(200 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  for (const e2e::NamedFormat& format : e2e::kArchiveFormats) {
    const std::string bytes =
        MakeArchive(format.format, {{"NOISE.BIN", noise}, {"FILE_ID.DIZ", "after the noise"}});
    ASSERT_GT(bytes.size(), 128u * 1024) << format.name;
    drive.WriteFile("big.arc", bytes);
    const ArchiveMemberResult found = ReadArchiveMember("C:\\BIG.ARC", kNames);
    EXPECT_EQ(found.outcome, ArchiveMemberOutcome::kFound) << format.name;
    EXPECT_EQ(found.text, "after the noise") << format.name;
    EXPECT_EQ(FromBytes(bytes).text, "after the noise") << format.name;  // in chunks from memory
  }

  for (const char* call : {"Fstat", "ReadAt", "Open"}) {
    testing::FaultHost host;
    host.fail = [call](std::string_view failing, int) { return failing == call ? EIO : 0; };
    const ArchiveMemberResult failed = ReadArchiveMember("C:\\BIG.ARC", kNames);
    EXPECT_EQ(failed.outcome, ArchiveMemberOutcome::kHostError) << call;
    EXPECT_EQ(failed.error, DosError::kGeneralFailure) << call;
  }
}

// Reading a description is no download: the archive keeps its access time (the process runs as
// root or as the files' owner here, who may ask that).
TEST(ArchiveMemberTest, TheArchiveKeepsItsAccessTime) {
  testing::TempDrive drive;
  drive.WriteFile("a.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "untouched"}}));
  // An access time before the change time: any read would set it anew, even under relatime.
  const timespec times[2] = {{1'000'000'000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, drive.HostPath("a.zip").c_str(), times, 0), 0);
  ASSERT_EQ(ReadArchiveMember("C:\\A.ZIP", kNames).text, "untouched");
  struct stat after {};
  ASSERT_EQ(stat(drive.HostPath("a.zip").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1'000'000'000);
}

}  // namespace
}  // namespace varnock
