// varnock-inspect: shows what the files of a RoboFx system hold, and checks its file bases, without
// writing or creating any file.
#pragma once

#include <string>
#include <vector>

#include "inspect/file_list.h"

namespace varnock::inspect {

// Runs the command line (without the program name). `robofx` is the value of ROBOFX, or nullptr
// when it is not set; --system overrides it. The result goes to `out`, messages and notes to `err`.
// Returns the exit status: 0 done (check, duplicates: nothing found), 1 check or duplicates found
// something, 2 bad usage or a system that cannot be read.
int RunInspect(const std::vector<std::string>& arguments, const char* robofx, OutputSink& out,
               std::string& err);

// The same, keeping the whole result in `out`.
int RunInspect(const std::vector<std::string>& arguments, const char* robofx, std::string& out,
               std::string& err);

}  // namespace varnock::inspect
