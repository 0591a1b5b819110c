// The start of a run: the screen, the early ends, the command line and the area selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the program from the command line to the screen and checks what it leaves on disk. A test
// builds a TestSystem, usually gives it an area list and some host files, and passes arguments to
// Run. The RunResult is then read by exit status, by numbered screen row or as whole output, and
// the host folders are checked for a written file base or a changed FILES.BBS. SetAreas has to
// come before Run wherever areas are to be worked on. The usage text below is shared by the early
// ends and the normal run, which both show it on row 8.
const char* const kUsage =
    "Use Varnock [All] or [#] [/W].  All - All File Areas, # - Single File Area";

TEST(StartupTest, EarlyEndsShowTheirMessageAndExitWithOne) {
  struct Case {
    const char* what;
    std::string robofx;
    bool make_list;
    int row;
    std::string text;
  };
  // An unset and an empty ROBOFX are separate cases that must give the same message. Only the last
  // case leaves out the area list, so the folder cases fail on the folder alone.
  const std::vector<Case> cases = {
      {"ROBOFX unset", kUnset, true, 5,
       "Error:  Varnock Requires The 'ROBOFX' Environment Var Set To Your Main"},
      {"ROBOFX empty", "", true, 5,
       "Error:  Varnock Requires The 'ROBOFX' Environment Var Set To Your Main"},
      {"no system folder", "C:\\NOPE", true, 18, "Cannot Find \"C:\\NOPE\" for a system dir"},
      {"unmapped drive", "Q:\\BBS", true, 18, "Cannot Find \"Q:\\BBS\" for a system dir"},
      {"no area list", "C:\\BBS", false, 18, "Cannot Find C:\\BBS\\RoboData\\FileBase.Dat"},
  };
  for (const Case& c : cases) {
    TestSystem system;
    if (c.make_list) system.SetAreas({system.Area("Main", "main", "main")});
    // ALL with /W asks for work on every area, so a run that failed to stop early would go on to
    // process them.
    const RunResult run = system.Run({"ALL", "/W"}, {{"ROBOFX", c.robofx}});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.Row(c.row), c.text) << c.what;
    EXPECT_EQ(run.Row(8), kUsage) << c.what;
    // The ROBOFX message runs over two rows. Only the first 24 characters of the second, the
    // length of the expected text, are compared, so whatever follows on that row is free to
    // change.
    if (c.row == 5) {
      EXPECT_EQ(run.Row(6).substr(0, 24), "RoboFx System Directory!") << c.what;
    }
    // Nothing was touched: no file base was written.
    EXPECT_FALSE(fs::exists(system.robodata() / "MAIN.FBS")) << c.what;
  }
}

TEST(StartupTest, HelpAndVersionEndBeforeAnything) {
  for (const char* ask : {"--help", "-h", "/?"}) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    // A normal run deletes the FILES.BBS of an area it works on, so finding this text unchanged
    // shows that the run ended first.
    demo::WriteHostFile(system.AreaFolder("main") / "files.bbs", "A.ZIP x\r\n");
    const RunResult run = system.Run({ask});
    EXPECT_EQ(run.status, 0) << ask;
    EXPECT_NE(run.output.find("Usage: varnock"), std::string::npos) << ask;
    EXPECT_EQ(demo::ReadHostFile(system.AreaFolder("main") / "files.bbs"), "A.ZIP x\r\n") << ask;
    EXPECT_FALSE(fs::exists(system.robodata() / "MAIN.FBS")) << ask;
  }
  // No area list is set here: the version has to be printed without one. The whole output is
  // compared, so a banner or a blank line before it would fail the test.
  TestSystem system;
  const RunResult run = system.Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "varnock " VARNOCK_VERSION "\n");
}

// A wrong option is one line on standard error and status 1; nothing is read or written and no
// screen is drawn.
TEST(StartupTest, UsageErrorsStopBeforeAnything) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The first case puts valid arguments after the wrong option, and they must not rescue the run.
  // The others cover a missing value, a value outside the accepted ones and a value given to an
  // option that takes none.
  const std::vector<Case> cases = {
      {{"--frobnicate", "ALL", "/W"},
       "varnock: unknown option '--frobnicate' (see varnock --help)\n"},
      {{"--dialect"}, "varnock: option '--dialect' needs a value (see varnock --help)\n"},
      {{"--dialect=dos", "/W"},
       "varnock: option '--dialect' takes robofx or auto, not 'dos' (see varnock --help)\n"},
      {{"--version=2"}, "varnock: option '--version' takes no value (see varnock --help)\n"},
  };
  for (const Case& c : cases) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    demo::WriteHostFile(system.AreaFolder("main") / "files.bbs", "A.ZIP x\r\n");
    demo::WriteHostFile(system.AreaFolder("main") / "a.zip", "zip");
    RunOptions options;
    // Without this the test could not tell the message on standard error from screen output, which
    // must stay empty.
    options.capture_errors = true;
    const RunResult run = system.Run(c.arguments, {}, options);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.errors, c.message);
    EXPECT_EQ(run.output, "") << c.message;
    EXPECT_EQ(demo::ReadHostFile(system.AreaFolder("main") / "files.bbs"), "A.ZIP x\r\n");
    EXPECT_TRUE(FindHost(system.robodata(), "main.fbs").empty()) << c.message;
  }
}

TEST(StartupTest, NormalRunShowsBannerUsageAndRange) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const RunResult run = system.Run({"ALL"});
  // The row checks below mean nothing if the run ended early, so a failure here stops the test and
  // prints the screen.
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.Row(1).find("Varnock " VARNOCK_VERSION), std::string::npos);
  for (int row = 2; row <= 6; ++row) EXPECT_FALSE(run.Row(row).empty()) << row;
  EXPECT_EQ(run.Row(7), "");
  EXPECT_EQ(run.Row(8), kUsage);
  EXPECT_EQ(run.Row(9), "");
  EXPECT_EQ(run.Row(10), "Processing Area(s) 1 To 1");
  EXPECT_EQ(run.Row(11), "Working On Area # 1 - Main");
  EXPECT_EQ(run.Row(13), "Adding New Entries From Files.Bbs");
}

// Which areas a command line works on: a worked area gets its file base written.
TEST(StartupTest, CommandLineSelectsAreas) {
  struct Case {
    std::vector<std::string> arguments;
    // The text expected after "Processing Area(s) ", first and last area.
    std::string range;
    // Area numbers counted from 1, as on the command line.
    std::vector<int> worked;
    bool rewritten;  // FILES.BBS rewritten (/W) rather than deleted
  };
  // With three areas, 99 is lowered to 3 and -5 raised to 1. Halves go to the even number, so both
  // 1.5 and 2.5 give 2. Text that is no number, or no argument at all, gives area 1. ALL counts in
  // either case but only as an exact argument: "ALL " and "ALL/W" fall back to area 1, though the
  // latter still turns on the rewrite. A second number, as in 2 /w 3, is ignored.
  const std::vector<Case> cases = {
      {{}, "1 To 1", {1}, false},
      {{"all"}, "1 To 3", {1, 2, 3}, false},
      {{"ALL", "/W"}, "1 To 3", {1, 2, 3}, true},
      {{"ALL/W"}, "1 To 1", {1}, true},
      {{"ALL "}, "1 To 1", {1}, false},
      {{"2"}, "2 To 2", {2}, false},
      {{"2", "/w", "3"}, "2 To 2", {2}, true},
      {{"/W"}, "1 To 1", {1}, true},
      {{"99"}, "3 To 3", {3}, false},
      {{"-5"}, "1 To 1", {1}, false},
      {{"2.5"}, "2 To 2", {2}, false},
      {{"1.5"}, "2 To 2", {2}, false},
      {{"files"}, "1 To 1", {1}, false},
      // Options before the command text leave its reading as it was.
      {{"--dialect", "robofx", "2", "/W"}, "2 To 2", {2}, true},
      {{"--dialect=robofx", "--", "all"}, "1 To 3", {1, 2, 3}, false},
      {{"--", "3"}, "3 To 3", {3}, false},
  };
  for (const Case& c : cases) {
    TestSystem system;
    system.SetAreas({system.Area("One", "one", "one"), system.Area("Two", "two", "two"),
                     system.Area("Three", "three", "three")});
    const char* const folders[] = {"one", "two", "three"};
    // Each folder needs a FILES.BBS beforehand, even an empty one, or its deletion could not be
    // told from its never having existed.
    for (const char* folder : folders) {
      demo::WriteHostFile(system.AreaFolder(folder) / "files.bbs", "");
    }
    std::string shown;
    // The brackets make a trailing space visible in a failure message, as in [ALL ].
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    const RunResult run = system.Run(c.arguments);
    EXPECT_EQ(run.status, 0) << shown << run.output;
    EXPECT_EQ(run.Row(10), "Processing Area(s) " + c.range) << shown;
    // For the argument 2 without /W, area 2 must have a file base and no FILES.BBS, while areas 1
    // and 3 must have no file base and keep their FILES.BBS.
    for (int area = 1; area <= 3; ++area) {
      const bool worked = std::find(c.worked.begin(), c.worked.end(), area) != c.worked.end();
      const fs::path folder = system.AreaFolder(folders[area - 1]);
      EXPECT_EQ(!FindHost(system.robodata(), std::string(folders[area - 1]) + ".fbs").empty(),
                worked)
          << shown << " area " << area;
      // Without /W a worked area's FILES.BBS is deleted; with it, rewritten; others stay.
      EXPECT_EQ(!FindHost(folder, "files.bbs").empty(), !worked || c.rewritten)
          << shown << " area " << area;
    }
  }
}

TEST(StartupTest, EmptyAndOneRecordLists) {
  {
    TestSystem system;
    system.SetAreas({});
    const RunResult all = system.Run({"ALL"});
    EXPECT_EQ(all.status, 0);
    // With no areas the range ends before it starts, so ALL does nothing and still succeeds.
    EXPECT_EQ(all.Row(10), "Processing Area(s) 1 To 0");
    // A single number has no such empty range: with no record to read, the run ends in the error
    // report with status 2.
    const RunResult number = system.Run({"3"});
    EXPECT_EQ(number.status, 2);
    EXPECT_EQ(number.Row(1), "A Unexpected Error Has Occured.");
    EXPECT_EQ(number.Row(2), "Function:         KitGet%");
    EXPECT_EQ(number.Row(3), "Function Error #: -1");
    EXPECT_EQ(number.Row(4), "Kit Error #:      11");
  }
  {
    // Every whole record is an area: ALL on a one-area system works on it.
    TestSystem system;
    system.SetAreas({system.Area("Only", "only", "only")});
    // A partial record at the end is not counted.
    const std::string list = demo::ReadHostFile(system.robodata() / "filebase.dat");
    // The list is written back whole with 100 extra bytes. Were they counted as a record, the
    // range would read 1 To 2.
    demo::WriteHostFile(system.robodata() / "filebase.dat", list + std::string(100, 'x'));
    const RunResult run = system.Run({"ALL"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.Row(10), "Processing Area(s) 1 To 1");
    EXPECT_EQ(run.Row(11), "Working On Area # 1 - Only");
  }
}

}  // namespace
}  // namespace varnock::e2e
