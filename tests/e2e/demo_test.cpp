// The bundled demo system: what a run makes of it, and what the inspect command then reads back.
#include <gtest/gtest.h>

#include <string>

#include "demo/demo_system.h"
#include "e2e/e2e_support.h"
#include "inspect/json_schema_check.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::ReadHostFile;

// The framework builds a new fixture for each test, so each works on its own freshly laid out
// system on which one whole import has already ended well. The tests only look at what that run
// left behind, directly or through the inspect program.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constructor of TestSystem has already made folders below the drive. They go first, so
    // that the layout starts from nothing.
    fs::remove_all(system_.drive());
    demo::LayOutDemoSystem(system_.drive());
    const RunResult run = system_.Run({"ALL", "/W"});
    // A fatal failure in SetUp keeps the test body from running on a half-made system.
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // RunProgram passes on nothing of the test's own environment, so the drive mapping must be given
  // here as TestSystem::Run gives it; otherwise the inspect program could not find this system.
  RunResult Inspect(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {VARNOCK_INSPECT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS",
                             "VARNOCK_DRIVE_C=" + system_.drive().string()});
  }

  TestSystem system_;
};

TEST_F(DemoTest, RunImportsRewritesAndKeeps) {
  EXPECT_EQ(ReadHostFile(system_.drive() / "files" / "games" / "files.bbs"),
            "DOOM19S.ZIP  [   0] Doom shareware episode 1, version 1.9\r\n"
            "CMDRKEEN.ZIP [   0] Commander Keen: Marooned on Mars\r\n"
            // The two blanks after the name leave one at the start of the description.
            "NETHACK.ZIP  [   0]  Explore the Dungeons of Doom; find the Amulet of \r\n");
  EXPECT_EQ(ReadHostFile(system_.drive() / "files" / "cdrom" / "files.bbs"),
            "SIMTEL.IDX   Index of the disc\r\n");
  // The list above breaks off after "Amulet of "; the whole description, wrapped into two lines,
  // is in the extended file.
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "nethack.exd")),
            " Explore the Dungeons of Doom; find the Amulet of Yendor and return it to \r\n"
            "your god\r\n");
  EXPECT_EQ(system_.ReadFileBase("utils").size(), 4u);
}

TEST_F(DemoTest, InspectListsExportsAndChecks) {
  const RunResult areas = Inspect({"areas"});
  EXPECT_EQ(areas.status, 0) << areas.output;
  EXPECT_NE(areas.output.find("Games"), std::string::npos) << areas.output;
  EXPECT_NE(areas.output.find("C:\\FILES\\CDROM\\"), std::string::npos) << areas.output;

  const RunResult csv = Inspect({"list", "2", "--format", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.output;
  EXPECT_EQ(csv.Row(1), "Record,Name,Date,Size,Counter,Description");
  // The description holds a comma and is therefore quoted; the one in the next row has none and
  // stays bare.
  EXPECT_EQ(csv.Row(2), "1,DOOM19S.ZIP,1995-02-01,2393177,0,\"Doom shareware episode 1, version 1.9\"");
  EXPECT_EQ(csv.Row(3), "2,CMDRKEEN.ZIP,1990-12-14,508344,0,Commander Keen: Marooned on Mars");

  const RunResult json = Inspect({"list", "1", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(inspect::testing::JsonSchemaProblems("list", json.output), "");
  EXPECT_NE(json.output.find("\"name\": \"OLDTOOL.ZIP\", \"date\": \"1991-05-05\", \"size\": 4321"),
            std::string::npos)
      << json.output;

  // The demo keeps an entry whose file has gone from the disk: the check finds it.
  const RunResult check = Inspect({"check"});
  EXPECT_EQ(check.status, 1) << check.output;
  EXPECT_NE(check.output.find("C:\\FILES\\UTILS\\OLDTOOL.ZIP is not in the area folder"),
            std::string::npos)
      << check.output;
  // The status follows the areas asked for: the missing file belongs to area 1, so area 2 alone
  // gives 0.
  EXPECT_EQ(Inspect({"check", "2"}).status, 0);
}

}  // namespace
}  // namespace varnock::e2e
