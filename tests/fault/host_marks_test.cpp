// What the host knows of the files a run replaces or creates: owner, group, permission bits and
// symbolic links are kept, new files belong to their folder, a link planted by another user is
// refused, and a settled system's run replaces nothing. Whole runs of the built binary, as root (so
// that the other user, 65534, is a real one the files can be given to).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;
using e2e::FindHost;
using e2e::RunResult;
using e2e::TestSystem;

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
const std::string kLongDescription =
    "A description that is long enough for an extended description file to be written for it";

// Looks at a link itself, not at its target. When lstat fails the test is marked failed but goes
// on with a zeroed struct, whose owner reads as 0, that is root.
struct stat LinkStat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Follows links: for a file base that is a symbolic link this gives the marks of the target.
struct stat FileStat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Both calls follow symbolic links, so a link itself needs lchown. The owner is set first because
// chown may clear set-ID bits that chmod has just set. A failed ASSERT here leaves only this
// helper, not the calling test.
void GiveTo(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

mode_t CurrentUmask() {
  // The mask can be read only by setting it, so it is replaced for a moment and put back at once.
  // It belongs to the whole process: a file made by another thread in between would get the wrong
  // mode.
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

std::vector<std::string> TemporariesBelow(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (IsTemporaryName(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
}

// A one-area system (C:\FILES\MAIN\, base MAIN) whose run adds NEW.ZIP with a long description.
class HostMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.SetAreas({system_.Area("Main", "main", "main")});
    WriteHostFile(Folder() / "old.zip", "old");
    WriteHostFile(Folder() / "new.zip", "new file");
  }
  fs::path Folder() const { return system_.AreaFolder("main"); }
  fs::path FileBase() const { return system_.robodata() / "main.fbs"; }
  fs::path List() const { return Folder() / "files.bbs"; }
  // The file base knows only OLD.ZIP while the list names NEW.ZIP, so the run has an entry to add
  // and must write the file base. Call this before GiveTo, which needs the files to exist.
  void WriteStartingFiles() {
    system_.WriteFileBase("main", {MakeEntry("OLD.ZIP", "an old file")});
    WriteHostFile(List(), "NEW.ZIP " + kLongDescription + "\r\n");
  }

  TestSystem system_;
};

TEST_F(HostMarksTest, ReplacedFilesKeepTheirOwnerGroupAndMode) {
  WriteStartingFiles();
  // Groups other than the owner's id, so that a group taken from the owner shows.
  GiveTo(FileBase(), kOtherUser, 4322, 0664);
  GiveTo(List(), kOtherUser, 100, 0660);
  const std::string old_base = ReadHostFile(FileBase());
  const RunResult run = system_.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_NE(ReadHostFile(FileBase()), old_base) << "the run was to replace the file base";
  ASSERT_NE(ReadHostFile(List()).find("NEW.ZIP"), std::string::npos);
  for (const auto& [path, group, mode] :
       {std::tuple{FileBase(), gid_t{4322}, 0664}, std::tuple{List(), gid_t{100}, 0660}}) {
    const struct stat st = FileStat(path);
    EXPECT_EQ(st.st_uid, kOtherUser) << path;
    EXPECT_EQ(st.st_gid, group) << path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
  }
  EXPECT_TRUE(TemporariesBelow(system_.drive()).empty());
}

TEST_F(HostMarksTest, ReadOnlyFileBaseKeepsItsOwnerAndBecomesWritable) {
  WriteStartingFiles();
  GiveTo(FileBase(), kOtherUser, kOtherGroup, 0444);
  // Changed and unchanged alike: the second run has nothing new to write.
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const RunResult run = system_.Run({"1", "/W"});
    ASSERT_EQ(run.status, 0) << run.output;
    const struct stat st = FileStat(FileBase());
    EXPECT_EQ(st.st_uid, kOtherUser) << "run " << run_number;
    // The owner's write bit is added to the old mode: 0444 | 0200 = 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "run " << run_number;
    // Makes the file read-only again for the second run, which must give the write bit back
    // although the content stays the same.
    ASSERT_EQ(chmod(FileBase().c_str(), 0444), 0);
  }
}

TEST_F(HostMarksTest, NewFilesBelongToTheirFolder) {
  // No file base and no list yet in a second area; the first area's list names new files whose
  // descriptions need extended description files (the first of the folder made by the run's own
  // thread, the later ones by the makers on threads of their own).
  system_.SetAreas({system_.Area("Main", "main", "main"), system_.Area("Two", "two", "two")});
  std::string list = "NEW.ZIP " + kLongDescription + "\r\n";
  for (int i = 2; i <= 6; ++i) {
    WriteHostFile(Folder() / ("new" + std::to_string(i) + ".zip"), "new file");
    list += "NEW" + std::to_string(i) + ".ZIP " + kLongDescription + "\r\n";
  }
  WriteHostFile(List(), list);
  fs::create_directories(system_.extended());
  GiveTo(system_.robodata(), kOtherUser, kOtherGroup, 0775);
  GiveTo(system_.extended(), kOtherUser, 100, 0775);
  GiveTo(system_.AreaFolder("two"), 4321, 4322, 0775);
  const RunResult run = system_.Run({"ALL", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const mode_t new_mode = 0666 & ~CurrentUmask();
  struct Expected {
    fs::path path;
    uid_t owner;
    gid_t group;
  };
  std::vector<Expected> expected = {
      Expected{FileBase(), kOtherUser, kOtherGroup},
      Expected{system_.robodata() / "TWO.FBS", kOtherUser, kOtherGroup},
      Expected{system_.extended() / "NEW.EXD", kOtherUser, 100},
      Expected{system_.AreaFolder("two") / "FILES.BBS", 4321, 4322}};
  for (int i = 2; i <= 6; ++i) {
    expected.push_back({system_.extended() / ("NEW" + std::to_string(i) + ".EXD"), kOtherUser, 100});
  }
  for (const Expected& file : expected) {
    const fs::path path = FindHost(file.path.parent_path(), file.path.filename().string());
    ASSERT_FALSE(path.empty()) << file.path << " was not made";
    const struct stat st = FileStat(path);
    EXPECT_EQ(st.st_uid, file.owner) << path;
    EXPECT_EQ(st.st_gid, file.group) << path;
    EXPECT_EQ(st.st_mode & 07777, new_mode) << path;
  }
}

TEST_F(HostMarksTest, SymbolicLinkFileBaseStaysALinkAndItsTargetIsReplaced) {
  WriteStartingFiles();
  // The file base lives on another disk; the link is the process's own, its target another user's.
  const fs::path elsewhere = system_.drive() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(FileBase(), elsewhere / "main.fbs");
  GiveTo(elsewhere / "main.fbs", kOtherUser, kOtherGroup, 0664);
  // A relative target is resolved from the folder of the link, robodata, hence the two steps up to
  // the drive.
  fs::create_symlink("../../elsewhere/main.fbs", FileBase());
  const RunResult run = system_.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(S_ISLNK(LinkStat(FileBase()).st_mode)) << "the link became a plain file";
  // The text of the link is compared, so a link made anew with an absolute path would fail even if
  // it led to the same file.
  EXPECT_EQ(fs::read_symlink(FileBase()), "../../elsewhere/main.fbs");
  const std::vector<FileEntry> saved = system_.ReadFileBase("main");
  ASSERT_EQ(saved.size(), 2u) << "the file the link points to holds the new file base";
  EXPECT_EQ(FileName(saved[1]), "NEW.ZIP");
  EXPECT_EQ(FileStat(elsewhere / "main.fbs").st_uid, kOtherUser);
  EXPECT_TRUE(TemporariesBelow(system_.drive()).empty());
}

struct PlantedLink {
  const char* what;
  bool list;           // the link is FILES.BBS (otherwise the file base)
  uid_t target_owner;  // the owner of the file outside the system it points to
  bool refused;
  bool target_missing = false;  // the link points to no file at all
};

class PlantedLinkTest : public HostMarksTest, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinkTest, IsFollowedOnlyWhenItGainsItsOwnerNothing) {
  const PlantedLink& c = GetParam();
  WriteStartingFiles();
  const fs::path outside = system_.drive().parent_path() / "outside";
  fs::create_directories(outside);
  const fs::path target = outside / "precious";
  fs::path link = c.list ? List() : FileBase();
  fs::copy_file(link, target);
  if (c.target_missing) {
    // A link to no file is no file for the lookup: it lies under the name that the save of a new
    // file base takes (the DOS name), where the replacement itself meets it.
    fs::remove(link);
    link = link.parent_path() / "MAIN.FBS";
  }
  GiveTo(target, c.target_owner, c.target_owner, 0644);
  fs::remove(link);
  fs::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
  if (c.target_missing) fs::remove(target);
  const std::string before = c.target_missing ? "" : ReadHostFile(target);
  const RunResult run = system_.Run({"1", "/W"});
  if (c.target_missing) {
    ASSERT_EQ(run.status, 2) << c.what << "\n" << run.output;
    EXPECT_EQ(ReportedRoutine(run.output), "KitArrayWrite") << c.what;
    EXPECT_EQ(ReportedKitError(run.output), "261") << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what << ": made through the link";
  } else if (c.refused) {
    ASSERT_EQ(run.status, 2) << c.what << "\n" << run.output;
    // Refused at the first read through it: nothing of the file reaches the run either.
    EXPECT_EQ(ReportedRoutine(run.output), c.list ? "KitFileOpenRead" : "KitArrayRead") << c.what;
    EXPECT_EQ(ReportedKitError(run.output), "261") << c.what;
    EXPECT_EQ(ReadHostFile(target), before) << c.what << ": written through the link";
    EXPECT_EQ(FileStat(target).st_uid, c.target_owner) << c.what;
  } else {
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    EXPECT_NE(ReadHostFile(target), before) << c.what << ": the link was not followed";
  }
  EXPECT_TRUE(S_ISLNK(LinkStat(link).st_mode)) << c.what;
  EXPECT_TRUE(TemporariesBelow(system_.drive()).empty()) << c.what;
  EXPECT_TRUE(TemporariesBelow(outside).empty()) << c.what;
  fs::remove_all(outside);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(PlantedLink{"file base link to root's file", false, 0, true},
                      PlantedLink{"list link to root's file", true, 0, true},
                      PlantedLink{"file base link to the link owner's file", false, kOtherUser,
                                  false},
                      PlantedLink{"list link to the link owner's file", true, kOtherUser, false},
                      PlantedLink{"file base link to a missing file", false, kOtherUser, true,
                                  true}),
    [](const ::testing::TestParamInfo<PlantedLink>& param_info) {
      std::string name = param_info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Inode, modification and change time of every file below the drive.
std::map<std::string, std::vector<int64_t>> Identities(const fs::path& root) {
  std::map<std::string, std::vector<int64_t>> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const struct stat st = FileStat(entry.path());
    // A replacement by rename shows as another inode, a write in place as a new modification time,
    // and a change of owner or mode as a new change time, which a program cannot set back as it
    // can the modification time.
    found[entry.path()] = {static_cast<int64_t>(st.st_ino), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                           st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  return found;
}

// The first run does all the work and the second must find none. Equal content alone would not
// show this, because a file rewritten with the same bytes passes the snapshot check; the
// identities catch it.
TEST(SettledSystemTest, NightlyRunReplacesNothing) {
  TestSystem system;
  BuildFixture(system);
  ASSERT_EQ(system.Run({"ALL", "/W"}).status, 0);
  const Snapshot settled = TakeSnapshot(system.drive());
  const auto identities = Identities(system.drive());
  const RunResult again = system.Run({"ALL", "/W"});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(TakeSnapshot(system.drive()), settled);
  const auto now = Identities(system.drive());
  for (const auto& [path, identity] : identities) {
    const auto found = now.find(path);
    ASSERT_NE(found, now.end()) << path;
    EXPECT_EQ(found->second, identity) << path << " was written (inode, mtime or ctime changed)";
  }
}

TEST(SettledSystemTest, ChecksOfTheWriteStillApply) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "a.zip", "a");
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "A.ZIP a file\r\n");
  ASSERT_EQ(system.Run({"1", "/W"}).status, 0);
  const fs::path list = system.AreaFolder("main") / "files.bbs";
  const std::string settled = ReadHostFile(list);
  // The list is already settled, so the next run has nothing to change in it, yet it must report
  // the read-only file as it would for a real write. Permission bits do not stop root from opening
  // a file, so the refusal has to come from the program's own check.
  ASSERT_EQ(chmod(list.c_str(), 0444), 0);
  const RunResult run = system.Run({"1", "/W"});
  ASSERT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(ReportedRoutine(run.output), "KitOpenWrite");
  EXPECT_EQ(ReportedKitError(run.output), "261");
  EXPECT_EQ(ReadHostFile(list), settled);
}

}  // namespace
}  // namespace varnock::fault
