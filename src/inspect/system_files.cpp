/*
 * Finds and loads the pieces of a system on disk. ReadSystem checks the directory, reads the area
 * list whole and cuts it into fixed-length records; the path builders then turn a record into the
 * names that lookups need, and EntryFileFound asks the kit about one name at a time. Paths keep
 * their DOS bytes, and text is converted to UTF-8 only for messages.
 */
#include "inspect/system_files.h"

#include <algorithm>
#include <cstdlib>

#include "inspect/text_forms.h"
#include "platform/files/read_only_file.h"
#include "platform/kit/kit_files.h"

namespace varnock::inspect {
namespace {

// Finds files and folders alike, like varnock's own lookup when it refreshes an entry.
constexpr uint16_t kAnyEntryMask = 63;

// Bytes outside a-z pass through unchanged, accented code page 437 letters included, whatever the
// locale.
std::string UpperDos(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The unmapped drive of a DOS name in brackets, the likely reason it is not found; empty else.
std::string DriveHint(std::string_view dos_name) {
  const std::string hint = UnmappedDriveHint(dos_name);
  return hint.empty() ? hint : " (" + hint + ")";
}

}  // namespace

std::string AreaListName(std::string_view system_directory) {
  return std::string(system_directory) + "\\ROBODATA\\FILEBASE.DAT";
}

std::string FileBaseFileName(std::string_view system_directory, const AreaRecord& area) {
  return UpperDos(std::string(system_directory) + "\\ROBODATA\\" + FileBaseName(area) + ".FBS");
}

std::string AreaPathText(const AreaRecord& area) {
  return UpperDos(AreaPath(area));
}

std::string AreaLabel(const InspectedSystem& system, std::size_t area) {
  // `area` must lie between 1 and areas.size(): the index is not checked, and 0 would wrap around.
  return "area " + std::to_string(area) + " (" +
         Cp437GlyphsToUtf8(AreaName(system.areas[area - 1])) + ")";
}

bool EntryFileFound(std::string_view area_path_text, std::string_view name, int16_t& kit_error) {
  FileInformationBlock block;
  block.attribute = kAnyEntryMask;
  std::string dos_name(area_path_text);
  dos_name += name;
  const bool found = KitFileInformation(block, dos_name) == 0;
  kit_error = found ? 0 : KitErrorNumber();
  return found;
}

bool ReadSystem(std::string_view system_directory, InspectedSystem& system, std::string& message) {
  // Clears what an earlier call left, so a failure returns no stale areas; `system_directory` must
  // therefore not view system.directory.
  system = InspectedSystem{};
  system.directory = std::string(system_directory);
  KitSetSystemDirectory(system_directory);
  if (!KitDirectoryExists(system_directory)) {
    message = "cannot find the system directory \"" + Cp437GlyphsToUtf8(system_directory) + "\"" +
              DriveHint(system_directory);
    return false;
  }
  const std::string list_name = AreaListName(system_directory);
  std::vector<uint8_t> bytes;
  const DosError error = ReadFileBytes(list_name, bytes);
  if (error != DosError::kNone) {
    message = "cannot read the file-area list " + Cp437GlyphsToUtf8(list_name) + ": " +
              DescribeDosError(error, list_name);
    return false;
  }
  // Only whole records become areas: a file of two and a half records gives two areas and counts
  // the half in trailing_bytes, and an empty file gives none and still succeeds.
  const std::size_t records = bytes.size() / kAreaRecordLength;
  system.trailing_bytes = bytes.size() % kAreaRecordLength;
  system.areas.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(i * kAreaRecordLength);
    std::copy(first, first + static_cast<std::ptrdiff_t>(kAreaRecordLength),
              system.areas[i].bytes.begin());
  }
  return true;
}

}  // namespace varnock::inspect
