// The three commands of varnock-inspect, on a system already read. Each writes its result to `out`
// and notes for the sysop to `err`, and returns the exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "inspect/system_files.h"
#include "inspect/table.h"

namespace varnock::inspect {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFound = 1;  // check found something
inline constexpr int kExitUsage = 2;  // bad usage, or a system that cannot be read

// The areas of FILEBASE.DAT: number, name, path, base name, keep flag. Always kExitOk.
int ListAreas(const InspectedSystem& system, OutputFormat format, std::string& out);

// The entries of area `area` (from 1), as varnock loads them: records 1 on up to the first empty
// name, at most 1,024. A missing file base lists nothing (with a note). kExitUsage when the file
// base cannot be read.
int ListEntries(const InspectedSystem& system, std::size_t area, OutputFormat format,
                std::string& out, std::string& err);

// Checks the file base of area `area`, or of every area when nothing is given (and then the
// trailing bytes of FILEBASE.DAT too): a report for a person, or with `json` one document.
// kExitOk when nothing is found, kExitFound otherwise.
int CheckAreas(const InspectedSystem& system, std::optional<std::size_t> area, bool json,
               std::string& out);

}  // namespace varnock::inspect
