// The files of a RoboFx system as varnock finds them, read without changing anything: the system
// directory, the file-area list ROBODATA\FILEBASE.DAT and each area's ROBODATA\<BASE>.FBS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/area_record.h"
#include "platform/kit/kit_cause.h"
#include "platform/kit/kit_error.h"

namespace varnock::inspect {

struct InspectedSystem {
  std::string directory;           // as given (ROBOFX or --system), unaltered
  std::vector<AreaRecord> areas;   // area n is areas[n - 1]: every whole record
  std::size_t trailing_bytes = 0;  // bytes after the last whole record of FILEBASE.DAT
};

// The file-area list of a system directory, as varnock opens it.
std::string AreaListName(std::string_view system_directory);

// The file base of an area: system directory + "\ROBODATA\" + FileBaseName + ".FBS", the whole
// path upper-cased (letters a-z only), as varnock builds it.
std::string FileBaseFileName(std::string_view system_directory, const AreaRecord& area);

// The area path text: AreaPath upper-cased, to which file names are appended directly.
std::string AreaPathText(const AreaRecord& area);

// "area 2 (Uploads)": the number and the name of area `area` (from 1), in UTF-8, for messages.
std::string AreaLabel(const InspectedSystem& system, std::size_t area);

// Whether the area folder holds the entry's file: the lookup varnock makes when it refreshes an
// entry (files and folders alike, wildcards as in a directory search). False with the kit error
// number (274 when nothing matches, 259 when the area folder is missing, ...).
bool EntryFileFound(std::string_view area_path_text, std::string_view name, int16_t& kit_error);

// Reads the system. False with a message for the sysop when the directory is missing or the
// file-area list cannot be read.
bool ReadSystem(std::string_view system_directory, InspectedSystem& system, std::string& message);

// What a DOS error means, in a few words, for a message about `dos_name`: DescribeDosError of
// platform/kit/kit_cause.h, which varnock's own messages share.
using varnock::DescribeDosError;

}  // namespace varnock::inspect
