#include "driver/options.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/dos/dos_name.h"

namespace varnock {
namespace {

// How an option takes its value: none, or one that follows it as "--name=VALUE" or as the next
// word.
enum class Takes { kNothing, kValue };

struct OptionSpec {
  std::string_view name;
  Takes takes;
};

constexpr OptionSpec kOptions[] = {
    {"--help", Takes::kNothing},
    {"--version", Takes::kNothing},
    {"--dialect", Takes::kValue},
};

// An argument as it may be shown in a message: control bytes become "?", so that no word of the
// command line can steer the terminal.
std::string Shown(std::string_view word) {
  std::string shown;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 32 || byte == 127 ? '?' : c;
  }
  return shown;
}

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Applies one option with its value (empty for an option without one); the error text otherwise.
std::string Apply(std::string_view name, std::string_view value, ParsedArguments& parsed) {
  if (name == "--help") {
    parsed.help = true;
  } else if (name == "--version") {
    parsed.version = true;
  } else if (name == "--dialect") {
    const std::string folded = platform::FoldAscii(value);
    if (folded == "robofx") {
      parsed.options.dialect = ListDialect::kRoboFx;
    } else if (folded == "auto") {
      parsed.options.dialect = ListDialect::kAuto;
    } else {
      return "option '--dialect' takes robofx or auto, not '" + Shown(value) + "'";
    }
  }
  return {};
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "/?")) {
    parsed.help = true;
    return parsed;
  }
  std::size_t next = 0;
  while (next < arguments.size() && arguments[next].starts_with("--")) {
    const std::string_view word = arguments[next++];
    if (word == "--") break;
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      parsed.error = "unknown option '" + Shown(name) + "'";
      return parsed;
    }
    std::string_view value;
    if (spec->takes == Takes::kNothing) {
      if (equals != std::string_view::npos) {
        parsed.error = "option '" + std::string(name) + "' takes no value";
        return parsed;
      }
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (next < arguments.size()) {
      value = arguments[next++];
    } else {
      parsed.error = "option '" + std::string(name) + "' needs a value";
      return parsed;
    }
    parsed.error = Apply(name, value, parsed);
    if (!parsed.error.empty()) return parsed;
  }
  parsed.command_words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next),
                              arguments.end());
  return parsed;
}

std::string UsageText() {
  return "Usage: varnock [OPTION...] [ALL | N] [/W]\n"
         "\n"
         "Brings the file bases of a RoboFx system up to date with the file areas on disk.\n"
         "\n"
         "  ALL   work on every file area of the file-area list\n"
         "  N     work on file area N only (no argument: area 1)\n"
         "  /W    write a new FILES.BBS for each area from its file base; without it,\n"
         "        FILES.BBS is deleted once its new files are imported (areas marked to\n"
         "        keep their FILES.BBS are left alone either way)\n"
         "\n"
         "Options (words beginning with -- before ALL, N or /W; a lone -- ends them):\n"
         "  --dialect robofx   read FILES.BBS lines by the RoboFx rules (the default)\n"
         "  --dialect auto     read each FILES.BBS in the layout it has, as other packages\n"
         "                     write them, and keep every line of a description (a long\n"
         "                     one goes whole to the extended description file); the\n"
         "                     layout is recognised from each list's own lines. Lists\n"
         "                     of four layouts (<TAB> stands for a TAB):\n"
         "      size and date columns, continuations after |\n"
         "        GAME.ZIP  237011 12-05-93 A game of\n"
         "                                  | skill\n"
         "      size and counter columns, continuations after +\n"
         "        EDIT.ZIP  51K [0] Editor\n"
         "                        + with macros\n"
         "      a date column, continuations indented with blanks\n"
         "        TOOL.ZIP  03/02/93 A disk tool\n"
         "                           for floppies\n"
         "      continuations after a TAB\n"
         "        CHESS.ZIP Chess for two\n"
         "        <TAB>with an opening book\n"
         "                     A blank line ends an entry; a title, a path: line and a\n"
         "                     row of - or = belong to no entry.\n"
         "  --help             print this text and end\n"
         "  --version          print the version and end\n"
         "\n"
         "The system directory is taken from the ROBOFX environment variable. DOS drive\n"
         "letters map to host folders through VARNOCK_DRIVE_C, VARNOCK_DRIVE_D, ...\n"
         "\n"
         "Exit status: 0 work done, 1 could not start or a wrong option, 2 stopped by an\n"
         "unexpected error.\n";
}

}  // namespace varnock
