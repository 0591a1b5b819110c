// ReadFileBytes, and that a whole run of varnock-inspect asks the host for nothing but reads.
#include "platform/files/read_only_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/archive_maker.h"
#include "inspect/inspect.h"
#include "inspect/inspect_fixture.h"
#include "platform/dos/share_mode.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/forwarding_host.h"
#include "platform/host/host.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;
using inspect::testing::Bytes;
using inspect::testing::WriteFile;

// Drive C: is a fresh folder for the life of the test; the listing cache is forgotten both ways.
class ReadOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARNOCK_DRIVE_C", folder_.path().c_str(), 1);
    unsetenv("VARNOCK_DRIVE_Q");
    platform::ForgetFolderListings();
  }
  void TearDown() override {
    platform::ForgetFolderListings();
    unsetenv("VARNOCK_DRIVE_C");
  }
  fs::path Host(const std::string& relative) const { return folder_.path() / relative; }

  inspect::testing::TempFolder folder_;
};

TEST_F(ReadOnlyFileTest, ReadsTheWholeFileByItsDosName) {
  Bytes content(200000);  // more than one read
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  WriteFile(Host("Bbs/RoboData/Main.Fbs"), content);
  WriteFile(Host("Bbs/CAF\u00e9.TXT"), Bytes{1, 2, 3});
  WriteFile(Host("Bbs/empty"), {});

  Bytes bytes;
  EXPECT_EQ(ReadFileBytes("C:\\BBS\\ROBODATA\\MAIN.FBS", bytes), DosError::kNone);
  EXPECT_EQ(bytes, content);
  EXPECT_EQ(ReadFileBytes("c:/bbs//robodata/main.fbs", bytes), DosError::kNone);
  EXPECT_EQ(bytes, content);
  EXPECT_EQ(ReadFileBytes("C:\\BBS\\CAF\x82.TXT", bytes),
            DosError::kNone);  // 0x82 is é on the host
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes("C:\\BBS\\EMPTY", bytes), DosError::kNone);
  EXPECT_TRUE(bytes.empty());
  // A host path serves as well (the names are still looked up without regard to case).
  EXPECT_EQ(ReadFileBytes(Host("bbs/robodata/MAIN.FBS").string(), bytes), DosError::kNone);
  EXPECT_EQ(bytes, content);
}

TEST_F(ReadOnlyFileTest, ReadsInPiecesOfAtMost64KiB) {
  Bytes content(200000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13);
  WriteFile(Host("BIG.BIN"), content);
  Bytes gathered;
  std::size_t pieces = 0;
  auto take = [&](std::span<const uint8_t> piece) {
    EXPECT_LE(piece.size(), 64u * 1024);
    gathered.insert(gathered.end(), piece.begin(), piece.end());
    ++pieces;
    return true;
  };
  EXPECT_EQ(ReadFileInPieces("C:\\big.bin", take), DosError::kNone);
  EXPECT_EQ(gathered, content);
  EXPECT_GE(pieces, 4u);

  // Stopped after the first piece: no error, and no more pieces.
  pieces = 0;
  EXPECT_EQ(
      ReadFileInPieces("C:\\BIG.BIN", [&](std::span<const uint8_t>) { return ++pieces == 0; }),
      DosError::kNone);
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(ReadFileInPieces("C:\\NONE.BIN", take), DosError::kFileNotFound);
}

TEST_F(ReadOnlyFileTest, ReadsAReadOnlyFileAndLeavesItSo) {
  WriteFile(Host("LOCKED.FBS"), Bytes{9, 8, 7});
  ASSERT_EQ(chmod(Host("LOCKED.FBS").c_str(), 0444), 0);
  Bytes bytes;
  EXPECT_EQ(ReadFileBytes("C:\\LOCKED.FBS", bytes), DosError::kNone);
  EXPECT_EQ(bytes, (Bytes{9, 8, 7}));
  EXPECT_EQ(fs::status(Host("LOCKED.FBS")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ReadOnlyFileTest, FailuresCreateNothing) {
  fs::create_directories(Host("AREA"));
  WriteFile(Host("AREA/A.ZIP"), Bytes{1});
  struct Case {
    const char* name;
    DosError error;
  };
  const std::vector<Case> cases = {
      {"C:\\AREA\\MISSING.ZIP", DosError::kFileNotFound},
      {"C:\\NOWHERE\\A.ZIP", DosError::kPathNotFound},
      {"C:\\AREA\\A.ZIP\\X", DosError::kPathNotFound},  // a file is no folder
      {"C:\\AREA", DosError::kAccessDenied},            // a folder cannot be read as a file
      {"C:\\AREA\\*.ZIP", DosError::kFileNotFound},     // a wildcard names no one file
      {"C:\\AREA\\A.Z?P", DosError::kFileNotFound},
      {"Q:\\AREA\\A.ZIP", DosError::kInvalidDrive},  // VARNOCK_DRIVE_Q is not set
      {"", DosError::kFileNotFound},
  };
  for (const Case& c : cases) {
    Bytes bytes{42};
    EXPECT_EQ(ReadFileBytes(c.name, bytes), c.error) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    names.push_back(fs::relative(entry.path(), folder_.path()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AREA", "AREA/A.ZIP"}));
}

TEST_F(ReadOnlyFileTest, SharesWithVarnockButNotWithAnOpenThatDeniesReading) {
  WriteFile(Host("FILEBASE.DAT"), Bytes{5});
  struct Case {
    const char* holder;
    platform::ShareMode mode;
    DosError error;
  };
  // What a run of varnock holds: FILEBASE.DAT read/write with deny write; a file open read/write
  // with deny none. A program holding a file with deny read or deny all keeps us out.
  const std::vector<Case> cases = {
      {"read/write, deny write", platform::ShareModeOf(true, true, kShareDenyWrite),
       DosError::kNone},
      {"read/write, deny none", platform::ShareModeOf(true, true, kShareDenyNone), DosError::kNone},
      {"read, deny read", platform::ShareModeOf(true, false, 0x30), DosError::kSharingViolation},
      {"read/write, deny all", platform::ShareModeOf(true, true, 0x10),
       DosError::kSharingViolation},
  };
  for (const Case& c : cases) {
    platform::OpenedFile held;
    const platform::OpenMode access =
        c.mode.write_access
            ? (c.mode.read_access ? platform::OpenMode::kReadWrite : platform::OpenMode::kWrite)
            : platform::OpenMode::kRead;
    ASSERT_EQ(platform::OpenForKit("C:\\FILEBASE.DAT", access, false, 0666, c.mode, held),
              DosError::kNone)
        << c.holder;
    Bytes bytes;
    EXPECT_EQ(ReadFileBytes("C:\\FILEBASE.DAT", bytes), c.error) << c.holder;
    EXPECT_EQ(bytes, c.error == DosError::kNone ? Bytes{5} : Bytes{}) << c.holder;
    platform::CurrentHost().Close(held.fd);
  }
}

// Wraps the POSIX host and notes every call that could change a file or a folder. A note is also
// written to `report_fd` when it is set: plan makes its run in a child process, whose notes would
// otherwise stay in the child.
class ReadOnlyWatchingHost : public testing::ForwardingHost {
 public:
  std::vector<std::string> changes;
  int reads = 0;
  int report_fd = -1;

  void Note(const std::string& change) {
    changes.push_back(change);
    if (report_fd >= 0) {
      const std::string line = change + "\n";
      ssize_t ignored = write(report_fd, line.data(), line.size());
      (void)ignored;
    }
  }

  void NoteOpen(const std::string& path, const platform::OpenRequest& request) {
    if (request.mode != platform::OpenMode::kRead || request.create || request.truncate) {
      Note("open for change " + path);
    }
  }
  int Open(const std::string& path, const platform::OpenRequest& request) override {
    NoteOpen(path, request);
    return Real().Open(path, request);
  }
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    NoteOpen(PathIn(folder_fd, name), request);
    return Real().OpenAt(folder_fd, name, request);
  }
  // A name in a folder open as a descriptor, by the path the system gives the descriptor.
  static std::string PathIn(int folder_fd, const std::string& name) {
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/fd/" + std::to_string(folder_fd), error);
    return (error ? std::string("?") : folder.string()) + "/" + name;
  }
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    Note("rename " + PathIn(from_folder_fd, from) + " " + PathIn(to_folder_fd, to));
    return Real().RenameAt(from_folder_fd, from, to_folder_fd, to);
  }
  int UnlinkAt(int folder_fd, const std::string& name) override {
    Note("unlink " + PathIn(folder_fd, name));
    return Real().UnlinkAt(folder_fd, name);
  }
  int CreateUnnamedAt(int folder_fd, uint32_t permissions) override {
    Note("open for change " + PathIn(folder_fd, ""));
    return Real().CreateUnnamedAt(folder_fd, permissions);
  }
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    Note("link " + PathIn(folder_fd, name));
    return Real().LinkUnnamedAt(fd, folder_fd, name);
  }
  int64_t Read(int fd, void* buffer, std::size_t bytes) override {
    ++reads;
    return Real().Read(fd, buffer, bytes);
  }
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override {
    ++reads;
    return Real().ReadAt(fd, buffer, bytes, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    Note("write");
    return Real().WriteAt(fd, buffer, bytes, offset);
  }
  int Fsync(int fd) override {
    Note("fsync");
    return Real().Fsync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Note("rename " + from + " " + to);
    return Real().Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    Note("unlink " + path);
    return Real().Unlink(path);
  }
  int Chmod(const std::string& path, uint32_t permissions) override {
    Note("chmod " + path);
    return Real().Chmod(path, permissions);
  }
  int Fchmod(int fd, uint32_t permissions) override {
    Note("fchmod");
    return Real().Fchmod(fd, permissions);
  }
  int Fchown(int fd, uint32_t owner, uint32_t group) override {
    Note("fchown");
    return Real().Fchown(fd, owner, group);
  }
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override {
    // Share-mode marks are read locks; a write lock would keep varnock out.
    if (write_lock) Note("write lock");
    return Real().SetLock(fd, write_lock, start, length);
  }
};

// The system of the proofs below: area 1 with a file, a twin of it under another name, a missing
// file, an extended description, a list of another package's layout and a ZIP that no list names
// with a FILE_ID.DIZ (for plan's runs with varnock's options); area 2 without a folder.
void WriteWatchedSystem(const fs::path& root) {
  using inspect::testing::AreaRecordBytes;
  using inspect::testing::EntryBytes;
  using inspect::testing::Join;
  WriteFile(root / "BBS/ROBODATA/FILEBASE.DAT",
            Join({AreaRecordBytes("Main", "C:\\FILES\\", "MAIN", 0),
                  AreaRecordBytes("Empty", "C:\\NONE\\", "EMPTY", 0)}));
  WriteFile(root / "BBS/ROBODATA/MAIN.FBS",
            Join({EntryBytes("HERE.ZIP", 0, 1, 0, "x"), EntryBytes("GONE.ZIP", 0, 1, 0, "y"),
                  EntryBytes("TWIN.ZIP", 0, 1, 0, "z"), Bytes(3, 0)}));
  WriteFile(root / "FILES/HERE.ZIP", Bytes{1});
  WriteFile(root / "FILES/TWIN.ZIP", Bytes{1});
  WriteFile(root / "BBS/EXTENDED/HERE.EXD", Bytes{'l', 'o', 'n', 'g', 13, 10});
  WriteFile(root / "FILES/FILES.BBS", inspect::testing::Text("Uploads of the week\r\n"
                                                             "-------------------\r\n"
                                                             "AWAY.ZIP    100 12-05-93 Gone\r\n"
                                                             "                | for good\r\n"));
  const std::string zip = e2e::MakeArchive(
      e2e::ArchiveFormat::kZip, {{"FILE_ID.DIZ", "Fresh upload\r\n"}, {"TOOL.EXE", "MZ"}});
  WriteFile(root / "FILES/UNLISTD.ZIP", Bytes(zip.begin(), zip.end()));
}

TEST_F(ReadOnlyFileTest, EveryCommandOnlyReads) {
  WriteWatchedSystem(folder_.path());

  ReadOnlyWatchingHost host;
  int report[2];
  ASSERT_EQ(pipe2(report, O_NONBLOCK), 0);
  host.report_fd = report[1];
  platform::Host* previous = platform::InstallHost(&host);
  // plan runs varnock itself: on area 1 it would save the file base and write FILES.BBS, and it
  // stops with the report on area 2, whose folder is missing (status 3 for a plan that reaches it).
  const std::vector<std::vector<std::string>> runs = {
      {"areas"},
      {"list", "1", "--format", "json"},
      {"list", "2"},
      {"check"},
      {"check", "1"},
      {"plan", "ALL", "/W"},
      {"plan", "ALL"},
      {"plan", "1", "--format", "json"},
      {"plan", "2", "--area-summary"},
      {"files"},
      {"files", "1", "--cp437"},
      {"files", "--format", "html"},
      {"files", "--format", "json", "--new", "9"},
      {"duplicates"},
      {"duplicates", "--content"},
      {"duplicates", "1", "--format", "json"},
      {"plan", "--dialect", "auto", "--diz", "--add-unlisted", "ALL", "/W"},
      {"plan", "1", "--add-unlisted", "--exclude", "*.TMP", "--diz=prefer", "--format", "json"}};
  std::vector<int> statuses;
  std::vector<std::string> outputs;
  for (const auto& arguments : runs) {
    std::string out;
    std::string err;
    statuses.push_back(inspect::RunInspect(arguments, "C:\\BBS", out, err));
    outputs.push_back(out);
  }
  platform::InstallHost(previous);
  close(report[1]);
  std::string reported;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
    reported.append(buffer, got);
  close(report[0]);

  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 1, 1, 3, 3, 1, 3, 0, 0, 0, 0, 0, 1, 0, 3, 1}));
  EXPECT_NE(outputs[5].find("Kit Error #:"), std::string::npos) << outputs[5];
  EXPECT_GT(host.reads, 0);
  EXPECT_EQ(host.changes, std::vector<std::string>{});
  EXPECT_EQ(reported, "");
  // files and duplicates read what they show: the extended description, the missing file, the
  // twin found by its content.
  EXPECT_NE(outputs[9].find("(file missing)"), std::string::npos) << outputs[9];
  EXPECT_NE(outputs[9].find("long"), std::string::npos) << outputs[9];
  EXPECT_NE(outputs[14].find("FILES\\TWIN.ZIP"), std::string::npos) << outputs[14];
  // The runs with varnock's options read the list in its own layout and the archive.
  EXPECT_NE(outputs[16].find("new entry 4 UNLISTD.ZIP (in no list)"), std::string::npos)
      << outputs[16];
  EXPECT_NE(outputs[16].find("Fresh upload"), std::string::npos) << outputs[16];
  EXPECT_NE(outputs[16].find("line 2 passed over (belongs to no entry of the list), lost: ---"),
            std::string::npos)
      << outputs[16];
  // The continuation of an entry whose file is not there goes with it.
  EXPECT_NE(outputs[16].find("line 4 passed over (its file is not in the area folder), lost: "
                             "                | for good"),
            std::string::npos)
      << outputs[16];
  EXPECT_NE(outputs[17].find("\"exclude\": [\"*.TMP\"]"), std::string::npos) << outputs[17];
}

// With --output, the list's file is the one thing written, and not through the host seam of the
// system's files.
TEST_F(ReadOnlyFileTest, FilesWithOutputWritesOnlyItsOutput) {
  WriteWatchedSystem(folder_.path());
  inspect::testing::TempFolder elsewhere;
  const std::string output = (elsewhere.path() / "files.html").string();

  ReadOnlyWatchingHost host;
  platform::Host* previous = platform::InstallHost(&host);
  std::string out;
  std::string err;
  const int status =
      inspect::RunInspect({"files", "--format", "html", "--output", output}, "C:\\BBS", out, err);
  platform::InstallHost(previous);

  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "");
  // The output is written straight to the operating system, relative to its folder's descriptor:
  // through the seam of the system's files nothing is changed at all.
  EXPECT_TRUE(host.changes.empty()) << host.changes.front();
  const Bytes page = inspect::testing::ReadFile(output);
  EXPECT_NE(std::string(page.begin(), page.end()).find("</html>"), std::string::npos);
}

}  // namespace
}  // namespace varnock
