/*
 * Carries out the commands that list the areas, list the entries of one file base and check file
 * bases for problems. Each works on an InspectedSystem that is already loaded and takes area
 * numbers from 1, which index the area list less one. The two listings fill a Table and leave the
 * format to Render, while the check gathers findings area by area through CheckArea and writes its
 * text or JSON itself. Results are appended to the caller's strings, and the return value is the
 * exit status.
 */
#include "inspect/commands.h"

#include <algorithm>
#include <span>
#include <vector>

#include "inspect/file_base_check.h"
#include "inspect/json_text.h"
#include "inspect/text_forms.h"
#include "platform/files/read_only_file.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "update/counted_string.h"
#include "update/file_entry.h"

namespace varnock::inspect {
namespace {

// The one kit error that CheckArea does not add to the text of a missing file, since it says no
// more than the finding does.
constexpr int16_t kKitNoMatch = 274;

// Only a count of 1 takes the singular, so zero reads "0 records".
std::string Plural(int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The findings of one area's file base, including the lookups in the area folder.
std::vector<Finding> CheckArea(const InspectedSystem& system, std::size_t area, bool& has_file_base,
                               int64_t& records) {
  const AreaRecord& record = system.areas[area - 1];
  std::vector<Finding> findings;
  std::vector<uint8_t> bytes;
  const std::string file_base = FileBaseFileName(system.directory, record);
  const DosError error = ReadFileBytes(file_base, bytes);
  // A file base that exists but cannot be read still counts as present; only "file not found"
  // clears the flag.
  has_file_base = error != DosError::kFileNotFound;
  // The division drops a partial record at the end, so this counts whole records only.
  records = static_cast<int64_t>(bytes.size() / kFileEntryLength);
  // An unreadable file base ends the check with this single finding. A missing one is no finding
  // in itself and goes on, so that a missing area folder is still told.
  if (error != DosError::kNone && error != DosError::kFileNotFound) {
    findings.push_back({FindingKind::kUnreadable, 0, 0, DescribeDosError(error, file_base)});
    return findings;
  }
  findings = CheckFileBaseBytes(bytes);

  const std::string area_path = AreaPathText(record);
  // Without the folder every lookup below would fail, so it is told once instead of once for each
  // entry.
  if (!KitDirectoryExists(area_path)) {
    findings.push_back({FindingKind::kAreaFolderMissing, 0, 0, "\"" + area_path + "\""});
    return findings;
  }
  const std::vector<std::string> names = EntryNames(bytes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    int16_t kit_error = 0;
    if (EntryFileFound(area_path, names[i], kit_error)) continue;
    std::string text = area_path + names[i];
    if (kit_error != kKitNoMatch) text += " (kit error " + std::to_string(kit_error) + ")";
    // Records are numbered from 1 because FindingValue takes record 0 to mean the file as a whole.
    findings.push_back({FindingKind::kFileMissing, static_cast<int64_t>(i + 1), 0, text});
  }
  return findings;
}

// These words are the "kind" values of the JSON report, so changing one changes the output for its
// readers. A new FindingKind needs a case here, or it is written with an empty kind.
const char* FindingKey(FindingKind kind) {
  switch (kind) {
    case FindingKind::kTrailingBytes:
      return "trailing_bytes";
    case FindingKind::kEmptyNameBeforeEnd:
      return "empty_name_before_end";
    case FindingKind::kRecordsPastLimit:
      return "records_past_limit";
    case FindingKind::kNameLengthPastField:
      return "name_length_past_field";
    case FindingKind::kDescriptionLengthPastField:
      return "description_length_past_field";
    case FindingKind::kFileMissing:
      return "file_missing";
    case FindingKind::kAreaFolderMissing:
      return "area_folder_missing";
    case FindingKind::kUnreadable:
      return "unreadable";
  }
  return "";
}

// A finding in JSON: its kind, the record (null for the file as a whole), the count (bytes,
// records or the length byte, as the kind says; null where the kind has none), the name or path
// as stored and the line the text report shows.
JsonValue FindingValue(const Finding& finding) {
  JsonValue value = JsonValue::object();
  value["kind"] = FindingKey(finding.kind);
  value["record"] = finding.record == 0 ? JsonValue(nullptr) : JsonValue(finding.record);
  // These three kinds are made in CheckArea with a count of 0 that has no meaning, so JSON gets
  // null rather than a misleading zero.
  const bool counted = finding.kind != FindingKind::kFileMissing &&
                       finding.kind != FindingKind::kAreaFolderMissing &&
                       finding.kind != FindingKind::kUnreadable;
  value["count"] = counted ? JsonValue(finding.count) : JsonValue(nullptr);
  value["text"] = Cp437DataToUtf8(finding.text);
  value["message"] = DescribeFinding(finding);
  return value;
}

}  // namespace

int ListAreas(const InspectedSystem& system, OutputFormat format, std::string& out) {
  Table table;
  // The cells of each row below must follow the order of these columns. The last value is true for
  // a column of numbers.
  table.columns = {{"Area", "area", true},
                   {"Name", "name", false},
                   {"Path", "path", false},
                   {"Base", "base_name", false},
                   {"Keep FILES.BBS", "keep_files_bbs", false}};
  for (std::size_t i = 0; i < system.areas.size(); ++i) {
    const AreaRecord& area = system.areas[i];
    table.rows.push_back({Cell::Number(static_cast<int64_t>(i + 1)), Cell::Text(AreaName(area)),
                          Cell::Text(AreaPath(area)), Cell::Text(FileBaseName(area)),
                          Cell::Boolean(KeepFilesBbs(area) != 0)});
  }
  JsonValue head = JsonValue::object();
  head["format"] = JsonFormat("areas");
  head["system"] = Cp437DataToUtf8(system.directory);
  out += Render(table, format, head, "areas");
  return kExitOk;
}

int ListEntries(const InspectedSystem& system, std::size_t area, OutputFormat format,
                std::string& out, std::string& err) {
  const std::string file_base = FileBaseFileName(system.directory, system.areas[area - 1]);
  std::vector<uint8_t> bytes;
  const DosError error = ReadFileBytes(file_base, bytes);
  // A missing file base is told in `err` but is not a failure: the listing is still written, with
  // has_file_base false, and the status is kExitOk. Any other error returns before anything is
  // added to `out`.
  if (error == DosError::kFileNotFound) {
    err += "varnock-inspect: " + AreaLabel(system, area) + " has no file base yet (" +
           Cp437GlyphsToUtf8(file_base) + ")\n";
  } else if (error != DosError::kNone) {
    err += "varnock-inspect: cannot read " + Cp437GlyphsToUtf8(file_base) + ": " +
           DescribeDosError(error, file_base) + "\n";
    return kExitUsage;
  }

  Table table;
  table.columns = {{"Record", "record", true},   {"Name", "name", false},
                   {"Date", "date", false},      {"Size", "size", true},
                   {"Counter", "counter", true}, {"Description", "description", false}};
  // EntryNames decides where the entries end, which can be before the last whole record; the note
  // at the end of this function tells the difference.
  const std::size_t entries = EntryNames(bytes).size();
  for (std::size_t i = 0; i < entries; ++i) {
    const FileEntry entry = EntryAt(bytes, i);
    const std::optional<std::string> date = IsoDate(FileDate(entry));
    // A date that IsoDate cannot express becomes a null cell, and the entry stays in the list.
    table.rows.push_back({Cell::Number(static_cast<int64_t>(i + 1)), Cell::Text(FileName(entry)),
                          date ? Cell::Text(*date) : Cell::Null(), Cell::Number(FileSize(entry)),
                          Cell::Number(Counter(entry)), Cell::Text(Description(entry))});
  }
  const std::size_t records = bytes.size() / kFileEntryLength;
  JsonValue head = JsonValue::object();
  head["format"] = JsonFormat("list");
  head["area"] = area;
  head["name"] = Cp437DataToUtf8(AreaName(system.areas[area - 1]));
  head["file_base"] = Cp437DataToUtf8(file_base);
  head["has_file_base"] = error != DosError::kFileNotFound;
  head["records"] = records;
  out += Render(table, format, head, "entries");

  // With 10 whole records and 7 entries, the note speaks of 3 records. It goes to `err`, so the
  // table or JSON in `out` stays clear of it.
  if (records > entries) {
    err +=
        "varnock-inspect: " + Plural(static_cast<int64_t>(records - entries), "record", "records") +
        " of the file after the entries not shown; see varnock-inspect check " +
        std::to_string(area) + "\n";
  }
  return kExitOk;
}

int CheckAreas(const InspectedSystem& system, std::optional<std::size_t> area, bool json,
               std::string& out) {
  int64_t problems = 0;
  std::string text;
  // In JSON one area at a time is a value in memory, as in the text.
  std::string areas_json;
  const bool whole_list = !area;
  // Trailing bytes count as one problem however many there are, and only when every area is
  // checked, as they belong to the area list and not to one area. The sentence is for the text
  // report; JSON gives the number in area_list_trailing_bytes.
  if (whole_list && system.trailing_bytes != 0) {
    text +=
        "FILEBASE.DAT: " + Plural(static_cast<int64_t>(system.trailing_bytes), "byte", "bytes") +
        " after the last whole record (304 bytes each); varnock ignores them\n";
    ++problems;
  }
  // Both ends are included: area 3 alone gives 3 to 3, and a system without areas gives 1 to 0, so
  // the loop does not run and the count below is 0 + 1 - 1 = 0.
  const std::size_t first = area ? *area : 1;
  const std::size_t last = area ? *area : system.areas.size();
  for (std::size_t number = first; number <= last; ++number) {
    bool has_file_base = false;
    int64_t records = 0;
    const std::vector<Finding> findings = CheckArea(system, number, has_file_base, records);
    const std::string file_base = FileBaseFileName(system.directory, system.areas[number - 1]);
    problems += static_cast<int64_t>(findings.size());
    if (json) {
      JsonValue value = JsonValue::object();
      value["area"] = number;
      value["name"] = Cp437DataToUtf8(AreaName(system.areas[number - 1]));
      value["file_base"] = Cp437DataToUtf8(file_base);
      value["has_file_base"] = has_file_base;
      value["records"] = records;
      JsonValue found = JsonValue::array();
      for (const Finding& finding : findings) found.push_back(FindingValue(finding));
      value["problems"] = std::move(found);
      // The comma goes before each area but the first, so none is left hanging after the last.
      areas_json += (number == first ? "\n    " : ",\n    ") + JsonLine(value);
      continue;
    }
    std::string head = AreaLabel(system, number) + ", " + Cp437GlyphsToUtf8(file_base) + ": ";
    head += has_file_base ? Plural(records, "record", "records") : std::string("no file base yet");
    head += findings.empty()
                ? ", no problems"
                : ", " + Plural(static_cast<int64_t>(findings.size()), "problem", "problems");
    text += head + "\n";
    for (const Finding& finding : findings) text += "  " + DescribeFinding(finding) + "\n";
  }
  const int64_t checked = static_cast<int64_t>(last + 1 - first);
  // The document is put together by hand around the finished areas, so the commas and closing
  // brackets here must be kept right when a key is added. An empty area list closes on its own
  // line as "[]".
  if (json) {
    out += JsonDocumentStart("check");
    out += "  \"system\": " + JsonLine(Cp437DataToUtf8(system.directory)) + ",\n";
    // The trailing bytes of FILEBASE.DAT are checked with every area only.
    out += "  \"area_list_trailing_bytes\": " +
           JsonLine(whole_list ? JsonValue(system.trailing_bytes) : JsonValue(nullptr)) + ",\n";
    out += "  \"areas\": [" + areas_json + (areas_json.empty() ? "],\n" : "\n  ],\n");
    out += "  \"areas_checked\": " + std::to_string(checked) + ",\n";
    out += "  \"problems\": " + std::to_string(problems) + "\n}\n";
  } else {
    out += text + Plural(checked, "area", "areas") + " checked, " +
           (problems == 0 ? std::string("no problems found")
                          : Plural(problems, "problem", "problems") + " found") +
           "\n";
  }
  // Any finding in any checked area, even one missing file, makes the status kExitFound, in both
  // formats.
  return problems == 0 ? kExitOk : kExitFound;
}

}  // namespace varnock::inspect
