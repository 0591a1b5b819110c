// The checks of an area's file base (.FBS): what in its bytes varnock would silently drop or cut,
// and which entries name no file in the area folder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "update/file_entry.h"

namespace varnock::inspect {

enum class FindingKind {
  kTrailingBytes,               // the size is not a multiple of 146
  kEmptyNameBeforeEnd,          // a record with an empty name, used records after it
  kRecordsPastLimit,            // more than 1,024 records
  kNameLengthPastField,         // a FileName length byte above 12
  kDescriptionLengthPastField,  // a Description length byte above 50
  kFileMissing,                 // an entry whose file the area folder lacks
  kAreaFolderMissing,           // the area folder itself is missing
  kUnreadable,                  // the file base could not be read
};

struct Finding {
  FindingKind kind = FindingKind::kTrailingBytes;
  int64_t record = 0;  // the record concerned, from 1; 0 for the file as a whole
  int64_t count = 0;   // bytes, records or the length byte, as the kind says
  std::string text;    // a name or a path (code page 437), or the reason it could not be read

  bool operator==(const Finding&) const = default;
};

// The checks of the file's bytes alone: trailing bytes; the first record with an empty name that
// has used records after it (count: how many); records past 1,024 (count: how many); length bytes
// past their fields, in every whole record (count: the length byte). In this order, by record.
std::vector<Finding> CheckFileBaseBytes(std::span<const uint8_t> bytes);

// The entries varnock uses: the names of records 1 on, up to the first empty name and at most
// 1,024.
std::vector<std::string> EntryNames(std::span<const uint8_t> bytes);

// Record `index` (from 0) of a file base's bytes; the bytes hold at least index + 1 whole records.
FileEntry EntryAt(std::span<const uint8_t> bytes, std::size_t index);

// One line that tells a finding to the sysop (UTF-8, no line end).
std::string DescribeFinding(const Finding& finding);

}  // namespace varnock::inspect
