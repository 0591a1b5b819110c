// The commands files and duplicates of varnock-inspect, on a system already read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inspect/command_line.h"
#include "inspect/file_list.h"
#include "inspect/system_files.h"

namespace varnock::inspect {

// The area that [AREA | ALL] selects: nothing (every area) without an operand or with ALL (in any
// case), otherwise the one area. False with the reason for an operand that names no area.
bool SelectArea(const InspectedSystem& system, const std::vector<std::string>& operands,
                std::optional<std::size_t>& area, std::string& error);

// `files`: the list in the format asked for, to `out` or to the --output file. `now_seconds` is
// the moment that --new counts back from. kExitOk, or kExitUsage when a file base or the output
// could not be written (with the reason in `err`).
int RunFiles(const InspectedSystem& system, const InspectArguments& arguments, int64_t now_seconds,
             OutputSink& out, std::string& err);

// `duplicates`: kExitOk when there are none, kExitFound when there are, kExitUsage when a file
// base or a file could not be read.
int RunDuplicates(const InspectedSystem& system, const InspectArguments& arguments, OutputSink& out,
                  std::string& err);

}  // namespace varnock::inspect
