/*
 * Compares a README's markdown with the programs it describes and returns the differences as
 * readable messages, so an empty list means agreement. Small text helpers split the markdown into
 * lines, sections, table rows and code lines. One path takes option and command names from a help
 * text and looks for them in a section's tables. Another joins code lines, splits them as a shell
 * would, strips what stands before the program's name and hands the arguments to that program's
 * own parser. A last check compares the README's test and demo commands with the text of the CI
 * script and the demo check. The functions share no state and work on the texts passed in.
 */
#include "readme/readme_checks.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "driver/options.h"
#include "inspect/command_line.h"

namespace varnock::readme {
namespace {

// A newline ends a line rather than separating two, so "a\n\nb\n" gives "a", "" and "b" with no
// empty line after it, and empty text gives no lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Carriage returns are cut too, so a line from a CRLF text compares equal to its LF form.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsBlank(std::string_view line) {
  return Trimmed(line).empty();
}

// A character that continues an option's name: "--diz" is not the whole of "--diz=prefer" nor of
// "--dizzy".
bool ContinuesName(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Goes on after a failed hit, because a longer name may stand before the right one: in "--dizzy,
// --diz" the first hit for "--diz" is followed by "z", the second ends the row and counts.
bool NamesWholeWord(std::string_view row, std::string_view word) {
  for (std::size_t at = row.find(word); at != std::string_view::npos; at = row.find(word, at + 1)) {
    const bool starts = at == 0 || !ContinuesName(row[at - 1]);
    const std::size_t after = at + word.size();
    const bool ends = after == row.size() || (!ContinuesName(row[after]) && row[after] != '=');
    if (starts && ends) return true;
  }
  return false;
}

// The words of a command line as the shell splits them, up to the first operator or comment.
std::vector<std::string> ShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that a quoted empty argument, '' or "", still counts as a
  // word.
  bool in_word = false;
  auto finish = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      finish();
    } else if (c == '\'') {
      in_word = true;
      // Nothing is an escape between single quotes. An unclosed quote takes the rest of the line;
      // otherwise `at` is left on the closing quote and the loop's own step passes it.
      const std::size_t end = line.find('\'', at + 1);
      const std::size_t stop = end == std::string_view::npos ? line.size() : end;
      word.append(line.substr(at + 1, stop - at - 1));
      at = stop;
    } else if (c == '"') {
      in_word = true;
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        // Between double quotes a backslash is dropped only before a double quote, a backslash,
        // "$" or a backquote. Before other characters it stays, so "a\nb" keeps both the backslash
        // and the n.
        if (line[at] == '\\' && at + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos) {
          ++at;
        }
        word += line[at];
      }
    } else if (c == '\\') {
      in_word = true;
      if (at + 1 < line.size()) word += line[++at];
    } else if (c == '$' && at + 1 < line.size() && line[at + 1] == '(') {
      // A command substitution stays as it stands, blanks and all.
      in_word = true;
      // Counts parentheses so that a nested substitution does not end the outer one: $(a $(b))
      // goes 1, 2, 1, 0 and stops at the last parenthesis.
      int depth = 0;
      for (; at < line.size(); ++at) {
        word += line[at];
        if (line[at] == '(') ++depth;
        if (line[at] == ')' && --depth == 0) break;
      }
    } else if (c == '#' && !in_word) {
      // Reached only between words; a "#" inside a word, as in a#b, is an ordinary character.
      break;
    } else if (std::string_view("|&;<>").find(c) != std::string_view::npos) {
      // An operator ends the command; a number right before a redirection (2>&1) is its descriptor.
      if (in_word && (c == '<' || c == '>') &&
          std::all_of(word.begin(), word.end(), [](char d) { return std::isdigit(d) != 0; })) {
        // Without this the finish() after the loop would hand on the descriptor as an argument:
        // "varnock a 2>&1" must give "varnock" and "a", not a third word "2".
        word.clear();
        in_word = false;
      }
      break;
    } else {
      in_word = true;
      word += c;
    }
  }
  // Adds the word still open at the end of the line or right before an operator, as the "a" of
  // "a|b".
  finish();
  return words;
}

bool IsCrontabTimeField(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '*' || c == '/' || c == ',' ||
           c == '-';
  });
}

// NAME=value: a shell variable's name (a letter or _, then letters, digits and _) and "=".
bool IsAssignment(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(word[0])) != 0) return false;
  // Only the part before the first "=" is tested, so the value may hold anything. The dashes make
  // "--diz=prefer" fail, which keeps an option from being taken for a variable.
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

// The end of the option name that begins at `at` ("--" and a lower-case letter, then lower-case
// letters, digits and dashes), or `at` when none begins there.
std::size_t OptionNameEnd(std::string_view text, std::size_t at) {
  // `at` must not lie past the end of the text, or substr throws. Callers see that no name was
  // found by the result being equal to `at`.
  if (text.substr(at, 2) != "--" || at + 2 >= text.size() || !IsLower(text[at + 2])) return at;
  std::size_t end = at + 3;
  while (end < text.size() &&
         (IsLower(text[end]) || std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
          text[end] == '-')) {
    ++end;
  }
  return end;
}

// The section under the "## " heading, without the heading.
std::vector<std::string> SectionLines(std::string_view markdown, std::string_view heading) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(markdown)) {
    // A "### " line does not match, so subsections belong to the section. If the heading occurs
    // twice, the lines of both sections are returned.
    if (StartsWith(line, "## ")) {
      inside = Trimmed(std::string_view(line).substr(3)) == heading;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

}  // namespace

// Takes fenced blocks and blocks indented by four blanks, and returns a command continued with
// backslashes as one line.
std::vector<std::string> CodeLines(std::string_view markdown) {
  std::vector<std::string> code;
  bool fenced = false;
  bool indented = false;  // inside an indented block (blank lines do not end it)
  bool after_blank = true;
  bool joining = false;  // the last code line ended in a backslash
  auto add = [&](std::string line) {
    // `joining` is set only after a line was added, so code.back() exists here. "varnock a \"
    // followed by "    b" becomes "varnock a b"; the joined line is then tested again, so a chain
    // of continuations ends up in one line.
    if (joining) {
      code.back().pop_back();
      code.back() += Trimmed(line);
    } else {
      code.push_back(std::move(line));
    }
    joining = !code.back().empty() && code.back().back() == '\\';
  };
  for (const std::string& line : Lines(markdown)) {
    // Trimming first lets a fence stand indented, as in a list, and the prefix test lets it carry
    // a language name.
    if (StartsWith(Trimmed(line), "```")) {
      fenced = !fenced;
      // A backslash at the end of one block must not pull in the first line of the next.
      joining = false;
      continue;
    }
    if (fenced) {
      add(line);
      continue;
    }
    if (IsBlank(line)) {
      after_blank = true;
      joining = false;
      continue;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    // The line is not blank here, so `indent` is a real position. Four blanks without a blank line
    // before them continue a paragraph and are not code, unless a block is already open.
    if (indent >= 4 && (after_blank || indented)) {
      indented = true;
      // Only the block's own four blanks go; a line indented by six keeps two.
      add(line.substr(4));
    } else {
      indented = false;
      joining = false;
    }
    after_blank = false;
  }
  return code;
}

std::vector<std::string> TableRows(std::string_view markdown, std::string_view heading) {
  std::vector<std::string> rows;
  for (const std::string& line : SectionLines(markdown, heading)) {
    // Header and separator rows are returned too. That a row begins with "|" is relied on by
    // CommandsMissingFromTables, which drops the first character.
    if (StartsWith(line, "|")) rows.push_back(line);
  }
  return rows;
}

// Reads options from two places, the usage lines, which may name several, and the lines that
// describe one option. The result is in order of first appearance without duplicates.
std::vector<std::string> ListedOptions(std::string_view help) {
  std::vector<std::string> options;
  auto add = [&](const std::string& option) {
    if (std::find(options.begin(), options.end(), option) == options.end()) {
      options.push_back(option);
    }
  };
  bool in_usage = false;
  for (const std::string& line : Lines(help)) {
    // The usage block goes on over indented lines and ends at the first line that does not begin
    // with a blank, an empty line included.
    in_usage = StartsWith(line, "Usage:") || (in_usage && StartsWith(line, " "));
    if (in_usage) {
      for (std::size_t at = line.find("--"); at != std::string::npos;
           at = line.find("--", at + 1)) {
        const std::size_t end = OptionNameEnd(line, at);
        // Usage lines give the bare name: "[--diz=prefer]" adds "--diz".
        if (end > at) add(line.substr(at, end - at));
      }
      continue;
    }
    // An option's own line: blanks, the option (with "=value" in lower case where it shows one),
    // then the end or a blank.
    const std::size_t at = line.find_first_not_of(' ');
    // A line that starts in the first column is a heading or prose, not an option's line.
    if (at == 0 || at == std::string::npos) continue;
    std::size_t end = OptionNameEnd(line, at);
    if (end == at) continue;
    if (end < line.size() && line[end] == '=') {
      std::size_t value_end = end + 1;
      while (value_end < line.size() && IsLower(line[value_end])) ++value_end;
      // "--diz=prefer" is kept whole as an entry of its own. With a value in capitals `end` stays
      // on the "=", and the test below then passes over the line.
      if (value_end > end + 1) end = value_end;
    }
    if (end == line.size() || line[end] == ' ') add(line.substr(at, end - at));
  }
  return options;
}

std::vector<std::string> ListedCommands(std::string_view help) {
  std::vector<std::string> commands;
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Commands:") {
      inside = true;
    } else if (IsBlank(line)) {
      inside = false;
    } else if (inside && StartsWith(line, "  ") && line.size() > 2 && IsLower(line[2])) {
      // A command's line: two blanks, the command, then the end or a blank.
      std::size_t end = 2;
      while (end < line.size() && IsLower(line[end])) ++end;
      // A line indented further than two blanks has failed the test on line[2], so wrapped
      // descriptions add nothing. A word that goes on with a digit or a dash is left out here.
      if (end == line.size() || line[end] == ' ') commands.push_back(line.substr(2, end - 2));
    }
  }
  return commands;
}

namespace {

// Each of `words` that no table row of the section `heading` holds as `holds` tells, with `how`.
std::vector<std::string> MissingFromTables(
    std::string_view markdown, std::string_view heading, const std::vector<std::string>& words,
    const std::function<bool(const std::string& row, const std::string& word)>& holds,
    std::string_view how) {
  // A heading that is not in the markdown gives no rows, and so all the words are reported as
  // missing.
  const std::vector<std::string> rows = TableRows(markdown, heading);
  std::vector<std::string> missing;
  for (const std::string& word : words) {
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return holds(row, word); })) {
      missing.push_back(word + ": " + std::string(how) + " of the section \"" +
                        std::string(heading) + "\"");
    }
  }
  return missing;
}

}  // namespace

std::vector<std::string> OptionsMissingFromTables(std::string_view markdown,
                                                  std::string_view heading,
                                                  const std::vector<std::string>& options) {
  return MissingFromTables(markdown, heading, options, NamesWholeWord, "in no table");
}

std::vector<std::string> CommandsMissingFromTables(std::string_view markdown,
                                                   std::string_view heading,
                                                   const std::vector<std::string>& commands) {
  // The command must open the first cell inside backquotes and end there: "| `list FILE` |" holds
  // "list", but "| `listing` |" does not.
  auto begins = [](const std::string& row, const std::string& command) {
    const std::string cell = Trimmed(std::string_view(row).substr(1));
    return StartsWith(cell, "`" + command + " ") || StartsWith(cell, "`" + command + "`");
  };
  return MissingFromTables(markdown, heading, commands, begins, "begins no row");
}

// Strips the prompt, five crontab fields, sudo and assignments, in that order. "30 2 * * * TZ=UTC
// varnock a b >log" gives the program "varnock" with the arguments "a" and "b".
std::optional<ProgramCommand> ProgramCommandOf(std::string_view line) {
  std::string text = Trimmed(line);
  if (StartsWith(text, "$ ")) text.erase(0, 2);
  std::vector<std::string> words = ShellWords(text);
  std::size_t at = 0;
  // More than five words are asked for, so that something is left to run after the time fields.
  if (words.size() > 5 && std::all_of(words.begin(), words.begin() + 5, IsCrontabTimeField)) {
    at = 5;
  }
  if (at < words.size() && words[at] == "sudo") ++at;
  while (at < words.size() && IsAssignment(words[at])) ++at;
  // The name must match exactly; a program given with a path yields nullopt.
  if (at == words.size() || (words[at] != "varnock" && words[at] != "varnock-inspect")) {
    return std::nullopt;
  }
  return ProgramCommand{words[at],
                        {words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end()}};
}

std::vector<std::string> RefusedCommands(std::string_view markdown) {
  std::vector<std::string> refused;
  for (const std::string& line : CodeLines(markdown)) {
    const std::optional<ProgramCommand> command = ProgramCommandOf(line);
    if (!command) continue;
    std::string error;
    if (command->program == "varnock") {
      error = ParseArguments(command->arguments).error;
    } else {
      inspect::InspectArguments parsed;
      if (!inspect::ParseInspectArguments(command->arguments, parsed, error) && error.empty()) {
        // Refusal is told below by a text that is not empty, so a parser that fails without a
        // message needs one here.
        error = "refused";
      }
    }
    if (!error.empty()) refused.push_back(Trimmed(line) + ": " + error);
  }
  return refused;
}

// RefusedCommands is also empty when the markdown holds no command; this count tells the two cases
// apart.
int CountCommands(std::string_view markdown, std::string_view program) {
  const std::vector<std::string> code = CodeLines(markdown);
  return static_cast<int>(std::count_if(code.begin(), code.end(), [&](const std::string& line) {
    const std::optional<ProgramCommand> command = ProgramCommandOf(line);
    return command && command->program == program;
  }));
}

std::optional<std::string> CommandAfter(std::string_view markdown, std::string_view introduction) {
  bool after = false;
  for (const std::string& line : Lines(markdown)) {
    if (!after) {
      // The introduction must be the whole line, without trimming. Lines between it and the
      // command are passed over, and so are lines indented by more than four blanks.
      after = line == introduction;
    } else if (StartsWith(line, "    ") && line.size() > 4 && line[4] != ' ') {
      return Trimmed(line);
    }
  }
  return std::nullopt;
}

// Compares texts and runs nothing. The checks are independent, so one call can report several
// problems.
std::vector<std::string> SetUpProblems(std::string_view markdown, std::string_view ci_run,
                                       std::string_view demo_check) {
  std::vector<std::string> problems;
  // The lines that CI runs: without comments, without a trailing "||" or line continuation.
  std::vector<std::string> ci_commands;
  for (const std::string& line : Lines(ci_run)) {
    std::string command = Trimmed(line);
    if (command.empty() || command[0] == '#') continue;
    for (const std::string_view tail : {"||", "\\"}) {
      if (command.size() >= tail.size() &&
          std::string_view(command).substr(command.size() - tail.size()) == tail) {
        // Trimmed again because the test command is compared for equality: "run x ||" must become
        // "run x" without the blank.
        command = Trimmed(std::string_view(command).substr(0, command.size() - tail.size()));
      }
    }
    ci_commands.push_back(command);
  }

  const std::optional<std::string> test = CommandAfter(markdown, kTestIntroduction);
  if (!test) {
    problems.push_back("the README has no test command after \"" + std::string(kTestIntroduction) +
                       "\"");
  } else if (std::find(ci_commands.begin(), ci_commands.end(), *test) == ci_commands.end()) {
    problems.push_back("the README's test command is not one that .ci/run runs: " + *test);
  }

  const std::optional<std::string> demo = CommandAfter(markdown, kDemoIntroduction);
  if (!demo) {
    problems.push_back("the README has no demo command after \"" + std::string(kDemoIntroduction) +
                       "\"");
  }
  const bool ci_runs_demo =
      std::any_of(ci_commands.begin(), ci_commands.end(), [](const std::string& command) {
        const std::vector<std::string> words = ShellWords(command);
        // A line that begins with an operator gives no words, hence the test for empty. Comparing
        // the first word alone lets CI pass arguments to the check.
        return !words.empty() && words[0] == kDemoCheck;
      });
  if (!ci_runs_demo) {
    problems.push_back(".ci/run does not run " + std::string(kDemoCheck) +
                       ", which runs the README's demo command");
  }
  // The script must hold the introduction's exact text, so rewording it in one place is noticed.
  if (demo_check.find(kDemoIntroduction) == std::string_view::npos) {
    problems.push_back(std::string(kDemoCheck) + " does not read the demo command after \"" +
                       std::string(kDemoIntroduction) + "\"");
  }
  // Asked only when both commands were found, since a missing one is already reported above.
  if (demo && test && demo_check.find(kTestIntroduction) == std::string_view::npos) {
    problems.push_back(std::string(kDemoCheck) + " does not read the test command after \"" +
                       std::string(kTestIntroduction) + "\"");
  }
  return problems;
}

}  // namespace varnock::readme
