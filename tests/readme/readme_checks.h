// Checks of the README against the programs: the options that their help lists are in the README's
// tables, the commands in its code blocks are accepted by the programs' own option parsers, and its
// set-up commands are the ones CI runs. Each check returns its findings, one line each, empty when
// the README holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::readme {

// The lines of the Markdown text's code blocks (indented by four blanks after a blank line, or
// fenced by ```), each without its indent; a line that ends in a backslash is joined to the next.
std::vector<std::string> CodeLines(std::string_view markdown);

// The table rows (lines that begin with "|") of the section under the "## " heading `heading`, up
// to the next "## " heading.
std::vector<std::string> TableRows(std::string_view markdown, std::string_view heading);

// The options that a help text lists: those of its usage lines ("Usage: ..." and the indented lines
// right after it) and the first word of each line that begins with "--" after its indent, as
// "--name" or "--name=value" when the help lists that form.
std::vector<std::string> ListedOptions(std::string_view help);

// The commands of varnock-inspect's help: the first word of each line of its "Commands:" list.
std::vector<std::string> ListedCommands(std::string_view help);

// Each of `options` that no table row of the section `heading` names, as a whole word ("--diz" is
// not named by "--diz=prefer").
std::vector<std::string> OptionsMissingFromTables(std::string_view markdown,
                                                  std::string_view heading,
                                                  const std::vector<std::string>& options);

// Each of `commands` that begins no row of the tables of the section `heading` ("| `list AREA` |").
std::vector<std::string> CommandsMissingFromTables(std::string_view markdown,
                                                   std::string_view heading,
                                                   const std::vector<std::string>& commands);

// A command line of a code block that runs `varnock` or `varnock-inspect`: the program and its
// arguments as the shell splits them.
struct ProgramCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The program command of a code line, read as the shell reads it, or nothing when the line runs
// neither program. Before the program may stand "$ " (a prompt), the five time fields of a crontab
// line, "sudo " and NAME=value assignments; the command ends at |, >, >>, 2>&1, &&, ||, ; or a
// comment. Quotes and backslashes are taken away as the shell does; $VAR and $(...) stay as they
// stand.
std::optional<ProgramCommand> ProgramCommandOf(std::string_view line);

// Each program command of the README's code blocks that its program's option parser refuses, with
// the parser's reason. Nothing is run: varnock's arguments go to ParseArguments, varnock-inspect's
// to ParseInspectArguments.
std::vector<std::string> RefusedCommands(std::string_view markdown);

// How many program commands of each program the README's code blocks hold: a README without any
// would pass RefusedCommands unchecked.
int CountCommands(std::string_view markdown, std::string_view program);

// The command of the first code line after the README's line `introduction` (as the packaging
// checks read the demo and test commands), or nothing.
std::optional<std::string> CommandAfter(std::string_view markdown, std::string_view introduction);

// The README's demo and test commands against CI's script: the test command is a line of it (less
// a trailing "||"), and the demo command is run by the check that reads it from the README by the
// same introduction (`demo_check` is that check's text).
std::vector<std::string> SetUpProblems(std::string_view markdown, std::string_view ci_run,
                                       std::string_view demo_check);

// The introductions of the README's two set-up commands.
inline constexpr std::string_view kDemoIntroduction =
    "Build Varnock and run it on the bundled demo system:";
inline constexpr std::string_view kTestIntroduction = "Build and run every test:";
// The path of the check that runs the demo command, as CI calls it.
inline constexpr std::string_view kDemoCheck = "tests/packaging/check_demo_without_gtest.sh";

}  // namespace varnock::readme
