// varnock-inspect: shows what the files of a RoboFx system hold, and checks its file bases, without
// writing or creating any file.
#pragma once

#include <string>
#include <vector>

namespace varnock::inspect {

// Runs the command line (without the program name). `robofx` is the value of ROBOFX, or nullptr
// when it is not set; --system overrides it. The result goes to `out`, messages and notes to `err`.
// Returns the exit status: 0 done (check: nothing found; plan: nothing would change), 1 check found
// something (plan: something would change), 2 bad usage or a system that cannot be read. `page`,
// when given, is set when the output is a long report for a person, for a pager on a terminal.
int RunInspect(const std::vector<std::string>& arguments, const char* robofx, std::string& out,
               std::string& err, bool* page = nullptr);

}  // namespace varnock::inspect
