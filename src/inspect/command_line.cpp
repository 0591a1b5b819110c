#include "inspect/command_line.h"

namespace varnock::inspect {
namespace {

std::optional<Command> CommandNamed(const std::string& name) {
  if (name == "areas") return Command::kAreas;
  if (name == "list") return Command::kList;
  if (name == "check") return Command::kCheck;
  return std::nullopt;
}

std::optional<OutputFormat> FormatNamed(const std::string& name) {
  if (name == "table") return OutputFormat::kTable;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "json") return OutputFormat::kJson;
  return std::nullopt;
}

// "--name=value" or "--name value": the value, taking the next argument in the second form.
bool OptionValue(const std::vector<std::string>& arguments, std::size_t& index,
                 const std::string& name, std::optional<std::string>& value, std::string& error) {
  const std::string& argument = arguments[index];
  if (argument.size() > name.size() && argument.compare(0, name.size() + 1, name + "=") == 0) {
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (argument != name) return false;
  if (index + 1 >= arguments.size()) {
    error = name + " needs a value";
    return true;
  }
  value = arguments[++index];
  return true;
}

// An option, as opposed to an operand: a dash and more, but not a negative number, which is taken
// as an (invalid) area number.
bool LooksLikeOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

}  // namespace

bool ParseInspectArguments(const std::vector<std::string>& arguments, InspectArguments& parsed,
                           std::string& error) {
  parsed = InspectArguments{};
  error.clear();
  bool help_command = false;
  bool options_ended = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || !LooksLikeOption(argument)) {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
      continue;
    }
    if (argument == "--version") {
      parsed.version = true;
      continue;
    }
    std::optional<std::string> value;
    if (OptionValue(arguments, i, "--system", value, error)) {
      if (!error.empty()) return false;
      parsed.system = value;
      continue;
    }
    if (OptionValue(arguments, i, "--format", value, error)) {
      if (!error.empty()) return false;
      parsed.format = FormatNamed(*value);
      if (!parsed.format) {
        error = "unknown format \"" + *value + "\" (table, csv or json)";
        return false;
      }
      continue;
    }
    error = "unknown option " + argument;
    return false;
  }

  std::size_t next = 0;
  if (next < positional.size() && positional[next] == "help") {
    help_command = true;
    parsed.help = true;
    ++next;
  }
  if (next < positional.size()) {
    const std::optional<Command> command = CommandNamed(positional[next]);
    if (!command) {
      error = "unknown command \"" + positional[next] + "\" (areas, list or check)";
      return false;
    }
    parsed.command = *command;
    ++next;
  }
  parsed.operands.assign(positional.begin() + static_cast<std::ptrdiff_t>(next), positional.end());
  if (help_command && !parsed.operands.empty()) {
    error = "help takes a command name only";
    return false;
  }
  if (parsed.help || parsed.version) return true;

  switch (parsed.command) {
    case Command::kNone:
      error = "no command given (areas, list or check)";
      return false;
    case Command::kAreas:
      if (!parsed.operands.empty()) error = "areas takes no arguments";
      break;
    case Command::kList:
      if (parsed.operands.size() != 1) error = "list takes one area number";
      break;
    case Command::kCheck:
      if (parsed.operands.size() > 1) error = "check takes one area number or ALL";
      if (parsed.format) error = "check has no --format: its report is text";
      break;
  }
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
