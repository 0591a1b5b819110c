// The work done for one file area: load its file base into the array, refresh the entries from the
// disk, import new entries from FILES.BBS, save the file base and settle FILES.BBS.
//
// Every step shares the run's one element buffer, ArrayControl block and file information block, and
// each kit call is followed by its check; an unexpected failure ends the run in the report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kit/kit_files.h"
#include "platform/kit/record_array.h"
#include "update/file_entry.h"
#include "update/run_options.h"

namespace varnock {

// The colour of the progress rows 10 to 15: yellow on black.
inline constexpr uint8_t kProgressAttribute = 14;

// The attribute mask of every lookup: files of any attribute and folders.
inline constexpr uint16_t kAttributeMaskAll = 63;

// What the steps of an area share for the whole run.
struct UpdateContext {
  ArrayControl& control;
  FileEntry& element_buffer;
  FileInformationBlock& info_block;
  int16_t array_handle = 0;
  std::string system_directory;  // ROBOFX, unaltered
  bool write_files_bbs = false;  // the /W switch
  const RunOptions& options;     // the run's own options
};

// What one area's update works from: the parts of its AreaRecord and its file base path.
struct AreaWork {
  std::string area_path;  // AreaPath as stored (ends in a backslash)
  bool keep_files_bbs = false;
  std::string fbs_path;   // upper case
};

// The values the refresh hands on.
struct RefreshResult {
  std::string area_path_text;  // AreaPath in upper case
  int32_t first_free = 1;      // first element from 1 whose FileName is empty; 1025 when full
};

// Clears the array and loads the area's .Fbs file into elements 1 on; a missing file gives an empty
// file base. Leaves the blank record in the element buffer.
void LoadFileBase(UpdateContext& context, const AreaWork& area);

// Gives every entry the date and size of its file (row 12 shows each), up to the first free element.
RefreshResult RefreshEntries(UpdateContext& context, const AreaWork& area);

// Adds the files that FILES.BBS lists, the file base lacks and the area folder holds (row 13), with
// their descriptions; writes extended description files for descriptions over 41 characters. Creates
// an empty FILES.BBS when there is none. Returns false when a listed file could not be stored because
// every element was in use.
bool ImportNewEntries(UpdateContext& context, const RefreshResult& refreshed);

// Saves the file base to the area's .Fbs file, then rewrites (row 14), deletes or keeps FILES.BBS.
// When `all_stored` is false, FILES.BBS still holds descriptions the file base could not take: it is
// left as it is and row 15 says so.
void SaveAndSettle(UpdateContext& context, const AreaWork& area, const RefreshResult& refreshed,
                   bool all_stored);

// Upper case for DOS: only the letters a to z change.
std::string DosUpper(std::string text);

}  // namespace varnock
