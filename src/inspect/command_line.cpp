#include "inspect/command_line.h"

#include <CLI/CLI.hpp>
#include <map>
#include <utility>

#include "driver/options.h"
#include "inspect/file_list.h"
#include "inspect/file_list_html.h"

namespace varnock::inspect {
namespace {

struct CommandName {
  const char* name;
  Command command;
};
constexpr CommandName kCommands[] = {
    {"areas", Command::kAreas},    {"list", Command::kList},   {"check", Command::kCheck},
    {"plan", Command::kPlan},      {"files", Command::kFiles}, {"duplicates", Command::kDuplicates},
    {"backups", Command::kBackups}};
constexpr const char* kCommandNames = "(areas, list, check, plan, files, duplicates or backups)";

std::optional<Command> CommandNamed(const std::string& name) {
  for (const CommandName& known : kCommands) {
    if (name == known.name) return known.command;
  }
  return std::nullopt;
}

std::optional<OutputFormat> FormatNamed(const std::string& name) {
  if (name == "table") return OutputFormat::kTable;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "json") return OutputFormat::kJson;
  return std::nullopt;
}

// The option that a parse error of CLI11 names at the start of its message ("--format: ...").
std::string OptionOfError(const std::string& message) {
  return message.substr(0, message.find(':'));
}

// What is left of the command line once CLI11 has taken what it knows: an option is unknown, a
// word is an unknown command (nothing but options stands before a command).
std::string LeftOverError(const std::vector<std::string>& left_over) {
  const std::string& first = left_over.front();
  if (first.size() > 1 && first[0] == '-') return "unknown option " + first;
  return "unknown command \"" + first + "\" " + kCommandNames;
}

// The number of operands each command takes, checked once help and version are out of the way.
std::string OperandError(const InspectArguments& parsed) {
  switch (parsed.command) {
    case Command::kNone:
      return std::string("no command given ") + kCommandNames;
    case Command::kAreas:
      if (!parsed.operands.empty()) return "areas takes no arguments";
      break;
    case Command::kList:
      if (parsed.operands.size() != 1) return "list takes one area number";
      break;
    case Command::kCheck:
      if (parsed.operands.size() > 1) return "check takes one area number or ALL";
      break;
    case Command::kPlan:
      break;
    case Command::kFiles:
      if (parsed.operands.size() > 1) return "files takes one area number or ALL";
      break;
    case Command::kDuplicates:
      if (parsed.operands.size() > 1) return "duplicates takes one area number or ALL";
      break;
    case Command::kBackups:
      if (parsed.operands.size() != 1) return "backups takes one backup folder";
      if (parsed.system) return "backups reads no system: --system is not for it";
      break;
  }
  if (parsed.command != Command::kPlan && (parsed.area_summary || parsed.output_dir)) {
    return std::string(parsed.area_summary ? "--area-summary" : "--output-dir") +
           " is an option of plan only";
  }
  if (parsed.command != Command::kPlan && !parsed.run_options.empty()) {
    const std::string& option = parsed.run_options.front();
    return option.substr(0, option.find('=')) + " is an option of plan only (and of varnock)";
  }
  return {};
}

// The options that only one command takes.
struct CommandOptions {
  std::optional<std::string> new_days;
  std::optional<std::string> since;
  std::optional<std::string> output;
  std::optional<std::string> link_base;
  std::optional<std::string> pages;
  bool cp437 = false;
  bool content = false;
};

// The --format of files and duplicates, and the options that only they take.
std::string CommandOptionError(const std::optional<std::string>& format,
                               const CommandOptions& options, InspectArguments& parsed) {
  const bool files = parsed.command == Command::kFiles;
  const bool duplicates = parsed.command == Command::kDuplicates;
  if (!files) {
    for (const auto& [given, name] :
         {std::pair{options.new_days.has_value(), "--new"},
          std::pair{options.since.has_value(), "--since"},
          std::pair{options.output.has_value(), "--output"}, std::pair{options.cp437, "--cp437"},
          std::pair{options.link_base.has_value(), "--link-base"},
          std::pair{options.pages.has_value(), "--pages"}}) {
      if (given) return std::string(name) + " is an option of files only";
    }
  }
  if (!duplicates && options.content) return "--content is an option of duplicates only";
  if (format && (files || duplicates)) {
    if (*format == "text") {
      parsed.list_format = ListFormat::kText;
    } else if (*format == "json") {
      parsed.list_format = ListFormat::kJson;
    } else if (*format == "html" && files) {
      parsed.list_format = ListFormat::kHtml;
    } else {
      return "unknown format \"" + *format + "\" " +
             (files ? "(text, json or html)" : "(text or json)");
    }
  }
  // --pages writes web pages: it needs no --format html of its own.
  if (files && options.pages && !format) parsed.list_format = ListFormat::kHtml;
  if (options.new_days && options.since) return "--new and --since cannot be given together";
  if (options.new_days) {
    const std::string& days = *options.new_days;
    if (days.empty() || days.size() > 6 || days.find_first_not_of("0123456789") != days.npos) {
      return "--new takes a number of days (0 to 999999), not \"" + days + "\"";
    }
    parsed.new_days = std::stoll(days);
  }
  if (options.since) {
    parsed.since = PackedDateOfIso(*options.since);
    if (!parsed.since) {
      return "--since takes a date YYYY-MM-DD from 1980-01-01 to 2107-12-31, not \"" +
             *options.since + "\"";
    }
  }
  if (options.cp437 && parsed.list_format != ListFormat::kText) {
    return "--cp437 is for the text format only";
  }
  for (const auto& [given, name] : {std::pair{options.link_base.has_value(), "--link-base"},
                                    std::pair{options.pages.has_value(), "--pages"}}) {
    if (given && parsed.list_format != ListFormat::kHtml) {
      return std::string(name) + " is for the html format only";
    }
  }
  if (options.pages && options.output) return "--pages and --output cannot be given together";
  if (options.pages && options.pages->empty()) return "--pages needs a folder";
  if (std::string error; options.link_base && !CheckLinkBase(*options.link_base, error)) {
    return error;
  }
  parsed.output = options.output;
  parsed.link_base = options.link_base;
  parsed.pages = options.pages;
  parsed.cp437 = options.cp437;
  parsed.content = options.content;
  return {};
}

// Takes varnock's options of a run out of the arguments, in their order, each with its value: they
// are plan's, for the run it previews, and CLI11 never sees them. Which words they are is varnock's
// own reading (RunOptionWords); "--" ends them as it ends every option.
std::vector<std::string> TakeRunOptions(const std::vector<std::string>& arguments,
                                        std::vector<std::string>& run_options) {
  std::vector<std::string> rest;
  for (std::size_t at = 0; at < arguments.size();) {
    if (arguments[at] == "--") {
      rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
      break;
    }
    const std::size_t words = RunOptionWords(arguments, at);
    if (words == 0) {
      rest.push_back(arguments[at++]);
      continue;
    }
    for (std::size_t i = 0; i < words; ++i) run_options.push_back(arguments[at++]);
  }
  return rest;
}

// The arguments of the varnock run that plan previews: its options, then its operands, checked by
// varnock's own parser. The options are read alone first, so that an option given last without
// its value is told as that, and not as an operand taken for its value.
std::string PlanRunError(InspectArguments& parsed) {
  if (const ParsedArguments options = ParseArguments(parsed.run_options); !options.error.empty()) {
    return options.error;
  }
  std::vector<std::string> words = parsed.run_options;
  words.insert(words.end(), parsed.operands.begin(), parsed.operands.end());
  const ParsedArguments run = ParseArguments(words);
  if (!run.error.empty()) return run.error;
  if (run.help || run.version) return "these arguments ask varnock for its help, not for a run";
  parsed.run_arguments = std::move(words);
  return {};
}

}  // namespace

bool ParseInspectArguments(const std::vector<std::string>& arguments, InspectArguments& parsed,
                           std::string& error) {
  parsed = InspectArguments{};
  error.clear();

  // The options stand anywhere: each command passes what it does not know to the main command
  // (fallthrough), and what nobody knows is left over for a message of ours rather than CLI11's.
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();
  app.require_subcommand(0, 1);  // a second command name is an operand of the first
  app.add_flag("-h,--help", parsed.help);
  app.add_flag("--version", parsed.version);
  app.add_option("--system", parsed.system);
  std::optional<std::string> format;
  app.add_option("--format", format);
  app.add_flag("--area-summary", parsed.area_summary);
  app.add_option("--output-dir", parsed.output_dir);
  CommandOptions options;
  app.add_option("--new", options.new_days);
  app.add_option("--since", options.since);
  app.add_option("--output", options.output);
  app.add_option("--link-base", options.link_base);
  app.add_option("--pages", options.pages);
  app.add_flag("--cp437", options.cp437);
  app.add_flag("--content", options.content);

  std::map<Command, std::vector<std::string>> operands;
  std::map<Command, CLI::App*> commands;
  for (const CommandName& known : kCommands) {
    CLI::App* command = app.add_subcommand(known.name);
    command->set_help_flag();
    command->fallthrough();
    command->allow_extras();
    command->add_option("operands", operands[known.command]);
    commands[known.command] = command;
  }
  // "help COMMAND": the help of that command.
  std::vector<std::string> help_operands;
  CLI::App* help = app.add_subcommand("help");
  help->set_help_flag();
  help->fallthrough();
  help->allow_extras();
  help->add_option("command", help_operands);

  const std::vector<std::string> rest = TakeRunOptions(arguments, parsed.run_options);
  std::vector<std::string> reversed(rest.rbegin(), rest.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& mismatch) {
    error = OptionOfError(mismatch.what()) + " needs a value";
    return false;
  } catch (const CLI::ParseError& failure) {
    error = failure.what();
    return false;
  }
  const std::vector<std::string> left_over = app.remaining();
  if (!left_over.empty()) {
    error = LeftOverError(left_over);
    return false;
  }

  if (help->parsed()) {
    parsed.help = true;
    if (help_operands.size() > 1) {
      error = "help takes a command name only";
      return false;
    }
    if (!help_operands.empty()) {
      const std::optional<Command> command = CommandNamed(help_operands[0]);
      if (!command) {
        error = "unknown command \"" + help_operands[0] + "\" " + kCommandNames;
        return false;
      }
      parsed.command = *command;
    }
  }
  for (const auto& [command, app_of_command] : commands) {
    if (!app_of_command->parsed()) continue;
    parsed.command = command;
    parsed.operands = operands[command];
  }
  // The formats are those of the command: plan and check have text and json, areas and list their
  // tables (files and duplicates: CommandOptionError).
  const bool list_command =
      parsed.command == Command::kFiles || parsed.command == Command::kDuplicates;
  if (format && (parsed.command == Command::kPlan || parsed.command == Command::kCheck ||
                 parsed.command == Command::kBackups)) {
    if (*format != "text" && *format != "json") {
      error = "unknown format \"" + *format + "\" (text or json)";
      return false;
    }
    parsed.report_json = *format == "json";
  } else if (format && !list_command) {
    parsed.format = FormatNamed(*format);
    if (!parsed.format) {
      error = "unknown format \"" + *format + "\" (table, csv or json)";
      return false;
    }
  }
  if (parsed.help || parsed.version) return true;
  error = CommandOptionError(format, options, parsed);
  if (error.empty()) error = OperandError(parsed);
  if (error.empty() && parsed.command == Command::kPlan) error = PlanRunError(parsed);
  return error.empty();
}

bool ParseAreaNumber(const std::string& operand, std::size_t area_count, std::size_t& area,
                     std::string& error) {
  std::size_t value = 0;
  bool valid = !operand.empty() && operand.size() <= 9;
  for (char c : operand) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!valid) {
    error = "\"" + operand + "\" is not an area number";
    return false;
  }
  if (value < 1 || value > area_count) {
    error = "there is no area " + std::to_string(value) + ": the system has " +
            std::to_string(area_count) + (area_count == 1 ? " area" : " areas");
    return false;
  }
  area = value;
  return true;
}

}  // namespace varnock::inspect
