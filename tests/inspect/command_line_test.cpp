#include "inspect/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock::inspect {
namespace {

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

TEST(CommandLineTest, GoodCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    Command command;
    std::vector<std::string> operands;
    std::optional<std::string> system;
    std::optional<OutputFormat> format;
    bool help;
  };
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

TEST(CommandLineTest, BadUsageSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "no command given (areas, list, check or plan)"},
      {{"show"}, "unknown command \"show\" (areas, list, check or plan)"},
      {{"areas", "--verbose"}, "unknown option --verbose"},
      {{"areas", "1"}, "areas takes no arguments"},
      {{"list"}, "list takes one area number"},
      {{"list", "1", "2"}, "list takes one area number"},
      {{"check", "1", "2"}, "check takes one area number or ALL"},
      {{"check", "--format", "csv"}, "check has no --format: its report is text"},
      {{"list", "1", "--format", "xml"}, "unknown format \"xml\" (table, csv or json)"},
      {{"list", "1", "--format"}, "--format needs a value"},
      {{"--system"}, "--system needs a value"},
      {{"help", "list", "1"}, "help takes a command name only"},
  };
  for (const Case& c : cases) {
    InspectArguments parsed;
    std::string error;
    EXPECT_FALSE(ParseInspectArguments(c.arguments, parsed, error)) << Joined(c.arguments);
    EXPECT_EQ(error, c.error) << Joined(c.arguments);
  }
}

TEST(CommandLineTest, AreaNumbersAreWholeNumbersOfExistingAreas) {
  struct Case {
    std::string operand;
    bool valid;
    std::size_t area;
    std::string error;
  };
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
    EXPECT_EQ(area, c.area) << c.operand;
    EXPECT_EQ(error, c.error) << c.operand;
  }
  std::size_t area = 0;
  std::string error;
  EXPECT_FALSE(ParseAreaNumber("1", 0, area, error));
  EXPECT_EQ(error, "there is no area 1: the system has 0 areas");
}

}  // namespace
}  // namespace varnock::inspect
