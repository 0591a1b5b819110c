/*
 * Pins down how ParseArguments splits a command line into Varnock's own options and the command
 * text behind them, and what it answers to misuse. The first tests feed word lists to the parser
 * and compare the parsed fields or the exact error text; the last two check what UsageText
 * returns. The final one joins both sides: it cuts the example command out of the usage and hands
 * its words to the parser, so the example has to stay one that the parser takes.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock {
namespace {

// Brackets show in a failure message where each word begins and ends: the words 3 and --dialect
// give [3][--dialect], and an empty word shows as [].
std::string Shown(const std::vector<std::string>& words) {
  std::string shown;
  for (const std::string& word : words) shown += "[" + word + "]";
  return shown;
}

TEST(OptionsTest, OptionsEndAtTheFirstOtherWordOrALoneDoubleDash) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> command_words;
    ListDialect dialect;
  };
  // A repeated option is no error and the last one wins: auto, then robofx, leaves kRoboFx. The
  // dialect's value is matched without regard to case (AUTO). The -- that ends the options is
  // swallowed, so of --dialect auto -- /W only /W is left as command text.
  const std::vector<Case> cases = {
      {{}, {}, ListDialect::kRoboFx},
      {{"ALL", "/W"}, {"ALL", "/W"}, ListDialect::kRoboFx},
      {{"--dialect", "auto", "ALL", "/W"}, {"ALL", "/W"}, ListDialect::kAuto},
      {{"--dialect=AUTO", "3"}, {"3"}, ListDialect::kAuto},
      {{"--dialect", "auto", "--dialect=robofx"}, {}, ListDialect::kRoboFx},
      // After the first word that is no option, a word with dashes is command text again.
      {{"3", "--dialect", "auto"}, {"3", "--dialect", "auto"}, ListDialect::kRoboFx},
      {{"--", "--dialect", "auto"}, {"--dialect", "auto"}, ListDialect::kRoboFx},
      {{"--dialect", "auto", "--", "/W"}, {"/W"}, ListDialect::kAuto},
      // A single dash is no option: the command text reads it as before.
      {{"-help"}, {"-help"}, ListDialect::kRoboFx},
      {{"-h", "3"}, {"-h", "3"}, ListDialect::kRoboFx},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = ParseArguments(c.arguments);
    EXPECT_EQ(parsed.error, "") << Shown(c.arguments);
    EXPECT_FALSE(parsed.help) << Shown(c.arguments);
    EXPECT_EQ(parsed.command_words, c.command_words) << Shown(c.arguments);
    EXPECT_EQ(parsed.options.dialect, c.dialect) << Shown(c.arguments);
  }
}

TEST(OptionsTest, DescriptionsAndUnlistedFiles) {
  EXPECT_EQ(ParseArguments({"ALL"}).options.archive_descriptions, ArchiveDescriptions::kOff);
  EXPECT_EQ(ParseArguments({"--diz", "ALL"}).options.archive_descriptions,
            ArchiveDescriptions::kFill);
  EXPECT_EQ(ParseArguments({"--diz=prefer"}).options.archive_descriptions,
            ArchiveDescriptions::kPrefer);
  EXPECT_FALSE(ParseArguments({"ALL"}).options.add_unlisted);

  // A value may be the next word or stand behind =, and the patterns add up in the order given
  // instead of replacing each other.
  const ParsedArguments parsed = ParseArguments(
      {"--add-unlisted", "--exclude", "*.tmp", "--exclude=readme.?", "--exclude", "--x", "3"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.add_unlisted);
  // The word after --exclude is its value even when it begins with dashes.
  EXPECT_EQ(parsed.options.excluded, (std::vector<std::string>{"*.TMP", "README.?", "--X"}));
  EXPECT_EQ(parsed.command_words, std::vector<std::string>{"3"});
}

TEST(OptionsTest, BackupAndUndo) {
  EXPECT_EQ(ParseArguments({"ALL"}).options.backup_folder, "");
  const ParsedArguments backup =
      ParseArguments({"--backup", "/var/lib/varnock/backups", "--backup-keep=7", "ALL", "/W"});
  ASSERT_EQ(backup.error, "");
  EXPECT_EQ(backup.options.backup_folder, "/var/lib/varnock/backups");
  EXPECT_EQ(backup.options.backup_keep, 7);
  // Without --backup-keep the default of RunOptions stays.
  EXPECT_EQ(ParseArguments({"--backup=/b", "1"}).options.backup_keep, 30);
  EXPECT_EQ(ParseArguments({"--undo", "/b/run"}).undo_run, "/b/run");
  // The count covers the option and its separate value: --backup and /b make 2. --undo gives 0, as
  // it is no option of a run: its folder lands in undo_run, not in RunOptions.
  EXPECT_EQ(RunOptionWords({"--backup", "/b", "ALL"}, 0), 2u);
  EXPECT_EQ(RunOptionWords({"--undo", "/b/run"}, 0), 0u);
}

TEST(OptionsTest, HelpAndVersion) {
  // Help is also found behind another option and its value, and command text after it does no
  // harm.
  for (const std::vector<std::string>& ask : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"/?"}, {"--help", "ALL"}, {"--dialect", "auto", "--help"}}) {
    const ParsedArguments parsed = ParseArguments(ask);
    EXPECT_TRUE(parsed.help) << Shown(ask);
    EXPECT_EQ(parsed.error, "") << Shown(ask);
  }
  EXPECT_TRUE(ParseArguments({"--version"}).version);
  // -h and /? are the usage only as the whole command line; otherwise they are command text.
  EXPECT_FALSE(ParseArguments({"/?", "3"}).help);
}

TEST(OptionsTest, UsageErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The texts are compared whole, so new wording in the parser has to be repeated here. Option
  // names are case-sensitive (--HELP is unknown), and so is prefer. The escape character \x1b
  // comes back as ?, which keeps the message from steering the terminal that shows it. A missing
  // value and an empty one differ: --dialect alone needs a value, while --dialect= has one, '',
  // that is refused.
  const std::vector<Case> cases = {
      {{"--frobnicate", "ALL"}, "unknown option '--frobnicate'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"---"}, "unknown option '---'"},
      {{"--x=1"}, "unknown option '--x'"},
      {{"--bad\x1b[2J"}, "unknown option '--bad?[2J'"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"--dialect"}, "option '--dialect' needs a value"},
      {{"--dialect", "dos"}, "option '--dialect' takes robofx or auto, not 'dos'"},
      {{"--dialect="}, "option '--dialect' takes robofx or auto, not ''"},
      {{"--diz=always"}, "option '--diz' takes only =prefer, not 'always'"},
      {{"--diz=PREFER"}, "option '--diz' takes only =prefer, not 'PREFER'"},
      {{"--add-unlisted=yes"}, "option '--add-unlisted' takes no value"},
      {{"--add-unlisted", "--exclude"}, "option '--exclude' needs a value"},
      {{"--add-unlisted", "--exclude", "sub\\*.*"},
       "option '--exclude' takes a DOS file name pattern such as *.TMP, not 'sub\\*.*'"},
      {{"--add-unlisted", "--exclude", "toolongname.txt"},
       "option '--exclude' takes a DOS file name pattern such as *.TMP, not 'toolongname.txt'"},
      {{"--add-unlisted", "--exclude="},
       "option '--exclude' takes a DOS file name pattern such as *.TMP, not ''"},
      {{"--exclude", "*.TMP", "ALL"}, "option '--exclude' works only with --add-unlisted"},
      // The error comes first even when --help is asked for later.
      {{"--nope", "--help"}, "unknown option '--nope'"},
      {{"--backup"}, "option '--backup' needs a value"},
      {{"--backup="}, "option '--backup' needs a folder"},
      {{"--backup-keep", "3", "ALL"}, "option '--backup-keep' works only with --backup"},
      {{"--backup", "/b", "--backup-keep", "0"},
       "option '--backup-keep' takes a number of runs from 1 on, not '0'"},
      {{"--backup", "/b", "--backup-keep=3x"},
       "option '--backup-keep' takes a number of runs from 1 on, not '3x'"},
      {{"--backup", "/b", "--backup-keep", "-1"},
       "option '--backup-keep' takes a number of runs from 1 on, not '-1'"},
      {{"--undo", "/b/run", "ALL"}, "option '--undo' undoes a run and takes no command text"},
      {{"--undo="}, "option '--undo' needs a run folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseArguments(c.arguments).error, c.error) << Shown(c.arguments);
  }
}

TEST(OptionsTest, UsageListsTheOptions) {
  const std::string usage = UsageText();
  // The blank at the end of "--diz " matters: without it --diz=prefer alone would satisfy the
  // search, and the plain form could be absent unnoticed.
  for (const char* option :
       {"--diz ", "--diz=prefer", "--add-unlisted", "--exclude PATTERN", "--dialect", "--help",
        "--backup DIR", "--backup-keep N", "--undo DIR/RUN", "--version",
        "[OPTION...] [ALL | N] [/W]", "crontab"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // Lines of the usage fit an 80-column terminal, but the crontab example: a crontab entry is one
  // line, and a copy of it must be one.
  std::size_t start = 0;
  // Walks the text line by line, with end at the line break. It counts on the last line ending in
  // a line break too, so that start then reaches usage.size().
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string line = usage.substr(start, end - start);
    if (!line.starts_with("30 3 * * * ")) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    start = end + 1;
  }
}

// The crontab example of the usage is one whole crontab entry: five time fields, the settings, and
// a varnock command line that the option parser takes, its output sent to the log.
TEST(OptionsTest, UsageCrontabExampleIsOneWorkingLine) {
  const std::string usage = UsageText();
  // The line break in front ties the match to the start of a line; the entry itself begins one
  // character further on.
  const std::size_t at = usage.find("\n30 3 * * * ");
  ASSERT_NE(at, std::string::npos) << "no line of the usage starts a crontab entry";
  const std::size_t end = usage.find('\n', at + 1);
  const std::string line = usage.substr(at + 1, end - at - 1);
  const std::string next = usage.substr(end + 1, usage.find('\n', end + 1) - end - 1);
  EXPECT_TRUE(next.empty()) << "the example goes on in the next line: " << next;
  // Has to hold before the words are cut out: the loop below drops exactly these 28 characters
  // from the end.
  ASSERT_TRUE(line.ends_with(" >>/var/log/varnock.log 2>&1")) << line;
  const std::size_t command = line.find(" varnock ");
  ASSERT_NE(command, std::string::npos) << line;
  // The single quotes are part of what is checked: without them a shell would drop the backslash
  // and set ROBOFX to C:BBS.
  EXPECT_NE(line.find("ROBOFX='C:\\BBS' VARNOCK_DRIVE_C="), std::string::npos) << line;
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // 9 is the length of " varnock " and 28 that of the redirection, so only the words between them
  // are walked. Blanks part the words as in a shell, but one inside single quotes stays in its
  // word; the quotes themselves go, and several blanks in a row give no empty word.
  for (const char c : line.substr(command + 9, line.size() - command - 9 - 28)) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank behind it: the one before >> was cut off with the redirection.
  if (!word.empty()) words.push_back(word);
  const ParsedArguments parsed = ParseArguments(words);
  EXPECT_EQ(parsed.error, "") << Shown(words);
  EXPECT_EQ(parsed.command_words, (std::vector<std::string>{"ALL", "/W"})) << Shown(words);
}

}  // namespace
}  // namespace varnock
