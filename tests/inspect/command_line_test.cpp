/*
 * Checks how the words of an inspect command line become a filled InspectArguments or an error
 * message, with no BBS system on disk and no run started. The tests are tables: each row gives the
 * words and what must come of them, and a loop parses the row into fresh variables and compares
 * field by field or message by message. Accepted and refused command lines are kept apart, since a
 * refused one is judged by its message alone. Area numbers are checked by a second function,
 * ParseAreaNumber, because that check needs the number of areas, which the command line does not
 * hold.
 */
#include "inspect/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock::inspect {
namespace {

// Puts each argument in brackets, so that a failure message shows where one ends and the next
// begins, and an empty one stays visible: {"files", "--pages", ""} becomes [files][--pages][].
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

// Options may stand before or after the command, with their value joined by = or as the next word,
// so the rows mix these forms. A failed parse ends the test at once, because the fields would then
// say nothing useful.
TEST(CommandLineTest, GoodCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    Command command;
    std::vector<std::string> operands;
    // Empty when the option was not given, which the parser keeps distinct from a value. The
    // format below works the same way: "areas" alone leaves it empty, it does not become the table
    // format.
    std::optional<std::string> system;
    std::optional<OutputFormat> format;
    bool help;
  };
  // Rows with help set show that asking for help lifts the operand rules: "check 1 2" is refused
  // in the next test, yet "-h check 1 2" parses and keeps both operands, and "list --help" needs
  // no area number. After "--" even "-x" is an operand. "-5" passes here as an operand of list;
  // whether it names an area is for ParseAreaNumber to say.
  const std::vector<Case> cases = {
      {{"areas"}, Command::kAreas, {}, std::nullopt, std::nullopt, false},
      {{"areas", "--format", "json"},
       Command::kAreas,
       {},
       std::nullopt,
       OutputFormat::kJson,
       false},
      {{"--format=csv", "list", "3"},
       Command::kList,
       {"3"},
       std::nullopt,
       OutputFormat::kCsv,
       false},
      {{"list", "3", "--format", "table"},
       Command::kList,
       {"3"},
       std::nullopt,
       OutputFormat::kTable,
       false},
      {{"--system", "C:\\BBS", "check"}, Command::kCheck, {}, "C:\\BBS", std::nullopt, false},
      {{"check", "ALL", "--system=/srv/bbs"},
       Command::kCheck,
       {"ALL"},
       "/srv/bbs",
       std::nullopt,
       false},
      {{"check", "--", "-x"}, Command::kCheck, {"-x"}, std::nullopt, std::nullopt, false},
      {{"list", "-5"}, Command::kList, {"-5"}, std::nullopt, std::nullopt, false},  // an area, not
                                                                                    // an option
      {{"--help"}, Command::kNone, {}, std::nullopt, std::nullopt, true},
      {{"list", "--help"}, Command::kList, {}, std::nullopt, std::nullopt, true},
      {{"-h", "check", "1", "2"}, Command::kCheck, {"1", "2"}, std::nullopt, std::nullopt, true},
      {{"help", "areas"}, Command::kAreas, {}, std::nullopt, std::nullopt, true},
      {{"help"}, Command::kNone, {}, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    ASSERT_TRUE(ParseInspectArguments(c.arguments, parsed, error))
        << Joined(c.arguments) << ": " << error;
    EXPECT_EQ(parsed.command, c.command) << Joined(c.arguments);
    EXPECT_EQ(parsed.operands, c.operands) << Joined(c.arguments);
    EXPECT_EQ(parsed.system, c.system) << Joined(c.arguments);
    EXPECT_EQ(parsed.format, c.format) << Joined(c.arguments);
    EXPECT_EQ(parsed.help, c.help) << Joined(c.arguments);
  }
}

// Messages are compared whole, so a change of wording in the parser, or a new command in its list
// of commands, has to be made here too.
TEST(CommandLineTest, BadUsageSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Several refusals depend on the command and so can be decided only once it is known: --system
  // stands before backups in its row and is still refused because of it, and csv, which list
  // accepts, is unknown to check and backups. The message names just the formats that the command
  // has.
  const std::vector<Case> cases = {
      {{}, "no command given (areas, list, check, plan, files, duplicates or backups)"},
      {{"show"},
       "unknown command \"show\" (areas, list, check, plan, files, duplicates or backups)"},
      {{"areas", "--verbose"}, "unknown option --verbose"},
      {{"areas", "1"}, "areas takes no arguments"},
      {{"list"}, "list takes one area number"},
      {{"list", "1", "2"}, "list takes one area number"},
      {{"backups"}, "backups takes one backup folder"},
      {{"backups", "/a", "/b"}, "backups takes one backup folder"},
      {{"--system", "C:\\BBS", "backups", "/a"}, "backups reads no system: --system is not for it"},
      {{"backups", "/a", "--format", "csv"}, "unknown format \"csv\" (text or json)"},
      {{"check", "1", "2"}, "check takes one area number or ALL"},
      {{"check", "--format", "csv"}, "unknown format \"csv\" (text or json)"},
      {{"list", "1", "--format", "xml"}, "unknown format \"xml\" (table, csv or json)"},
      {{"list", "1", "--format"}, "--format needs a value"},
      {{"--system"}, "--system needs a value"},
      {{"help", "list", "1"}, "help takes a command name only"},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    // An expectation, not an assertion: a row that fails leaves the others to run, so one run of
    // the test shows every wrong message.
    EXPECT_FALSE(ParseInspectArguments(c.arguments, parsed, error)) << Joined(c.arguments);
    EXPECT_EQ(error, c.error) << Joined(c.arguments);
  }
}

TEST(CommandLineTest, TheOptionsOfFilesAndDuplicates) {
  struct Case {
    std::vector<std::string> arguments;
    Command command;
    // Not optional, unlike the format in the first test: files and duplicates without --format
    // must come out as kText.
    ListFormat format;
    std::optional<int64_t> new_days;
    std::optional<uint16_t> since;
    std::optional<std::string> output;
    bool cp437;
    bool content;
  };
  // A DOS date packs the years since 1980 above bit 9, the month in bits 5 to 8 and the day in
  // bits 0 to 4. For 2024-02-29 that is 44 * 512 + 2 * 32 + 29 = 22621. Seven bits of year reach
  // 1980 + 127 = 2107, which is the upper end named in the message for a bad --since.
  const uint16_t boundary = (2024 - 1980) << 9 | 2 << 5 | 29;
  // An empty pair of braces means that the option was not given. The row with "--new 0" needs this
  // difference: its new_days must hold 0, not be empty.
  const std::vector<Case> cases = {
      {{"files"}, Command::kFiles, ListFormat::kText, {}, {}, {}, false, false},
      {{"files", "ALL", "--format", "html", "--output", "/tmp/x.html"},
       Command::kFiles,
       ListFormat::kHtml,
       {},
       {},
       "/tmp/x.html",
       false,
       false},
      {{"--since=2024-02-29", "files", "2", "--format=json"},
       Command::kFiles,
       ListFormat::kJson,
       {},
       boundary,
       {},
       false,
       false},
      {{"files", "--new", "0", "--cp437"},
       Command::kFiles,
       ListFormat::kText,
       0,
       {},
       {},
       true,
       false},
      {{"files", "--new", "30", "--format", "text", "--cp437"},
       Command::kFiles,
       ListFormat::kText,
       30,
       {},
       {},
       true,
       false},
      {{"duplicates"}, Command::kDuplicates, ListFormat::kText, {}, {}, {}, false, false},
      {{"duplicates", "3", "--content", "--format", "json"},
       Command::kDuplicates,
       ListFormat::kJson,
       {},
       {},
       {},
       false,
       true},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    ASSERT_TRUE(ParseInspectArguments(c.arguments, parsed, error))
        << Joined(c.arguments) << ": " << error;
    EXPECT_EQ(parsed.command, c.command) << Joined(c.arguments);
    EXPECT_EQ(parsed.list_format, c.format) << Joined(c.arguments);
    EXPECT_EQ(parsed.new_days, c.new_days) << Joined(c.arguments);
    EXPECT_EQ(parsed.since, c.since) << Joined(c.arguments);
    EXPECT_EQ(parsed.output, c.output) << Joined(c.arguments);
    EXPECT_EQ(parsed.cp437, c.cp437) << Joined(c.arguments);
    EXPECT_EQ(parsed.content, c.content) << Joined(c.arguments);
  }

  // The dates probe three separate rules: 2023-02-29 has the right form but 2023 is no leap year,
  // 1979-12-31 is one day before the first date that can be packed, and 2024-1-5 lacks the leading
  // zeros. "--new -1" shows that the word after an option is taken as its value even with a dash
  // in front, so the complaint is about the number and not about an unknown option.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"files", "1", "2"}, "files takes one area number or ALL"},
      {{"duplicates", "1", "2"}, "duplicates takes one area number or ALL"},
      {{"files", "--format", "csv"}, "unknown format \"csv\" (text, json or html)"},
      {{"duplicates", "--format", "html"}, "unknown format \"html\" (text or json)"},
      {{"list", "1", "--format", "html"}, "unknown format \"html\" (table, csv or json)"},
      {{"files", "--new", "7", "--since", "2024-01-01"},
       "--new and --since cannot be given together"},
      {{"files", "--new", "-1"}, "--new takes a number of days (0 to 999999), not \"-1\""},
      {{"files", "--new", "week"}, "--new takes a number of days (0 to 999999), not \"week\""},
      {{"files", "--since", "2023-02-29"},
       "--since takes a date YYYY-MM-DD from 1980-01-01 to 2107-12-31, not \"2023-02-29\""},
      {{"files", "--since", "1979-12-31"},
       "--since takes a date YYYY-MM-DD from 1980-01-01 to 2107-12-31, not \"1979-12-31\""},
      {{"files", "--since", "2024-1-5"},
       "--since takes a date YYYY-MM-DD from 1980-01-01 to 2107-12-31, not \"2024-1-5\""},
      {{"files", "--cp437", "--format", "html"}, "--cp437 is for the text format only"},
      {{"list", "1", "--new", "3"}, "--new is an option of files only"},
      {{"duplicates", "--output", "x"}, "--output is an option of files only"},
      {{"check", "--cp437"}, "--cp437 is an option of files only"},
      {{"files", "--content"}, "--content is an option of duplicates only"},
      {{"files", "--output"}, "--output needs a value"},
  };
  for (const auto& [arguments, expected] : bad) {
    InspectArguments parsed;
    std::string error;
    EXPECT_FALSE(ParseInspectArguments(arguments, parsed, error)) << Joined(arguments);
    EXPECT_EQ(error, expected) << Joined(arguments);
  }
}

// varnock's options of a run, wherever they stand, go to plan's run in their order and before the
// operands, each with its value; plan's own options stay plan's.
TEST(CommandLineTest, TheWebPageOptionsOfFiles) {
  struct Case {
    std::vector<std::string> arguments;
    ListFormat format;
    std::optional<std::string> link_base;
    std::optional<std::string> pages;
  };
  // The link base must come back exactly as typed, with {area} still in it: the parser does not
  // fill it in.
  const Case cases[] = {
      {{"files", "--format", "html", "--link-base", "https://bbs.example/{area}/"},
       ListFormat::kHtml,
       "https://bbs.example/{area}/",
       {}},
      // --pages writes web pages: html without saying so.
      {{"files", "--pages", "/srv/www/files", "ALL"}, ListFormat::kHtml, {}, "/srv/www/files"},
      {{"--link-base=dl/", "files", "--format=html", "--pages=out"},
       ListFormat::kHtml,
       "dl/",
       "out"},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    ASSERT_TRUE(ParseInspectArguments(c.arguments, parsed, error))
        << Joined(c.arguments) << ": " << error;
    EXPECT_EQ(parsed.list_format, c.format) << Joined(c.arguments);
    EXPECT_EQ(parsed.link_base, c.link_base) << Joined(c.arguments);
    EXPECT_EQ(parsed.pages, c.pages) << Joined(c.arguments);
  }

  // --pages chooses html only where no format was given; beside an explicit json it is refused. An
  // empty value and a missing one are told apart: "--pages" followed by "" needs a folder, while
  // "--pages" as the last word needs a value. A link base with a scheme other than http or https
  // is refused, so a javascript: link cannot get into the pages this way.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"files", "--link-base", "https://x/"}, "--link-base is for the html format only"},
      {{"files", "--format", "json", "--pages", "out"}, "--pages is for the html format only"},
      {{"files", "--pages", "out", "--output", "x.html"},
       "--pages and --output cannot be given together"},
      {{"files", "--pages", ""}, "--pages needs a folder"},
      {{"files", "--format", "html", "--link-base", "javascript:alert(1)"},
       "--link-base takes an http: or https: URL or a relative one, not \"javascript:alert(1)\""},
      {{"duplicates", "--pages", "out"}, "--pages is an option of files only"},
      {{"list", "1", "--link-base", "x/"}, "--link-base is an option of files only"},
      {{"files", "--pages"}, "--pages needs a value"},
  };
  for (const auto& [arguments, expected] : bad) {
    InspectArguments parsed;
    std::string error;
    EXPECT_FALSE(ParseInspectArguments(arguments, parsed, error)) << Joined(arguments);
    EXPECT_EQ(error, expected) << Joined(arguments);
  }
}

// The expected lists leave out the word plan and its own options with their values, such as
// "--format json" and "--output-dir /tmp/o". What remains keeps its spelling: "--dialect=AUTO"
// stays one word in capitals, and "--dialect auto" stays two.
TEST(CommandLineTest, PlanHandsVarnocksOptionsToTheRun) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> run_arguments;
  };
  const std::vector<Case> cases = {
      {{"plan"}, {}},
      {{"plan", "ALL", "/W"}, {"ALL", "/W"}},
      {{"plan", "--dialect", "auto", "ALL", "/W"}, {"--dialect", "auto", "ALL", "/W"}},
      {{"--dialect=AUTO", "plan", "3"}, {"--dialect=AUTO", "3"}},
      {{"plan", "ALL", "--add-unlisted", "--format", "json", "--diz", "/W"},
       {"--add-unlisted", "--diz", "ALL", "/W"}},
      {{"plan", "--add-unlisted", "--exclude", "*.tmp", "--exclude=*.BAK", "--diz=prefer", "2"},
       {"--add-unlisted", "--exclude", "*.tmp", "--exclude=*.BAK", "--diz=prefer", "2"}},
      // An option's value is the next word whatever it looks like, as varnock reads it.
      {{"plan", "--add-unlisted", "--exclude", "ALL", "ALL"},
       {"--add-unlisted", "--exclude", "ALL", "ALL"}},
      {{"plan", "--output-dir", "/tmp/o", "--dialect", "robofx"}, {"--dialect", "robofx"}},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    ASSERT_TRUE(ParseInspectArguments(c.arguments, parsed, error))
        << Joined(c.arguments) << ": " << error;
    EXPECT_EQ(parsed.command, Command::kPlan) << Joined(c.arguments);
    EXPECT_EQ(parsed.run_arguments, c.run_arguments) << Joined(c.arguments);
  }
  // These two variables serve all the calls below, so each call has to replace what the one before
  // left in them.
  InspectArguments parsed;
  std::string error;
  ASSERT_TRUE(ParseInspectArguments({"plan", "--diz", "1", "--format", "json", "--area-summary"},
                                    parsed, error));
  EXPECT_TRUE(parsed.report_json);
  EXPECT_TRUE(parsed.area_summary);
  // check has text and json too.
  ASSERT_TRUE(ParseInspectArguments({"check", "2", "--format=json"}, parsed, error)) << error;
  EXPECT_TRUE(parsed.report_json);
  ASSERT_TRUE(ParseInspectArguments({"check", "--format", "text"}, parsed, error)) << error;
  // The call before left report_json true, so this also proves that the text format clears it and
  // does not merely leave it alone.
  EXPECT_FALSE(parsed.report_json);

  // A wrong option of varnock is bad usage with varnock's own message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"plan", "--dialect", "fancy"}, "option '--dialect' takes robofx or auto, not 'fancy'"},
      {{"plan", "ALL", "--dialect"}, "option '--dialect' needs a value"},
      {{"plan", "--diz=always"}, "option '--diz' takes only =prefer, not 'always'"},
      {{"plan", "--add-unlisted=yes"}, "option '--add-unlisted' takes no value"},
      {{"plan", "--exclude", "*.TMP", "ALL"}, "option '--exclude' works only with --add-unlisted"},
      {{"plan", "--add-unlisted", "--exclude", "A\\B.ZIP"},
       "option '--exclude' takes a DOS file name pattern such as *.TMP, not 'A\\B.ZIP'"},
      {{"plan", "--dizzy"}, "unknown option --dizzy"},
      {{"plan", "/?"}, "these arguments ask varnock for its help, not for a run"},
      {{"files", "--diz"}, "--diz is an option of plan only (and of varnock)"},
      {{"check", "--dialect=auto"}, "--dialect is an option of plan only (and of varnock)"},
  };
  for (const auto& [arguments, expected] : bad) {
    EXPECT_FALSE(ParseInspectArguments(arguments, parsed, error)) << Joined(arguments);
    // The error still holds the message of the row before when a parse begins, so a refusal that
    // set no message of its own would show up here.
    EXPECT_EQ(error, expected) << Joined(arguments);
  }
}

// A number can fail in two ways with different messages: the text is no whole number, or it is one
// but lies outside 1 to the number of areas, here 3.
TEST(CommandLineTest, AreaNumbersAreWholeNumbersOfExistingAreas) {
  struct Case {
    std::string operand;
    bool valid;
    std::size_t area;
    std::string error;
  };
  // "003" is read as decimal 3, its leading zeros ignored. "0" is a number but no area, as areas
  // count from 1, while "-1" is not accepted as a number at all. The twenty nines exceed what 64
  // bits hold (about 1.8 * 10^19) and must be refused as no area number, not wrap round to some
  // small one.
  const std::vector<Case> cases = {
      {"1", true, 1, ""},
      {"3", true, 3, ""},
      {"003", true, 3, ""},
      {"4", false, 0, "there is no area 4: the system has 3 areas"},
      {"0", false, 0, "there is no area 0: the system has 3 areas"},
      {"-1", false, 0, "\"-1\" is not an area number"},
      {"2.5", false, 0, "\"2.5\" is not an area number"},
      {"ALL", false, 0, "\"ALL\" is not an area number"},
      {"", false, 0, "\"\" is not an area number"},
      {"99999999999999999999", false, 0, "\"99999999999999999999\" is not an area number"},
  };
  for (const Case& c : cases) {
    std::size_t area = 0;
    std::string error;
    EXPECT_EQ(ParseAreaNumber(c.operand, 3, area, error), c.valid) << c.operand;
    // A refused operand must leave the area at 0, which is never a valid number; an accepted one
    // must leave the error empty.
    EXPECT_EQ(area, c.area) << c.operand;
    EXPECT_EQ(error, c.error) << c.operand;
  }
  std::size_t area = 0;
  std::string error;
  // With no areas the valid range is empty, so even 1, the lowest number there can be, is refused,
  // and by the message for a missing area.
  EXPECT_FALSE(ParseAreaNumber("1", 0, area, error));
  EXPECT_EQ(error, "there is no area 1: the system has 0 areas");
}

}  // namespace
}  // namespace varnock::inspect
