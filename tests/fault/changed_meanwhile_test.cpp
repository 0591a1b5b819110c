// Files that another program changes between the run's read and its replace, and a disk that fills
// up while lines are written. The runs are whole runs in a forked child whose platform host is
// wrapped, so that the other program's change lands at an exact moment: just as the run is about to
// replace or delete the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "platform/forwarding_host.h"
#include "platform/host/host.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;
using e2e::TestSystem;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The POSIX host, except that whenever the run opens a file whose path holds `part` to hold it for
// its replace or delete (every second open for reading: the first is the read of the area's
// update), `change` is called first, up to `times` times; and that a WriteAt fails with ENOSPC when
// `disk_full` is set.
class MeddlingHost final : public testing::ForwardingHost {
 public:
  std::string part;
  int times = 0;
  std::function<void()> change;
  bool disk_full = false;

  int Open(const std::string& path, const platform::OpenRequest& request) override {
    Meddle(path, request);
    return Real().Open(path, request);
  }
  // Files are opened relative to their folder's descriptor: the name is compared.
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    Meddle(name, request);
    return Real().OpenAt(folder_fd, name, request);
  }
  // Where set, the change is made instead right after the flush of a temporary in this folder:
  // between the flush and the rename into place.
  fs::path flushed_in;
  int Fsync(int fd) override {
    const int result = Real().Fsync(fd);
    MeddleWithTemporary(fd, flushed_in);
    return result;
  }
  // Where set, the change is made instead right after the first write of a temporary in this
  // folder: while the new file is being written.
  fs::path written_in;
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    if (disk_full) return -ENOSPC;
    const int64_t written = Real().WriteAt(fd, buffer, bytes, offset);
    if (offset == 0) MeddleWithTemporary(fd, written_in);
    return written;
  }

 private:
  void Meddle(const std::string& path, const platform::OpenRequest& request) {
    if (flushed_in.empty() && written_in.empty() && request.mode == platform::OpenMode::kRead &&
        !request.directory && !request.entry_itself &&
        Lower(path).find(part) != std::string::npos && ++reads_ % 2 == 0 && times > 0) {
      --times;
      change();
    }
  }

  // The change, when `fd` is a temporary in `folder` (set).
  void MeddleWithTemporary(int fd, const fs::path& folder) {
    if (folder.empty() || times <= 0) return;
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error && path.parent_path() == folder &&
        path.filename().string().starts_with(".varnock-tmp.")) {
      --times;
      change();
    }
  }

  int reads_ = 0;
};

// Runs varnock with `arguments` in a child whose host is a MeddlingHost set up by `prepare`.
ChildRun RunWithHost(const TestSystem& system, const std::vector<std::string>& arguments,
                     const std::function<void(MeddlingHost&)>& prepare) {
  return RunVarnockInChild(system, arguments, [&] {
    auto* host = new MeddlingHost;
    prepare(*host);
    platform::InstallHost(host);
  });
}

struct Meddling {
  const char* what;
  bool list;            // the other program changes FILES.BBS (otherwise the file base)
  bool write_switch;    // /W
  int changes;          // how many times in a row it changes the file just before the replace
  const char* refused;  // the routine reported, or "" when the run ends well
  bool after_flush = false;  // the change comes after the new file's flush, before its rename
  bool backup = false;       // --backup (a new FILES.BBS is kept before the file base is saved)
  bool while_written = false;  // the change comes while the new file is written
};

class ChangedMeanwhileTest : public ::testing::TestWithParam<Meddling> {};

// One area with two entries, the files of both, and a list naming a third file. The other
// program bumps the first entry's counter in place (a download), or appends a line for a new upload
// to FILES.BBS; every change of the series is its own.
TEST_P(ChangedMeanwhileTest, TheOtherProgramsChangeIsKept) {
  const Meddling& c = GetParam();
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  for (const char* name : {"one.zip", "two.zip", "three.zip"}) WriteHostFile(folder / name, name);
  system.WriteFileBase("main", {MakeEntry("ONE.ZIP", "one", 1), MakeEntry("TWO.ZIP", "two", 2)});
  WriteHostFile(folder / "files.bbs", "THREE.ZIP the third\r\n");
  const fs::path base = system.robodata() / "main.fbs";
  const fs::path list = folder / "files.bbs";
  int16_t counter = 100;
  int upload = 0;
  std::vector<std::string> arguments = {"1"};
  if (c.write_switch) arguments.push_back("/W");
  if (c.backup) {
    arguments.insert(arguments.begin(),
                     {"--backup", (system.drive().parent_path() / "backups").string()});
  }
  const ChildRun run =
      RunWithHost(system, arguments, [&](MeddlingHost& host) {
        host.part = c.list ? "files.bbs" : "main.fbs";
        host.times = c.changes;
        if (c.after_flush) host.flushed_in = c.list ? folder : system.robodata();
        if (c.while_written) host.written_in = c.list ? folder : system.robodata();
        host.change = [&, c] {
          if (c.list) {
            const std::string number = std::to_string(++upload);
            WriteHostFile(folder / ("up" + number + ".zip"), "upload");
            WriteHostFile(list, ReadHostFile(list) + "UP" + number + ".ZIP an upload\r\n");
          } else {
            std::string bytes = ReadHostFile(base);
            ++counter;
            bytes[109] = static_cast<char>(counter & 0xFF);
            bytes[110] = static_cast<char>(counter >> 8);
            const int fd = open(base.c_str(), O_WRONLY);
            if (fd < 0 || pwrite(fd, bytes.data() + 109, 2, 109) != 2) _exit(98);
            close(fd);
          }
        };
      });
  const std::string what = std::string(c.what) + "\n" + run.screen;
  const std::vector<FileEntry> saved = system.ReadFileBase("main");
  ASSERT_GE(saved.size(), 2u) << what;
  if (std::string(c.refused).empty()) {
    ASSERT_EQ(run.status, 0) << what;
    ASSERT_EQ(saved.size(), c.list ? 3u + static_cast<std::size_t>(c.changes) : 3u) << what;
    if (!c.list) {
      EXPECT_EQ(Counter(saved[0]), 100 + c.changes) << what;
    }
    for (int u = 1; c.list && u <= c.changes; ++u) {
      EXPECT_EQ(FileName(saved[2 + static_cast<std::size_t>(u)]), "UP" + std::to_string(u) + ".ZIP")
          << what;
    }
    return;
  }
  ASSERT_EQ(run.status, 2) << what;
  EXPECT_EQ(ReportedRoutine(run.screen), c.refused) << what;
  EXPECT_EQ(ReportedKitError(run.screen), "288") << what;
  if (!c.list) {
    EXPECT_EQ(saved.size(), 2u) << what << ": the refused file base was written";
    EXPECT_EQ(Counter(saved[0]), 100 + c.changes) << what;
  } else {
    EXPECT_NE(ReadHostFile(list).find("UP" + std::to_string(c.changes) + ".ZIP an upload"),
              std::string::npos)
        << what << ": the refused list was written or deleted";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meddlings, ChangedMeanwhileTest,
    ::testing::Values(
        Meddling{"counter bumped before each of three saves", false, true, 3, ""},
        Meddling{"counter bumped before each of four saves", false, true, 4, "KitArrayWrite"},
        Meddling{"upload listed before each of three rewrites", true, true, 3, ""},
        Meddling{"upload listed before each of four rewrites", true, true, 4, "KitOpenWrite"},
        Meddling{"upload listed before each of three deletes", true, false, 3, ""},
        Meddling{"upload listed before each of four deletes", true, false, 4, "KitKillFiles"},
        Meddling{"counter bumped after the flush of the new file base", false, true, 1, "", true},
        Meddling{"upload listed after the flush of the new list", true, true, 1, "", true},
        // With a backup the new list is written, and kept in the backup, before the file base is
        // saved: a change found then or later still starts the area again.
        Meddling{"upload listed before each of three rewrites with a backup", true, true, 3, "",
                 false, true},
        Meddling{"upload listed before each of four rewrites with a backup", true, true, 4,
                 "KitOpenWrite", false, true},
        Meddling{"upload listed while the new list is written with a backup", true, true, 1, "",
                 false, true, true},
        Meddling{"upload listed after the flush of the new list with a backup", true, true, 1, "",
                 true, true}),
    [](const ::testing::TestParamInfo<Meddling>& param_info) {
      std::string name = param_info.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A full disk while lines go out: the report names KitWriteFileString with its result and kit
// error 11, and each file is old or new. The disk is a small tmpfs where the test may mount one,
// otherwise the host seam answers every write with ENOSPC.
struct FullDisk {
  const char* what;
  bool exd;  // the line that does not fit is an extended description's (otherwise FILES.BBS's)
};

class FullDiskTest : public ::testing::TestWithParam<FullDisk> {};

TEST_P(FullDiskTest, ReportNamesTheWriteOfTheLine) {
  const FullDisk& c = GetParam();
  TestSystem system;
  const bool mounted =
      mount("tmpfs", system.drive().c_str(), "tmpfs", 0, "size=256k,nr_inodes=1000") == 0;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  fs::create_directories(system.extended());
  // Entries whose files are not there keep their dates: the file base itself does not change.
  std::vector<FileEntry> entries;
  for (int i = 0; i < 200; ++i) {
    entries.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "a stored description"));
  }
  std::string list_text = "OLD.ZIP an old line\r\n";
  if (c.exd) {
    WriteHostFile(folder / "new.zip", "new");
    list_text = "NEW.ZIP " + std::string(60, 'x') + " " + std::string(40, 'y') + "\r\n";
  }
  system.WriteFileBase("main", entries);
  WriteHostFile(folder / "files.bbs", list_text);
  if (mounted) {
    // Fill the disk to its last byte.
    const int fd = open((system.drive() / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  const Snapshot before = TakeSnapshot(system.drive());
  const ChildRun run =
      RunWithHost(system, {"1", "/W"}, [&](MeddlingHost& host) { host.disk_full = !mounted; });
  const std::string what =
      std::string(c.what) + (mounted ? " (tmpfs)" : " (host seam)") + "\n" + run.screen;
  const Snapshot after = WithoutTemporaries(TakeSnapshot(system.drive()));
  if (mounted) umount(system.drive().c_str());
  ASSERT_EQ(run.status, 2) << what;
  EXPECT_EQ(ReportedRoutine(run.screen), "KitWriteFileString") << what;
  EXPECT_NE(run.screen.find("Function Error #: -1"), std::string::npos) << what;
  EXPECT_EQ(ReportedKitError(run.screen), "11") << what;
  EXPECT_EQ(after, before) << what << ": a file is not its old content";
}

INSTANTIATE_TEST_SUITE_P(Files, FullDiskTest,
                         ::testing::Values(FullDisk{"FILES.BBS rewrite", false},
                                           FullDisk{"extended description", true}),
                         [](const ::testing::TestParamInfo<FullDisk>& param_info) {
                           return param_info.param.exd ? "ExtendedDescription" : "FilesBbs";
                         });

// The area folder on a read-only file system (a tmpfs remounted read-only, where the test may
// mount one): `1 /W` is refused at the open of FILES.BBS with write protect, kit error 339, as the
// create of its temporary would be, whether its content would change or not. (The file base, in
// another folder, is saved before.)
TEST(ReadOnlyMountTest, TheOpenIsRefusedWhateverTheContent) {
  for (const bool settled : {false, true}) {
    const std::string what = settled ? "the list as /W writes it" : "a list that /W changes";
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    const fs::path folder = system.AreaFolder("main");
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    WriteHostFile(folder / "one.zip", "one");
    system.WriteFileBase("main", {MakeEntry("ONE.ZIP", "the first", 1)});
    WriteHostFile(folder / "files.bbs", "TWO.ZIP a file that is not there\r\n");
    if (settled) {
      const e2e::RunResult first = system.Run({"1", "/W"});
      ASSERT_EQ(first.status, 0) << first.output;
    }
    const bool read_only =
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const Snapshot before = TakeSnapshot(system.drive());
    const ChildRun run = RunWithHost(system, {"1", "/W"}, [](MeddlingHost&) {});
    const Snapshot after = TakeSnapshot(system.drive());
    umount(folder.c_str());
    ASSERT_TRUE(read_only) << what;
    ASSERT_EQ(run.status, 2) << what << "\n" << run.screen;
    EXPECT_EQ(ReportedRoutine(run.screen), "KitOpenWrite") << what << "\n" << run.screen;
    EXPECT_NE(run.screen.find("Function Error #: -1"), std::string::npos) << what;
    EXPECT_EQ(ReportedKitError(run.screen), "339") << what;
    EXPECT_EQ(after.at("files/main/files.bbs"), before.at("files/main/files.bbs")) << what;
  }
}

// The POSIX host, except that no file is put in place under a name of an extended description
// file: its link (or rename) fails with EIO.
class NoExtendedDescriptionHost final : public testing::ForwardingHost {
 public:
  int LinkUnnamed(int fd, const std::string& path) override {
    if (IsExtendedDescription(path)) return -EIO;
    return Real().LinkUnnamed(fd, path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (IsExtendedDescription(to)) return -EIO;
    return Real().Rename(from, to);
  }
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    if (IsExtendedDescription(name)) return -EIO;
    return Real().LinkUnnamedAt(fd, folder_fd, name);
  }
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    if (IsExtendedDescription(to)) return -EIO;
    return Real().RenameAt(from_folder_fd, from, to_folder_fd, to);
  }
  bool TakesCallsFromThreads() const override { return true; }

 private:
  static bool IsExtendedDescription(const std::string& path) { return Lower(path).ends_with(".exd"); }
};

// The extended description files are made while the file base is written, and before it is put
// in place: when they cannot be made, the report names their close, as it did when they were made
// before the file base was written, and every file is as it was.
TEST(ExtendedDescriptionFailureTest, IsReportedAsTheCloseAndLeavesTheFileBase) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  fs::create_directories(system.extended());
  system.WriteFileBase("main", {MakeEntry("OLD.ZIP", "an old entry")});
  WriteHostFile(folder / "old.zip", "old");
  std::string list;
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "NEW" + std::to_string(i) + ".ZIP";
    WriteHostFile(folder / Lower(name), name);
    list += name + " " + std::string(50, 'x') + " " + std::to_string(i) + "\r\n";
  }
  WriteHostFile(folder / "files.bbs", list);
  const Snapshot before = TakeSnapshot(system.drive());
  const ChildRun run = RunVarnockInChild(system, {"1", "/W"}, [] {
    platform::InstallHost(new NoExtendedDescriptionHost);
  });
  const Snapshot after = WithoutTemporaries(TakeSnapshot(system.drive()));
  ASSERT_EQ(run.status, 2) << run.screen;
  EXPECT_EQ(ReportedRoutine(run.screen), "KitCloseFileM") << run.screen;
  EXPECT_EQ(ReportedKitError(run.screen), "12") << run.screen;
  EXPECT_EQ(after, before) << run.screen;
}

}  // namespace
}  // namespace varnock::fault
