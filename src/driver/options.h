// The options of the command line: the words at its start that begin with "--". The first word that
// does not (or a lone "--") ends them; the words after them are the command text.
#pragma once

#include <string>
#include <vector>

#include "update/run_options.h"

namespace varnock {

struct ParsedArguments {
  RunOptions options;
  bool help = false;                       // --help: print the usage and end
  bool version = false;                    // --version: print the version and end
  std::vector<std::string> command_words;  // the words after the options
  std::string error;  // a usage error, one line naming the option; empty when the options are sound
};

// Splits the arguments into options and command words, and reads the options. --help, -h or /? as
// the whole command line is --help. On a usage error `error` says which option is wrong, and the
// other fields are not to be used.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// The usage text that --help prints: the command line and every option.
std::string UsageText();

}  // namespace varnock
