// The line on standard error that tells the sysop what stopped a run or ended it early: the area,
// the kit call, the DOS name and its host path, the cause in words and what to do. The screen stays
// as it is drawn.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::WriteHostFile;

// "uid 0, group gid 0" as the cause names the owner of a file.
std::string Owner(const fs::path& path) {
  // The uid and gid are read from the host at run time, since they depend on who runs the tests.
  // stat follows a symbolic link, so for one this would give the owner of its target.
  struct stat facts {};
  // "?" cannot match an expected line with real numbers, so a file that has gone shows up as a
  // failed comparison in the caller.
  if (stat(path.c_str(), &facts) != 0) return "?";
  return "owner uid " + std::to_string(facts.st_uid) + ", group gid " +
         std::to_string(facts.st_gid);
}

// Runs the program with standard error captured in run.errors, which the tests below compare as a
// whole. Each env pair sets a variable for the run, and the default adds none.
RunResult RunWithErrors(const TestSystem& system, const std::vector<std::string>& arguments,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
  RunOptions options;
  options.capture_errors = true;
  return system.Run(arguments, env, options);
}

// Each case takes a fresh system with one working area, breaks one thing in it and expects a
// single line on standard error. The text is compared in full, so an extra line fails as much as a
// wrong word.
TEST(SysopWordsTest, EveryStopTellsItsCauseOnStandardError) {
  // arrange and line are functions because the host paths are known only once the case's
  // TestSystem exists. arrange runs before the program and line after it, so line sees the files
  // as the run left them.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(TestSystem&)> arrange;
    std::function<std::string(const TestSystem&)> line;  // the expected line, less its "\n"
    std::string kit_error;                               // as the report's screen shows it
  };
  // Kit error 261 is shared by four cases: a read-only file, a folder, a pipe and a link. The
  // number cannot tell them apart, so the words after it have to.
  const std::vector<Case> cases = {
      {"area folder missing",
       {"ALL"},
       [](TestSystem& system) { fs::remove_all(system.AreaFolder("main")); },
       [](const TestSystem& system) {
         // Both host paths in the line stop at the folder, though the DOS name goes on to A.ZIP:
         // the folder is the first part that is missing. With no host name left to match, it is
         // spelt as in the DOS path, MAIN.
         const std::string host = (system.drive() / "files" / "MAIN").string();
         return "varnock: stopped in area 1 (Main): KitFileInformation on C:\\FILES\\MAIN\\A.ZIP "
                "(host " +
                host + "): kit error 259: the folder C:\\FILES\\MAIN (host " + host +
                ") does not exist; create it, or correct the path that names it";
       },
       "259"},
      {"read-only FILES.BBS under /W",
       {"1", "/W"},
       [](TestSystem& system) {
         WriteHostFile(system.AreaFolder("main") / "new.zip", "n");
         WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP brand new\r\n");
         chmod((system.AreaFolder("main") / "files.bbs").c_str(), 0444);
       },
       [](const TestSystem& system) {
         // The mode in the expected text is the literal 0444 set by arrange, so the two must be
         // changed together.
         const fs::path list = system.AreaFolder("main") / "files.bbs";
         return "varnock: stopped in area 1 (Main): KitOpenWrite on C:\\FILES\\MAIN\\FILES.BBS "
                "(host " +
                list.string() + "): kit error 261: the file is read-only (" + Owner(list) +
                ", mode 0444); make it writable (chmod u+w) if the run is to "
                "change it";
       },
       "261"},
      {"FILES.BBS is a folder",
       {"ALL"},
       [](TestSystem& system) { fs::create_directory(system.AreaFolder("main") / "files.bbs"); },
       [](const TestSystem& system) {
         return "varnock: stopped in area 1 (Main): KitFileOpenRead on C:\\FILES\\MAIN\\FILES.BBS "
                "(host " +
                (system.AreaFolder("main") / "files.bbs").string() +
                "): kit error 261: it is a folder, not a file; move the folder away, or rename it";
       },
       "261"},
      {"FILES.BBS is a pipe",
       {"ALL"},
       [](TestSystem& system) {
         // A plain blocking open of a pipe for reading waits until a writer comes, and none does
         // here. The case therefore also shows that the run ends instead of hanging.
         mkfifo((system.AreaFolder("main") / "files.bbs").c_str(), 0666);
       },
       [](const TestSystem& system) {
         return "varnock: stopped in area 1 (Main): KitFileOpenRead on C:\\FILES\\MAIN\\FILES.BBS "
                "(host " +
                (system.AreaFolder("main") / "files.bbs").string() +
                "): kit error 261: it is not a regular file (a device, pipe or socket); remove it "
                "and put the file in its place";
       },
       "261"},
      {"FILES.BBS is another user's link to root's file",
       {"ALL"},
       [](TestSystem& system) {
         // The target lies beside the drive folder, outside the drive, and is an ordinary readable
         // list. What stops the run is the link, not the file behind it.
         const fs::path secret = system.drive().parent_path() / "secret";
         WriteHostFile(secret, "ROOT.ZIP root's own\r\n");
         const fs::path link = system.AreaFolder("main") / "files.bbs";
         fs::create_symlink(secret, link);
         // lchown changes the owner of the link itself, where chown would change the target's.
         // Giving a file to another uid needs privilege, so this case relies on the tests running
         // as root.
         ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
       },
       [](const TestSystem& system) {
         return "varnock: stopped in area 1 (Main): KitFileOpenRead on C:\\FILES\\MAIN\\FILES.BBS "
                "(host " +
                (system.AreaFolder("main") / "files.bbs").string() +
                "): kit error 261: it is a symbolic link (to " +
                (system.drive().parent_path() / "secret").string() +
                "), which the run does not follow: a link that the BBS's user may have planted; "
                "put the file itself in its place, or remove the link";
       },
       "261"},
      {"area on an unmapped drive",
       {"ALL"},
       [](TestSystem& system) {
         // The broken area comes second, so area 1 has to finish before the stop, and the line
         // must name area 2. No file base is written for it, so there are no entries to refresh
         // and FILES.BBS is the first file met.
         AreaRecord other = MakeAreaRecord("Other", "Q:\\FILES\\", "other", 0);
         system.SetAreas({system.Area("Main", "main", "main"), other});
       },
       [](const TestSystem&) {
         // Drive Q: has no host folder, so this line carries no "(host ...)" part.
         return std::string(
             "varnock: stopped in area 2 (Other): KitFileOpenRead on Q:\\FILES\\FILES.BBS: kit "
             "error 271: drive Q: is not mapped; set VARNOCK_DRIVE_Q to its host folder");
       },
       "271"},
      {"no Extended folder for a long description",
       {"1"},
       [](TestSystem& system) {
         // The 60-character description needs an extended file, LONG.EXD for LONG.ZIP, and its
         // folder is gone. As with the missing area folder, the host path in the line ends at the
         // missing folder.
         fs::remove_all(system.extended());
         WriteHostFile(system.AreaFolder("main") / "long.zip", "x");
         WriteHostFile(system.AreaFolder("main") / "files.bbs",
                       "LONG.ZIP " + std::string(60, 'y') + "\r\n");
       },
       [](const TestSystem& system) {
         const std::string host = (system.system() / "EXTENDED").string();
         return "varnock: stopped in area 1 (Main): KitOpenWrite on C:\\BBS\\EXTENDED\\LONG.EXD "
                "(host " +
                host + "): kit error 259: the folder C:\\BBS\\EXTENDED (host " + host +
                ") does not exist; create it, or correct the path that names it";
       },
       "259"},
  };
  for (const Case& c : cases) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    // This entry and its file give the area something to refresh. With the folder removed, the
    // lookup of A.ZIP fails first, hence KitFileInformation in the first case; in the others the
    // refresh succeeds and the run gets further.
    system.WriteFileBase("main", {MakeEntry("A.ZIP", "a")});
    WriteHostFile(system.AreaFolder("main") / "a.zip", "a");
    // Must come after the setup above, because arrange removes or replaces parts of it.
    c.arrange(system);
    const RunResult run = RunWithErrors(system, c.arguments);
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.errors, c.line(system) + "\n") << c.what;
    // The screen is the report as it always was.
    EXPECT_EQ(run.Row(1), "A Unexpected Error Has Occured.") << c.what;
    EXPECT_EQ(run.Row(4), "Kit Error #:      " + c.kit_error) << c.what;
  }
}

// These runs end before any area is worked on, so the line names no area or kit call and the exit
// status is 1, not the 2 of a stop.
TEST(SysopWordsTest, EveryEarlyEndTellsItsCauseOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    // False only for the last case, which needs everything in place except the area list.
    bool make_list;
    std::function<std::string(const TestSystem&)> line;
  };
  // The cases follow the steps of finding the system: the variable, the drive's mapping, the
  // mapped folder, the system directory in it, and last the area list. Each gets one step further
  // than the case before.
  const std::vector<Case> cases = {
      {"ROBOFX unset",
       {{"ROBOFX", kUnset}},
       true,
       [](const TestSystem&) {
         return std::string(
             "varnock: ended early: ROBOFX is not set; set it to the RoboFx system directory, "
             "such as ROBOFX='C:\\BBS' with VARNOCK_DRIVE_C set to the host folder of drive C:");
       }},
      {"unmapped drive",
       {{"ROBOFX", "Q:\\BBS"}},
       true,
       [](const TestSystem&) {
         return std::string(
             "varnock: ended early: cannot find the system directory (ROBOFX) Q:\\BBS: drive Q: "
             "is not mapped; set VARNOCK_DRIVE_Q to its host folder");
       }},
      {"drive mapped to no folder",
       {{"VARNOCK_DRIVE_C", "/nonexistent/varnock"}},
       true,
       [](const TestSystem&) {
         // Here the drive has a mapping but its folder does not exist, so the advice is to correct
         // VARNOCK_DRIVE_C, while an unmapped drive is told to set one.
         return std::string(
             "varnock: ended early: cannot find the system directory (ROBOFX) C:\\BBS: drive C: "
             "is mapped to /nonexistent/varnock (VARNOCK_DRIVE_C), which is not a folder; set "
             "VARNOCK_DRIVE_C to the drive's host folder");
       }},
      {"no system folder",
       {{"ROBOFX", "C:\\NOPE"}},
       true,
       [](const TestSystem& system) {
         return "varnock: ended early: cannot find the system directory (ROBOFX) C:\\NOPE (host " +
                (system.drive() / "NOPE").string() +
                "): the folder does not exist; set ROBOFX to the RoboFx system directory";
       }},
      {"no area list",
       {},
       false,
       [](const TestSystem& system) {
         // No host file exists to take the spelling from, so the host path keeps the mixed case of
         // the DOS name, FileBase.Dat.
         return "varnock: ended early: cannot find the file-area list "
                "C:\\BBS\\RoboData\\FileBase.Dat (host " +
                (system.robodata() / "FileBase.Dat").string() +
                "): the file does not exist; restore it from a backup, or set ROBOFX to the "
                "right system directory";
       }},
  };
  for (const Case& c : cases) {
    TestSystem system;
    if (c.make_list) system.SetAreas({system.Area("Main", "main", "main")});
    const RunResult run = RunWithErrors(system, {"ALL", "/W"}, c.env);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.errors, c.line(system) + "\n") << c.what;
  }
}

// A run that does its work writes nothing on standard error.
TEST(SysopWordsTest, AGoodRunSaysNothingOnStandardError) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "new.zip", "n");
  // The list names a file that is present, so the run has a new entry to add and, under /W, a list
  // to rewrite. Silence is thus checked on a run that writes files, not on an idle one.
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP brand new\r\n");
  const RunResult run = RunWithErrors(system, {"ALL", "/W"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace varnock::e2e
