// The file-area list and the loop over the selected areas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run_summary.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/record_array.h"
#include "update/file_entry.h"
#include "update/run_options.h"

namespace varnock {

// What the run holds from start to end.
struct RunState {
  ArrayControl control;            // the kit's parameter block
  FileEntry element_buffer;        // 146 zero bytes at the start
  FileInformationBlock info_block;
  std::string system_directory;    // ROBOFX, unaltered
  bool write_files_bbs = false;
  int16_t array_handle = 0;
  RunOptions options;  // the words before the command text
  RunSummary* summary = nullptr;  // what the run did, counted
};

// Counts the areas of the file-area list, selects the areas with `selector`, shows the range on row
// 10, creates the file-base array, works on each selected area in ascending order and releases the
// array. Ends the process itself (status 1) when the array cannot be had.
void RunAreas(RunState& state, std::string_view selector);

// The path of an area's file base: the system directory, "\ROBODATA\", the base name and ".Fbs", the
// whole in upper case.
std::string FbsPath(std::string_view system_directory, std::string_view file_base_name);

}  // namespace varnock
