// The README against the programs it describes: the options of every help text are in its tables,
// the commands of its code blocks are accepted by the programs' option parsers, and its set-up
// commands are the ones CI runs. The checks themselves are shown to fail on broken copies of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "inspect/inspect.h"
#include "readme/readme_checks.h"

namespace varnock::readme {
namespace {

// The README's heading texts without their "## ". The table checks find their sections by these,
// so a heading renamed in the README has to be renamed here too.
constexpr std::string_view kOptionsSection = "Options";
constexpr std::string_view kInspectSection = "varnock-inspect";

// Reads a file of the source tree whole, with its line ends as they stand on disk. A file that
// cannot be opened gives an empty string and no failure here; it shows only in the tests that use
// the text, such as the command counts, which must be above zero.
std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(std::string(VARNOCK_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts each finding on a line of its own below the failure message; no findings give an empty
// string.
std::string Shown(const std::vector<std::string>& findings) {
  std::string shown;
  for (const std::string& finding : findings) shown += "\n  " + finding;
  return shown;
}

// varnock-inspect's help, or a command's (`command` not empty), as the program prints it.
std::string InspectHelp(const std::string& command) {
  std::vector<std::string> arguments;
  if (!command.empty()) arguments.push_back(command);
  arguments.push_back("--help");
  std::string out;
  std::string err;
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and so cannot stand in a
  // function that returns one. After a failure the caller goes on with whatever `out` holds.
  EXPECT_EQ(inspect::RunInspect(arguments, nullptr, out, err), 0) << err;
  return out;
}

// Every option of varnock-inspect's help and of each command's help.
std::vector<std::string> InspectOptions() {
  // The general help comes first, then the help of each command that it lists, so a new command is
  // covered as soon as the general help names it.
  std::vector<std::string> options = ListedOptions(InspectHelp(""));
  for (const std::string& command : ListedCommands(InspectHelp(""))) {
    for (const std::string& option : ListedOptions(InspectHelp(command))) {
      // An option that several helps list is kept once, at its first place. Otherwise one missing
      // table row would give several findings, and the broken copies below expect exactly one.
      if (std::find(options.begin(), options.end(), option) == options.end()) {
        options.push_back(option);
      }
    }
  }
  return options;
}

// The README with the first occurrence of `from` replaced by `to`; the test fails when `from` is
// not in it, so that a case never passes on a README that has changed under it.
std::string Edited(const std::string& readme, const std::string& from, const std::string& to) {
  const std::size_t at = readme.find(from);
  EXPECT_NE(at, std::string::npos) << "the README no longer holds: " << from;
  // Without this return, replace() would throw on npos. The unchanged README also fails the case
  // built on it, as its check then has nothing to find.
  if (at == std::string::npos) return readme;
  std::string edited = readme;
  edited.replace(at, from.size(), to);
  return edited;
}

// The README with a code block of one line added at its end.
std::string WithCodeLine(const std::string& readme, const std::string& line) {
  // The first line end closes the README's last line and the second makes the blank line. Without
  // that blank line the four-blank indent would be no code block, and the command would not be
  // checked.
  return readme + "\n\n    " + line + "\n";
}

// The README's table row that begins with `start`, whole, with its line end.
std::string RowOf(const std::string& readme, const std::string& start) {
  // The line end in front ties `start` to the beginning of a line, so the same words inside a
  // sentence or a later table cell do not match.
  const std::size_t at = readme.find("\n" + start);
  EXPECT_NE(at, std::string::npos) << "the README has no row " << start;
  if (at == std::string::npos) return start;
  // The length counts the row's own line end: with `at` 10 and the next line end at 50, the 40
  // characters from 11 to 50 are taken. Removing them leaves no empty line that would cut the
  // table in two. In a last row without a line end, the length runs past the text and substr stops
  // at its end.
  return readme.substr(at + 1, readme.find('\n', at + 1) - at);
}

// GoogleTest makes a new fixture for each test, so the three texts are read afresh each time and a
// change to them in one test does not reach another.
class ReadmeTest : public ::testing::Test {
 protected:
  std::string readme_ = ReadSourceFile("README.md");
  std::string ci_run_ = ReadSourceFile(".ci/run");
  std::string demo_check_ = ReadSourceFile(std::string(kDemoCheck));
};

TEST_F(ReadmeTest, EveryOptionOfVarnockHelpIsInTheOptionsTable) {
  const std::vector<std::string> options = ListedOptions(UsageText());
  // The help's own options are read from it (so the check cannot pass on an empty list).
  for (const char* option : {"--diz", "--diz=prefer", "--dialect", "--help", "--version"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
  }
  const std::vector<std::string> missing =
      OptionsMissingFromTables(readme_, kOptionsSection, options);
  EXPECT_TRUE(missing.empty()) << Shown(missing);
}

// Commands and options are checked in one test, since both belong in the one section on
// varnock-inspect. The names written out below are samples that prove the help was read; the full
// lists come from the help itself.
TEST_F(ReadmeTest, EveryCommandAndOptionOfInspectHelpIsInItsTable) {
  const std::vector<std::string> commands = ListedCommands(InspectHelp(""));
  for (const char* command : {"areas", "list", "plan", "files"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
  }
  const std::vector<std::string> options = InspectOptions();
  for (const char* option : {"--system", "--format", "--output-dir", "--pages", "--content"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
  }
  // Both kinds of findings are put together before the one check, so a failure shows every missing
  // row at once.
  std::vector<std::string> missing = CommandsMissingFromTables(readme_, kInspectSection, commands);
  const std::vector<std::string> options_missing =
      OptionsMissingFromTables(readme_, kInspectSection, options);
  missing.insert(missing.end(), options_missing.begin(), options_missing.end());
  EXPECT_TRUE(missing.empty()) << Shown(missing);
}

TEST_F(ReadmeTest, EveryProgramCommandOfItsCodeBlocksIsAccepted) {
  // Each program is counted by itself, so commands of the one cannot hide that the README has lost
  // those of the other.
  EXPECT_GT(CountCommands(readme_, "varnock"), 0);
  EXPECT_GT(CountCommands(readme_, "varnock-inspect"), 0);
  const std::vector<std::string> refused = RefusedCommands(readme_);
  EXPECT_TRUE(refused.empty()) << Shown(refused);
}

TEST_F(ReadmeTest, SetUpCommandsAreTheOnesCiRuns) {
  const std::vector<std::string> problems = SetUpProblems(readme_, ci_run_, demo_check_);
  EXPECT_TRUE(problems.empty()) << Shown(problems);
}

TEST(ReadmeCommandTest, CommandLinesAreReadAsTheShellReadsThem) {
  struct Case {
    std::string line;
    std::string program;  // empty: the line runs neither program
    std::vector<std::string> arguments;
  };
  // Some cases turn on a small difference. The 2 after "list" is an argument, but the 2 of "2>&1"
  // belongs to the redirection and must not become one. In "ALL " the blank inside the quotes
  // stays, and the semicolon right behind the quote still ends the command. The quoted *.TMP
  // arrives without its quotes, and \{area\} without its backslashes.
  const std::vector<Case> cases = {
      {"ROBOFX='C:\\BBS' VARNOCK_DRIVE_C=/srv/bbs/c varnock ALL /W", "varnock", {"ALL", "/W"}},
      {"30 3 * * * ROBOFX='C:\\BBS' varnock --exclude '*.TMP' ALL /W >>/var/log/varnock.log 2>&1",
       "varnock",
       {"--exclude", "*.TMP", "ALL", "/W"}},
      {"$ varnock-inspect list 2 --format json | jq -r '.entries[].name'",
       "varnock-inspect",
       {"list", "2", "--format", "json"}},
      {"sudo varnock 3 && echo done", "varnock", {"3"}},
      {"varnock ALL /W 2>&1", "varnock", {"ALL", "/W"}},
      {"varnock \"ALL \"; echo $?", "varnock", {"ALL "}},
      {"varnock-inspect files --link-base https://bbs.example/files/\\{area\\}/ # a comment",
       "varnock-inspect",
       {"files", "--link-base", "https://bbs.example/files/{area}/"}},
      {"varnock $VARNOCK_OPTIONS $VARNOCK_SELECTION",
       "varnock",
       {"$VARNOCK_OPTIONS", "$VARNOCK_SELECTION"}},
      // Output and other programs' lines name no command.
      {"Varnock 1.0.0 - File Area Maintenance for RoboFx", "", {}},
      {"varnock: warning: FILES.BBS of area 1 continues descriptions", "", {}},
      {"systemctl status varnock", "", {}},
      {"$ export ROBOFX='C:\\BBS'", "", {}},
  };
  for (const Case& c : cases) {
    const std::optional<ProgramCommand> command = ProgramCommandOf(c.line);
    // A line that should name no program ends here, as there is nothing to compare. "varnock:"
    // with its colon is not the program's name, and in "systemctl status varnock" the name is only
    // an argument.
    if (c.program.empty()) {
      EXPECT_FALSE(command.has_value()) << c.line;
      continue;
    }
    // ASSERT, because the next lines look into the optional, which must not be done when it is
    // empty.
    ASSERT_TRUE(command.has_value()) << c.line;
    EXPECT_EQ(command->program, c.program) << c.line;
    EXPECT_EQ(command->arguments, c.arguments) << c.line;
  }
}

// The sample holds each border of a block: an indented line right after text, a blank line between
// two indented lines, a list item with its continuation, and a fence with a language word. The
// fence lines themselves are not returned.
TEST(ReadmeCommandTest, CodeLinesAreThoseOfIndentedAndFencedBlocks) {
  const std::string markdown =
      "Text with four blanks\n"
      "    after a line of text is no code.\n"
      "\n"
      "    varnock ALL /W\n"
      "    varnock-inspect files --pages /srv/www/new \\\n"
      "        --link-base https://bbs.example/\n"
      "\n"
      "    varnock 2\n"
      "- a list item\n"
      "  continued\n"
      "```sh\n"
      "varnock 3\n"
      "```\n";
  // The joined command has one blank before --link-base: the one in front of the backslash stays,
  // while the backslash and the next line's whole indent go.
  EXPECT_EQ(CodeLines(markdown),
            (std::vector<std::string>{
                "varnock ALL /W",
                "varnock-inspect files --pages /srv/www/new --link-base https://bbs.example/",
                "varnock 2", "varnock 3"}));
}

// Each check finds the fault of a broken copy of the README.
TEST_F(ReadmeTest, ChecksFindTheFaultsOfBrokenCopies) {
  const std::vector<std::string> varnock_options = ListedOptions(UsageText());
  const std::vector<std::string> inspect_options = InspectOptions();
  const std::vector<std::string> inspect_commands = ListedCommands(InspectHelp(""));
  // The three lambdas that capture do so by reference, so the lists and the fixture must outlive
  // the cases that hold them. The lists are built once, since breaking the README does not change
  // the programs' helps.
  auto varnock_missing = [&](const std::string& readme) {
    return OptionsMissingFromTables(readme, kOptionsSection, varnock_options);
  };
  auto inspect_missing = [&](const std::string& readme) {
    std::vector<std::string> missing =
        CommandsMissingFromTables(readme, kInspectSection, inspect_commands);
    const std::vector<std::string> options =
        OptionsMissingFromTables(readme, kInspectSection, inspect_options);
    missing.insert(missing.end(), options.begin(), options.end());
    return missing;
  };
  auto refused = [](const std::string& readme) { return RefusedCommands(readme); };
  auto set_up = [&](const std::string& readme) {
    return SetUpProblems(readme, ci_run_, demo_check_);
  };
  // One broken copy, the check to run on it and the finding it must give. The README as it stands
  // must pass its checks first, as a finding of its own would be added to that of the case.
  struct Case {
    const char* fault;
    std::function<std::vector<std::string>(const std::string&)> check;
    std::string readme;
    std::string finding;  // a part of the one finding
  };
  // The colon in the expected findings and the closing backtick in the row starts keep `--diz`
  // apart from `--diz=prefer`: "--diz:" is no part of "--diz=prefer:". In the command cases the
  // line is cut before parsing: the crontab line leaves --add-unlisted and --exclude, whose value
  // is then missing, and "list | less" leaves only "list".
  const std::vector<Case> cases = {
      {"an option's row left out", varnock_missing,
       Edited(readme_, RowOf(readme_, "| `--exclude PATTERN`"), ""), "--exclude:"},
      {"--diz=prefer's row left out, --diz's kept", varnock_missing,
       Edited(readme_, RowOf(readme_, "| `--diz=prefer`"), ""), "--diz=prefer:"},
      {"--diz's row left out, --diz=prefer's kept", varnock_missing,
       Edited(readme_, RowOf(readme_, "| `--diz` "), ""), "--diz:"},
      {"a command's row left out", inspect_missing,
       Edited(readme_, RowOf(readme_, "| `areas`"), ""), "areas:"},
      {"an option of a command's help left out", inspect_missing,
       Edited(readme_, RowOf(readme_, "| `--content`"), ""), "--content:"},
      {"an option named only outside the tables", inspect_missing,
       Edited(Edited(readme_, RowOf(readme_, "| `--cp437`"), ""), "## varnock-inspect\n",
              "## varnock-inspect\n\n`--cp437` writes code page 437.\n"),
       "--cp437:"},
      {"an option of the inspect help only in the options table", inspect_missing,
       Edited(readme_, RowOf(readme_, "| `--system DIR`"), ""), "--system:"},
      {"an unknown option of varnock", refused,
       WithCodeLine(readme_, "varnock --frobnicate ALL /W"), "--frobnicate"},
      {"an option without its value in a crontab line", refused,
       WithCodeLine(readme_,
                    "30 3 * * * ROBOFX='C:\\BBS' varnock --add-unlisted --exclude >>log 2>&1"),
       "--exclude"},
      {"a wrong value behind sudo and an assignment", refused,
       WithCodeLine(readme_, "sudo ROBOFX=/srv/bbs varnock --dialect wildcat ALL"), "wildcat"},
      {"a command of varnock-inspect without its area", refused,
       WithCodeLine(readme_, "$ varnock-inspect list | less"), "varnock-inspect list"},
      {"a varnock option of plan that varnock refuses", refused,
       WithCodeLine(readme_, "$ varnock-inspect plan --diz=never ALL /W"), "--diz=never"},
      {"an option of one command given to another", refused,
       WithCodeLine(readme_, "$ varnock-inspect areas --content"), "--content"},
      {"a test command that CI does not run", set_up,
       Edited(readme_, "--no-tests=error -j\"$(nproc)\"", "-j8"), "not one that .ci/run runs"},
      {"no demo command", set_up, Edited(readme_, std::string(kDemoIntroduction), "The demo:"),
       "no demo command"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> findings = c.check(c.readme);
    // Exactly one finding: none means the check missed the fault, and more mean that it also
    // reports things that are in order. ASSERT also keeps the next line from reading findings[0]
    // of an empty list.
    ASSERT_EQ(findings.size(), 1u) << c.fault << Shown(findings);
    EXPECT_NE(findings[0].find(c.finding), std::string::npos) << c.fault << Shown(findings);
  }

  // .ci/run that no longer runs the demo check, and a demo check that reads another line.
  std::string ci_run = ci_run_;
  const std::string call = std::string(kDemoCheck) + " .";
  // The replace below would throw if the call were not found at the start of a line.
  ASSERT_NE(ci_run.find("\n" + call), std::string::npos);
  // The length is one more than the call's, for the line end in front of it. The call's words stay
  // in the script behind a "#", so a check that looked for them anywhere would wrongly accept this
  // copy.
  ci_run.replace(ci_run.find("\n" + call), call.size() + 1, "\n# " + call);
  EXPECT_EQ(SetUpProblems(readme_, ci_run, demo_check_).size(), 1u);
  // The README and .ci/run are the unbroken ones here, so both findings come from the text given
  // as the demo check.
  EXPECT_EQ(SetUpProblems(readme_, ci_run_, "awk '/^The demo:/'").size(), 2u);
}

}  // namespace
}  // namespace varnock::readme
