// A whole run of Varnock: the start-up screen, the command line and the system directory, the
// file-area list and the loop over the selected areas.
#pragma once

#include <string>
#include <vector>

namespace varnock {

// Runs the program with the process's arguments and ends the process: status 0 when the run did its
// work, 1 when it could not start or an option is wrong (one line on standard error, nothing read
// or written, no screen), 2 when the unexpected-error report stopped it. --help (or -h or /? as the
// whole command line) and --version print to standard output and end with 0 before anything else.
[[noreturn]] void RunVarnock(int argc, char** argv);

// The same with `arguments` as the words after the program's name (for a run made inside another
// process, such as a preview or a test's forked child).
[[noreturn]] void RunVarnock(const std::vector<std::string>& arguments);

// For a preview of a run (a plan): the run writes no file of --summary.
void SetRunWritesNoSummaryFile();

}  // namespace varnock
