/*
 * Gathers the entries of the selected areas and passes them, one area at a time, to a renderer.
 * WriteFileList drives the work: for a renderer that wants an index it first reads the file bases
 * alone, then GatherArea reads each area again with its missing files and extended descriptions.
 * One ExtendedDescriptions object serves the whole second pass, so its folder is searched once. A
 * `since` of 0 means no date limit throughout. The remaining functions convert packed dates and
 * form the text that renderers show.
 */
#include "inspect/file_list.h"

#include <algorithm>
#include <chrono>

#include "inspect/file_base_check.h"
#include "inspect/text_forms.h"
#include "platform/dos/dos_time.h"
#include "platform/files/dos_path.h"
#include "platform/files/read_only_file.h"
#include "platform/kit/kit_files.h"
#include "update/area_update.h"
#include "update/file_entry.h"
#include "update/listing.h"

namespace varnock::inspect {
namespace {

constexpr int kFirstYear = 1980;
// The packed year has seven bits, so it reaches 127 years past the first.
constexpr int kLastYear = 2107;

// Year, month and day go from the high bits to the low, so packed dates compare as plain numbers
// in date order. 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639. The year must lie between
// kFirstYear and kLastYear.
uint16_t Pack(const std::chrono::year_month_day& day) {
  return static_cast<uint16_t>(((static_cast<int>(day.year()) - kFirstYear) << 9) |
                               (static_cast<unsigned>(day.month()) << 5) |
                               static_cast<unsigned>(day.day()));
}

// The caller has checked that the text holds digits only; with at most four of them the value
// cannot overflow.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<uint16_t> PackedDateOfIso(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year(Digits(text.substr(0, 4))),
                                        std::chrono::month(Digits(text.substr(5, 2))),
                                        std::chrono::day(Digits(text.substr(8, 2)))};
  const int year = static_cast<int>(day.year());
  // ok() refuses days that the calendar lacks, such as 2023-02-29, which pass the digit test
  // above.
  if (!day.ok() || year < kFirstYear || year > kLastYear) return std::nullopt;
  return Pack(day);
}

uint16_t PackedDateDaysBefore(int64_t days, int64_t now_seconds) {
  // Today as the platform packs a host time (local time, clamped to the packed range).
  const uint16_t today = platform::DosDateTimeFromEpoch(now_seconds).date;
  // Takes the packed date apart again, the reverse of Pack: seven bits of year, four of month,
  // five of day.
  const std::chrono::year_month_day today_day{
      std::chrono::year(kFirstYear + (today >> 9)),
      std::chrono::month(static_cast<unsigned>((today >> 5) & 0x0F)),
      std::chrono::day(static_cast<unsigned>(today & 0x1F))};
  const std::chrono::sys_days first{std::chrono::year(kFirstYear) / 1 / 1};
  const std::chrono::sys_days wanted{today_day};
  // Compared in days from the first packed date, so that a huge `days` cannot overflow.
  if (days >= (wanted - first).count()) return Pack(std::chrono::year_month_day(first));
  // Counting in sys_days carries across months and leap years: one day before 2024-03-01 is
  // 2024-02-29.
  return Pack(std::chrono::year_month_day(wanted - std::chrono::days(days)));
}

// The unused end of the array stays zero, so whole arrays can be compared and sorted. A name too
// long for it would be cut and might then equal another, which is why LinesOf tests the length
// before both of its calls.
ExtendedDescriptions::Name ExtendedDescriptions::NameOf(std::string_view dos_name) {
  Name name{};
  const std::string upper = DosUpper(std::string(dos_name.substr(0, name.size())));
  std::copy(upper.begin(), upper.end(), name.begin());
  return name;
}

// The folder is listed on the first call and later calls search that sorted list, so a file
// without an extended description costs no attempt to open one. A file added after the listing is
// not seen by this object.
std::vector<std::string> ExtendedDescriptions::LinesOf(std::string_view file_name) {
  std::vector<std::string> lines;
  const std::string path = ExtendedDescriptionPath(system_directory_, file_name);
  if (!listed_) {
    listed_ = true;
    // "*" gives the pattern of every extended description file: ...\EXTENDED\*.EXD.
    platform::SearchNames(
        ExtendedDescriptionPath(system_directory_, "*"), [this](const platform::SearchHit& hit) {
          if (hit.stat.kind == platform::EntryKind::kFile && hit.dos_name.size() <= Name().size()) {
            names_.push_back(NameOf(hit.dos_name));
          }
          return true;
        });
    std::sort(names_.begin(), names_.end());
  }
  // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole path is then
  // taken as the name.
  const std::string name = path.substr(path.find_last_of("\\") + 1);
  if (name.size() > Name().size() ||
      !std::binary_search(names_.begin(), names_.end(), NameOf(name))) {
    return lines;
  }

  // Deny none: a run of varnock, or the BBS, may write it meanwhile.
  const int16_t handle = KitFileOpenRead(kShareDenyNone, path);
  if (handle <= 0) {
    // Kept for WriteFileList, which notes these paths after the last area. Any other failure to
    // open gives no lines and no note.
    if (KitErrorNumber() == 261) refused.push_back(path);
    return lines;
  }
  // The lines count with their ends, so that a file of nothing but line ends is bounded too.
  std::size_t held = 0;
  for (;;) {
    int16_t status = 0;
    std::string line = KitReadFileString(handle, status);
    // The end of the text, a failure, or a line too long to be read (kKitLineTooLong).
    if (status != 0) break;
    held += line.size() + 1;
    // The bound is on the whole text, not on one line. The line that crosses it is dropped and
    // those before it are kept; leaving by break still reaches the close below.
    if (held > kKitLongestLine) break;
    lines.push_back(std::move(line));
  }
  KitCloseFileM(handle);
  // Strips empty or all-space lines from the end only; blank lines between paragraphs stay.
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) {
    lines.pop_back();
  }
  return lines;
}

// An area without a file base succeeds with no entries. On failure `listed` still holds the
// number, name and path, which WriteFileList needs for a section that its index has already named.
bool GatherArea(const InspectedSystem& system, std::size_t area, uint16_t since,
                ExtendedDescriptions* extended, ListedArea& listed, std::string& error) {
  const AreaRecord& record = system.areas[area - 1];
  // The caller uses one ListedArea for many areas, so entries and byte count of the previous one
  // must go.
  listed = ListedArea{};
  listed.number = area;
  listed.name = AreaName(record);
  listed.path = AreaPathText(record);

  const std::string file_base = FileBaseFileName(system.directory, record);
  std::vector<uint8_t> bytes;
  const DosError read_error = ReadFileBytes(file_base, bytes);
  if (read_error == DosError::kFileNotFound) return true;
  if (read_error != DosError::kNone) {
    error = "cannot read " + Cp437GlyphsToUtf8(file_base) + ": " +
            DescribeDosError(read_error, file_base);
    return false;
  }

  const std::size_t count = EntryNames(bytes).size();
  for (std::size_t i = 0; i < count; ++i) {
    const FileEntry entry = EntryAt(bytes, i);
    const uint16_t date = FileDate(entry);
    // An entry without a date cannot be shown to be new, so any date limit leaves it out.
    if (since != 0 && (date == 0 || date < since)) continue;
    ListedEntry& listed_entry = listed.entries.emplace_back();
    // The position in the file base, not in the filtered list: if record 1 is too old, the first
    // entry listed has record 2.
    listed_entry.record = static_cast<int64_t>(i + 1);
    listed_entry.name = FileName(entry);
    listed_entry.date = date;
    listed_entry.size = FileSize(entry);
    listed_entry.counter = Counter(entry);
    listed_entry.description = Description(entry);
    listed.bytes += listed_entry.size;
    // Null asks for a quick pass: no file is looked up, and `missing` and the long description
    // keep their defaults.
    if (extended != nullptr) {
      int16_t kit_error = 0;
      listed_entry.missing = !EntryFileFound(listed.path, listed_entry.name, kit_error);
      listed_entry.long_description = extended->LinesOf(listed_entry.name);
    }
  }
  return true;
}

// Breaks at the last space that leaves at most `width` characters: at width 10, "one two three"
// gives "one two" and "three". The width must be at least 1, as each turn has to remove something
// for the loop to end.
std::vector<std::string> WrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  auto trim_end = [](std::string_view part) {
    const std::size_t end = part.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1);
  };
  text = trim_end(text);
  // For blank text find_first_not_of gives npos, which std::min turns into the length.
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  while (text.size() > width) {
    // The search includes index `width` itself, so a word that ends exactly at the width still
    // fits on the line.
    std::size_t cut = text.rfind(' ', width);
    std::size_t next = cut + 1;
    if (cut == std::string_view::npos || trim_end(text.substr(0, cut)).empty()) {
      // No space to break at: the word is cut at the width and no character is skipped.
      cut = width;
      next = width;
    }
    lines.emplace_back(trim_end(text.substr(0, cut)));
    text.remove_prefix(next);
    const std::size_t start = text.find_first_not_of(' ');
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
  }
  // Blank text gives one empty line, so the result is never empty.
  if (!text.empty() || lines.empty()) lines.emplace_back(text);
  return lines;
}

std::string CountOf(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

bool WriteFileList(const InspectedSystem& system, std::size_t first, std::size_t last,
                   uint16_t since, FileListRenderer& renderer, std::string& err) {
  bool complete = true;
  std::string error;
  auto note = [&](const std::string& reason) {
    err += "varnock-inspect: " + reason + "\n";
    complete = false;
  };
  ListHeading heading;
  heading.since = since;
  std::vector<std::size_t> areas;
  ListedArea listed;
  for (std::size_t number = first; number <= last; ++number) {
    if (renderer.WantsIndex()) {
      // A first pass over the file bases alone, for the index at the top.
      if (!GatherArea(system, number, since, nullptr, listed, error)) {
        note(error);
        continue;
      }
      // With a date limit, areas with nothing new are left out of both the index and the second
      // pass; without one, empty areas stay.
      if (since != 0 && listed.entries.empty()) continue;
      heading.index.push_back({number, listed.name, listed.entries.size()});
    }
    // An area whose first read failed does not get here, so it is noted once and not tried again.
    areas.push_back(number);
  }

  renderer.Begin(heading);
  ExtendedDescriptions extended(system.directory);
  ListTotals totals;
  for (std::size_t number : areas) {
    if (!GatherArea(system, number, since, &extended, listed, error)) {
      note(error);
      // An area that the index names keeps its (empty) section, so that its link leads somewhere.
      if (!renderer.WantsIndex()) continue;
    } else if (since != 0 && listed.entries.empty() && !renderer.WantsIndex()) {
      continue;
    }
    ++totals.areas;
    totals.files += listed.entries.size();
    totals.bytes += listed.bytes;
    for (const ListedEntry& entry : listed.entries) totals.missing += entry.missing ? 1 : 0;
    renderer.Area(listed);
  }
  for (const std::string& path : extended.refused) {
    err += "varnock-inspect: " + path +
           ": access denied (a link that may not be followed, or no plain file): its extended "
           "description is left out\n";
  }
  // Descriptions that were refused are noted but do not make the list incomplete.
  renderer.End(totals);
  return complete;
}

std::string ListTitle(uint16_t since) {
  return since == 0 ? std::string("All files") : "New files since " + IsoDate(since).value_or("");
}

std::string AreaSummary(const ListedArea& area) {
  return CountOf(area.entries.size(), "file", "files") + ", " +
         CountOf(area.bytes, "byte", "bytes");
}

// Missing files are mentioned only when there are some, as in "2 areas, 1 file, 512 bytes, 1 file
// missing".
std::string TotalsSummary(const ListTotals& totals) {
  std::string text = CountOf(totals.areas, "area", "areas") + ", " +
                     CountOf(totals.files, "file", "files") + ", " +
                     CountOf(totals.bytes, "byte", "bytes");
  if (totals.missing != 0) text += ", " + CountOf(totals.missing, "file", "files") + " missing";
  return text;
}

}  // namespace varnock::inspect
