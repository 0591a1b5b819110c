// The options of the command line: the words at its start that begin with "--". The first word that
// does not (or a lone "--") ends them; the words after them are the command text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "update/run_options.h"

namespace varnock {

struct ParsedArguments {
  RunOptions options;
  bool help = false;                       // --help: print the usage and end
  bool version = false;                    // --version: print the version and end
  std::string undo_run;                    // --undo: the run folder to undo instead of a run
  std::vector<std::string> command_words;  // the words after the options
  std::string error;  // a usage error, one line naming the option; empty when the options are sound
};

// Splits the arguments into options and command words, and reads the options. --help, -h or /? as
// the whole command line is --help. On a usage error `error` says which option is wrong, and the
// other fields are not to be used.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// How many words the run option at arguments[at] spans as ParseArguments reads it: 2 for an option
// whose value is the next word (--dialect auto, --exclude *.TMP), 1 for another option of the run
// (with or without "=VALUE", sound or not: ParseArguments judges it), 0 for a word that is none
// (--help, --version, any other word). For a caller that takes varnock's options out of a longer
// command line of its own.
std::size_t RunOptionWords(const std::vector<std::string>& arguments, std::size_t at);

// The usage text that --help prints: the command line and every option.
std::string UsageText();

}  // namespace varnock
