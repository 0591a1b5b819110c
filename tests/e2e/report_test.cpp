// Runs that end in the unexpected-error report: its lines, the stop line and the exit status.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;

void ExpectReport(const RunResult& run, const std::string& routine, const std::string& result,
                  const std::string& error, const std::string& what) {
  EXPECT_EQ(run.status, 2) << what;
  EXPECT_EQ(run.Row(1), "A Unexpected Error Has Occured.") << what << run.output;
  EXPECT_EQ(run.Row(2), "Function:         " + routine) << what;
  EXPECT_EQ(run.Row(3), "Function Error #: " + result) << what;
  EXPECT_EQ(run.Row(4), "Kit Error #:      " + error) << what;
  EXPECT_EQ(run.Row(5), "") << what;
  EXPECT_EQ(run.Row(7), "Thank You.") << what;
  EXPECT_EQ(run.Row(9), "") << what;
  EXPECT_EQ(run.Row(10), "") << what;
  EXPECT_EQ(run.Row(11), "STOP in module VARNOCK  at address 1000:0000") << what;
  // Standard input and output are not the console: no prompt, no wait.
  EXPECT_EQ(run.output.find("Hit any key"), std::string::npos) << what;
  for (const std::string& row : run.rows) EXPECT_LE(row.size(), 80u) << row;
}

TEST(ReportTest, MissingExtendedFolder) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  fs::remove_all(system.extended());
  WriteHostFile(system.AreaFolder("main") / "long.zip", "x");
  const std::string list = "LONG.ZIP " + std::string(60, 'y') + "\r\n";
  WriteHostFile(system.AreaFolder("main") / "files.bbs", list);
  const RunResult run = system.Run({"1"});
  ExpectReport(run, "KitOpenWrite", "-1", "259", "no Extended folder");
  // Nothing was saved or lost: the list still holds the description, the base was not written.
  EXPECT_EQ(ReadHostFile(system.AreaFolder("main") / "files.bbs"), list);
  EXPECT_TRUE(FindHost(system.robodata(), "main.fbs").empty());
}

TEST(ReportTest, MissingAreaFolder) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  fs::remove_all(system.AreaFolder("main"));
  ExpectReport(system.Run({"ALL"}), "KitFileOpenRead", "-1", "259", "no area folder");

  // With entries to refresh, the lookup of the first one meets the missing folder.
  system.WriteFileBase("main", {MakeEntry("A.ZIP", "a")});
  ExpectReport(system.Run({"ALL"}), "KitFileInformation", "-1", "259", "no area folder, entries");
}

TEST(ReportTest, ReadOnlyFilesBbsUnderTheSwitch) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "new.zip", "n");
  const fs::path list = system.AreaFolder("main") / "files.bbs";
  WriteHostFile(list, "NEW.ZIP brand new\r\n");
  chmod(list.c_str(), 0444);
  ExpectReport(system.Run({"1", "/W"}), "KitOpenWrite", "-1", "261", "read-only FILES.BBS");
  // The file base was saved before FILES.BBS was touched, with the new entry in it.
  const auto saved = system.ReadFileBase("main");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(Description(saved[0]), "brand new");
  EXPECT_EQ(ReadHostFile(list), "NEW.ZIP brand new\r\n");
}

TEST(ReportTest, NoTemporaryFileIsLeftAfterAReport) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  fs::remove_all(system.extended());
  WriteHostFile(system.AreaFolder("main") / "long.zip", "x");
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "LONG.ZIP " + std::string(60, 'y'));
  ASSERT_EQ(system.Run({"1"}).status, 2);
  for (const auto& entry : fs::recursive_directory_iterator(system.drive())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "main" || name == "files" || name == "bbs" || name == "robodata" ||
                name == "filebase.dat" || name == "long.zip" || name == "files.bbs")
        << entry.path();
  }
}

}  // namespace
}  // namespace varnock::e2e
