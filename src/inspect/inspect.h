// varnock-inspect: shows what the files of a RoboFx system hold, and checks its file bases, without
// writing or creating any file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::inspect {

// Runs the command line (without the program name). `robofx` is the value of ROBOFX, or nullptr
// when it is not set; --system overrides it. The result goes to `out`, messages and notes to `err`.
// Returns the exit status: 0 done (check, duplicates: nothing found; plan: nothing would change), 1
// check or duplicates found something (plan: something would change), 2 bad usage or a system
// that cannot be read.
//
// A plan, a file list and a list of duplicates are long: given a `writer`, they go there piece by
// piece as they are made rather than to `out` (`for_person`: text that may go through a pager). A
// writer's false ends the plan with 2, and makes the status of the others 2.
using ReportWriter = std::function<bool(std::string_view piece, bool for_person)>;
int RunInspect(const std::vector<std::string>& arguments, const char* robofx, std::string& out,
               std::string& err, const ReportWriter* writer = nullptr);

}  // namespace varnock::inspect
