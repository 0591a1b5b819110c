// A run's backup (--backup DIR, --backup-keep N) and its undo (--undo DIR/RUN) through the whole
// program: after the undo every file of the system is byte for byte, owner and mode what it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"
#include "inspect/json_schema_check.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;

// Every file below a folder: its content, owner, group and mode.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    std::string& value = snapshot[fs::relative(entry.path(), root).string()];
    value = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
            std::to_string(status.st_mode & 07777);
    if (S_ISREG(status.st_mode)) value += " " + ReadHostFile(entry.path());
    if (S_ISLNK(status.st_mode)) value += " -> " + fs::read_symlink(entry.path()).string();
  }
  return snapshot;
}

// The differences of two snapshots, one path a line.
std::string Differences(const Snapshot& before, const Snapshot& after) {
  std::string text;
  for (const auto& [path, value] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      text += "missing: " + path + "\n";
    } else if (found->second != value) {
      text += "changed: " + path + "\n";
    }
  }
  for (const auto& [path, value] : after) {
    if (!before.contains(path)) text += "added: " + path + "\n";
  }
  return text;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.SetAreas(
        {system_.Area("Main", "main", "main"), system_.Area("Fresh", "fresh", "fresh")});
    fs::create_directories(system_.extended());
    system_.WriteFileBase("main", {MakeEntry("OLD.ZIP", "Old file", 3, DosDate(1994, 1, 1), 5),
                                   MakeEntry("GONE.ZIP", "Deleted from disk", 1)});
    const fs::path main = system_.AreaFolder("main");
    WriteHostFile(main / "old.zip", "old", 1995, 5, 5);
    WriteHostFile(main / "new1.zip", "one", 2003, 3, 3);
    WriteHostFile(main / "new2.zip", "two", 2003, 3, 3);
    WriteHostFile(
        main / "unlisted.zip",
        MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ",
                                           "An upload no list names,\r\nwith a description "
                                           "of several lines\r\nfor its extended file"}}),
        2006, 6, 6);
    // The second entry continues on a line of its own, as other packages write it.
    WriteHostFile(main / "files.bbs",
                  "OLD.ZIP      [   3] Old file\r\n"
                  "NEW1.ZIP A short one\r\n"
                  "NEW2.ZIP A description long enough to need an extended description file, "
                  "and long enough to break\r\n"
                  "                    | into two lines\r\n",
                  2004, 4, 4);
    WriteHostFile(system_.AreaFolder("fresh") / "fresh1.zip", "fresh", 2003, 3, 3);
    WriteHostFile(system_.AreaFolder("fresh") / "files.bbs", "FRESH1.ZIP First of a new area\n",
                  2004, 4, 4);
    // Owners and modes of the BBS's own user that a root run must give back.
    for (const fs::path& path : {main / "files.bbs", system_.robodata() / "main.fbs"}) {
      ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
  }
  fs::path Backups() const { return system_.drive().parent_path() / "backups"; }
  std::vector<std::string> RunFolders() const {
    std::vector<std::string> names;
    if (!fs::exists(Backups())) return names;
    for (const auto& entry : fs::directory_iterator(Backups())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  RunResult RunWithBackup(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--backup", Backups().string()});
    RunOptions options;
    options.capture_errors = true;
    return system_.Run(arguments, {}, options);
  }
  RunResult Undo(const std::string& run) const {
    RunOptions options;
    options.capture_errors = true;
    return system_.Run({"--undo", (Backups() / run).string()}, {}, options);
  }

  TestSystem system_;
};

struct RunKind {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const RunKind& kind, std::ostream* out) {
  *out << kind.name;
}

class BackupKindTest : public BackupTest, public ::testing::WithParamInterface<RunKind> {};

TEST_P(BackupKindTest, UndoPutsEveryFileBackAsItWas) {
  const Snapshot before = TakeSnapshot(system_.drive());
  const RunResult run = RunWithBackup(GetParam().arguments);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  ASSERT_NE(Differences(before, TakeSnapshot(system_.drive())), "") << "the run changed nothing";
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(fs::status(Backups()).permissions() & fs::perms::all, fs::perms::owner_all);
  const RunResult undo = Undo(runs[0]);
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_EQ(undo.output, "");
  EXPECT_EQ(Differences(before, TakeSnapshot(system_.drive())), "");
  EXPECT_EQ(TakeSnapshot(system_.drive()), before);
  // A second undo finds every file as it was, and changes nothing.
  const RunResult again = Undo(runs[0]);
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(TakeSnapshot(system_.drive()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BackupKindTest,
    ::testing::Values(RunKind{"Area1", {"1"}}, RunKind{"Area1W", {"1", "/W"}},
                      RunKind{"AllW", {"ALL", "/W"}},
                      RunKind{"AddUnlistedDiz", {"--add-unlisted", "--diz", "1", "/W"}},
                      RunKind{"DialectAuto", {"--dialect", "auto", "ALL"}},
                      RunKind{"NewAreasFirstFileBase", {"2"}}),
    [](const ::testing::TestParamInfo<RunKind>& kind) { return std::string(kind.param.name); });

// A read-only FILES.BBS is made writable only to be deleted: the backup keeps it as it was, so
// that the undo gives it back read-only.
TEST_F(BackupTest, UndoGivesBackADeletedReadOnlyListReadOnly) {
  const fs::path list = system_.AreaFolder("main") / "files.bbs";
  ASSERT_EQ(chmod(list.c_str(), 0440), 0);
  const Snapshot before = TakeSnapshot(system_.drive());
  const RunResult run = RunWithBackup({"1"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  ASSERT_FALSE(fs::exists(list));
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 1u);
  const RunResult undo = Undo(runs[0]);
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_EQ(Differences(before, TakeSnapshot(system_.drive())), "");
}

TEST_F(BackupTest, ManifestNotesEveryFileAndKeepsOldContentByLink) {
  const fs::path list = system_.AreaFolder("main") / "files.bbs";
  struct stat old_list {};
  ASSERT_EQ(stat(list.c_str(), &old_list), 0);
  const RunResult run = RunWithBackup({"ALL"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 1u);
  const std::string manifest = ReadHostFile(Backups() / runs[0] / "manifest.jsonl");
  EXPECT_NE(manifest.find("{\"arguments\":[\"--backup\",\"" + Backups().string() + "\",\"ALL\"]"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("\"format\":{\"name\":\"varnock-backup\",\"version\":1}"),
            std::string::npos);
  EXPECT_NE(
      manifest.find("\"action\":\"created\",\"dos_path\":\"C:\\\\BBS\\\\ROBODATA\\\\FRESH.FBS\""),
      std::string::npos)
      << manifest;
  EXPECT_NE(
      manifest.find("{\"action\":\"deleted\",\"dos_path\":\"C:\\\\FILES\\\\MAIN\\\\FILES.BBS\","
                    "\"file\":3,\"group\":2345,\"host_path\":\"" +
                    list.string() + "\",\"kept\":\"000003\",\"mode\":416,"),
      std::string::npos)
      << manifest;
  // The deleted list lives on as a name of the same file (the same file system): no copy.
  struct stat kept {};
  ASSERT_EQ(stat((Backups() / runs[0] / "000003").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, old_list.st_ino);
}

TEST_F(BackupTest, InspectListsTheRunsAndTheirFiles) {
  ASSERT_EQ(RunWithBackup({"1", "/W"}).status, 0);
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(Undo(runs[0]).status, 0);
  const std::string list = (system_.AreaFolder("main") / "files.bbs").string();
  const RunResult text =
      RunProgram({VARNOCK_INSPECT_BINARY, "backups", Backups().string()}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.rows.at(0),
            runs[0] + "  varnock --backup " + Backups().string() + " 1 /W  (undone)");
  EXPECT_NE(text.output.find("\n  replaced  C:\\FILES\\MAIN\\FILES.BBS  " + list + "\n"),
            std::string::npos)
      << text.output;
  const RunResult json =
      RunProgram({VARNOCK_INSPECT_BINARY, "backups", Backups().string(), "--format", "json"}, {});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(inspect::testing::JsonSchemaProblems("backups", json.output), "");
  EXPECT_NE(json.output.find("\"mode\": \"0640\""), std::string::npos) << json.output;
}

TEST_F(BackupTest, FileTheBbsChangedSinceIsLeftAndNamed) {
  const Snapshot before = TakeSnapshot(system_.drive());
  ASSERT_EQ(RunWithBackup({"1", "/W"}).status, 0);
  const fs::path list = system_.AreaFolder("main") / "files.bbs";
  WriteHostFile(list, "NEW1.ZIP Changed by the BBS\r\n");
  const RunResult undo = Undo(RunFolders().at(0));
  EXPECT_EQ(undo.status, 1) << undo.errors;
  EXPECT_NE(undo.errors.find("varnock: left C:\\FILES\\MAIN\\FILES.BBS (host " + list.string() +
                             "): changed since the run\n"),
            std::string::npos)
      << undo.errors;
  EXPECT_EQ(ReadHostFile(list), "NEW1.ZIP Changed by the BBS\r\n");
  // Every other file is back.
  Snapshot now = TakeSnapshot(system_.drive());
  const std::string key = fs::relative(list, system_.drive()).string();
  now.erase(key);
  Snapshot expected = before;
  expected.erase(key);
  EXPECT_EQ(Differences(expected, now), "");
}

TEST_F(BackupTest, OlderRunIsRefusedWhileANewerOneOfTheSameFilesIsNotUndone) {
  ASSERT_EQ(RunWithBackup({"1", "/W"}).status, 0);
  WriteHostFile(system_.AreaFolder("main") / "new3.zip", "three");
  const fs::path list = system_.AreaFolder("main") / "files.bbs";
  WriteHostFile(list, ReadHostFile(list) + "NEW3.ZIP A third one\r\n");
  ASSERT_EQ(RunWithBackup({"1", "/W"}).status, 0);
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 2u);
  const Snapshot after_both = TakeSnapshot(system_.drive());

  const RunResult refused = Undo(runs[0]);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("the later run " + runs[1] + " changed"), std::string::npos)
      << refused.errors;
  EXPECT_EQ(TakeSnapshot(system_.drive()), after_both) << "a refused undo changes nothing";

  EXPECT_EQ(Undo(runs[1]).status, 0);
  // The BBS's own change between the runs is the newer run's old content: it comes back.
  EXPECT_NE(ReadHostFile(list).find("NEW3.ZIP A third one"), std::string::npos);
  const RunResult older = Undo(runs[0]);
  EXPECT_EQ(older.status, 1) << "the list the BBS changed between the runs is left";
  EXPECT_NE(older.errors.find("FILES.BBS"), std::string::npos) << older.errors;
}

TEST_F(BackupTest, BothUndoneNewestFirstGiveTheFirstState) {
  const Snapshot before = TakeSnapshot(system_.drive());
  ASSERT_EQ(RunWithBackup({"1", "/W"}).status, 0);
  ASSERT_EQ(RunWithBackup({"--add-unlisted", "1", "/W"}).status, 0);
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Undo(runs[1]).status, 0);
  EXPECT_EQ(Undo(runs[0]).status, 0);
  EXPECT_EQ(Differences(before, TakeSnapshot(system_.drive())), "");
}

TEST_F(BackupTest, OnlyTheNewestRunsAreKept) {
  const fs::path main = system_.AreaFolder("main");
  for (int round = 0; round < 4; ++round) {
    // Each run finds a new upload, so that each changes the file base.
    WriteHostFile(main / ("up" + std::to_string(round) + ".zip"), "u");
    const RunResult run = RunWithBackup({"--backup-keep", "2", "--add-unlisted", "1"});
    ASSERT_EQ(run.status, 0) << run.errors;
  }
  const std::vector<std::string> runs = RunFolders();
  EXPECT_EQ(runs.size(), 2u);
  // A run that changes nothing leaves no folder.
  ASSERT_EQ(RunWithBackup({"--backup-keep", "2", "--add-unlisted", "1"}).status, 0);
  EXPECT_EQ(RunFolders(), runs);
}

TEST_F(BackupTest, BackupThatCannotBeMadeStopsTheRunBeforeAnyChange) {
  const Snapshot before = TakeSnapshot(system_.drive());
  WriteHostFile(Backups(), "a file, not a folder");
  const RunResult run = RunWithBackup({"ALL", "/W"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("cannot keep the backup"), std::string::npos) << run.errors;
  EXPECT_EQ(TakeSnapshot(system_.drive()), before);
}

TEST_F(BackupTest, UndoOfWhatIsNoRunIsAnError) {
  fs::create_directories(Backups() / "20270101T000000.000000Z-1");
  WriteHostFile(Backups() / "20270101T000000.000000Z-1" / "manifest.jsonl", "{\"format\":1}\n");
  for (const std::string run : {"20270101T000000.000000Z-1", "missing"}) {
    const RunResult undo = Undo(run);
    EXPECT_EQ(undo.status, 2) << run;
    EXPECT_NE(undo.errors.find("cannot undo"), std::string::npos) << undo.errors;
  }
}

}  // namespace
}  // namespace varnock::e2e
