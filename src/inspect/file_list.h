// The model of the file lists of `varnock-inspect files`: the entries of an area as a caller sees
// them (with the long description of the entry's extended description file, and a mark when the
// file is gone from the area folder), the filter by date, and the interface of the renderers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/system_files.h"

namespace varnock::inspect {

// The packed MS-DOS date of an ISO date YYYY-MM-DD (exactly that form), or nothing when the text is
// not a calendar date from 1980-01-01 to 2107-12-31, the dates a packed date can hold.
std::optional<uint16_t> PackedDateOfIso(std::string_view text);

// The packed date `days` days before the local date at `now_seconds` (seconds since the epoch);
// 1980-01-01 when that day is earlier.
uint16_t PackedDateDaysBefore(int64_t days, int64_t now_seconds);

// One entry of a list. Texts are code page 437 bytes as the files hold them.
struct ListedEntry {
  int64_t record = 0;  // from 1
  std::string name;
  uint16_t date = 0;  // packed; 0 for no date
  uint32_t size = 0;
  int16_t counter = 0;
  std::string description;
  // The lines of the entry's extended description file; empty when it has none. When there are
  // lines, they hold the whole description and the renderers show them instead of `description`.
  std::vector<std::string> long_description;
  bool missing = false;  // no file of the entry's name in the area folder
};

// One area of a list, with the entries that pass the filter, in record order.
struct ListedArea {
  std::size_t number = 0;  // from 1
  std::string name;        // AreaName
  std::string path;        // the area path text
  std::vector<ListedEntry> entries;
  uint64_t bytes = 0;  // the sum of the entries' sizes
};

// The extended description files of a system, known by one listing of its Extended folder made
// when first asked, so that the many entries without one cost no lookup of their own.
class ExtendedDescriptions {
 public:
  explicit ExtendedDescriptions(std::string_view system_directory)
      : system_directory_(system_directory) {}

  // The lines of the entry's extended description file as the kit's line reader gives them (CR
  // LF, a lone CR or a lone LF ends a line, Ctrl-Z ends the text), trailing empty lines dropped.
  // Nothing when the file does not exist (or did not when the folder was listed) or cannot be read.
  // At most 64 KiB are read (the lines with one byte for each line's end): the lines from the one
  // that would pass that on, and from a line longer than 64 KiB on, are left out, so that a file
  // of any size is read in bounded memory. (A description that varnock writes always fits.)
  std::vector<std::string> LinesOf(std::string_view file_name);

  // The extended description files refused as access denied (a symbolic link that may not be
  // followed, or something other than a plain file), by their DOS names, in the order met.
  std::vector<std::string> refused;

 private:
  std::string system_directory_;
  bool listed_ = false;
  // The files' DOS names (8.3 names, which a search finds, hold at most 12 characters),
  // upper-cased, zero-filled and sorted.
  using Name = std::array<char, 12>;
  static Name NameOf(std::string_view dos_name);
  std::vector<Name> names_;
};

// Reads area `area` (from 1) of the system: the entries varnock loads (records 1 on, up to the
// first empty name, at most 1,024) whose date is `since` or later (a packed date; 0 takes every
// entry, those without a date too; otherwise an entry without a date never passes). With
// `extended`, each entry's file is also looked up in the area folder and its long description read;
// without it only the file base is read (counts and sizes, for an index). A missing file base is an
// area without entries. False with the reason when the file base cannot be read.
bool GatherArea(const InspectedSystem& system, std::size_t area, uint16_t since,
                ExtendedDescriptions* extended, ListedArea& listed, std::string& error);

// A text broken into lines of at most `width` characters: each line ends before the last blank
// that lets it fit (the blank dropped), or after `width` characters when there is none; blanks at
// the start and the end of every line are dropped. An empty text gives one empty line.
std::vector<std::string> WrapText(std::string_view text, std::size_t width);

// "1 file" / "2 files" and the like.
std::string CountOf(uint64_t count, std::string_view one, std::string_view many);

// What a list is about, known before the first area.
struct ListHeading {
  uint16_t since = 0;  // packed date of --new/--since; 0 for every entry
  // The areas that the list holds, in order, with the number of their entries (for an index).
  struct IndexArea {
    std::size_t number = 0;
    std::string name;
    std::size_t files = 0;
  };
  std::vector<IndexArea> index;  // filled only for the renderers that ask for it
};

struct ListTotals {
  std::size_t areas = 0;
  std::size_t files = 0;
  uint64_t bytes = 0;
  std::size_t missing = 0;  // entries whose file is missing
};

// The texts that every rendering of a list shares (ASCII): "All files" or "New files since
// YYYY-MM-DD"; "2 files, 300 bytes"; "3 areas, 5 files, 1200 bytes" and, when some are missing,
// ", 1 file missing".
std::string ListTitle(uint16_t since);
std::string AreaSummary(const ListedArea& area);
std::string TotalsSummary(const ListTotals& totals);

// Where rendered text goes, a piece at a time, so that a list of any length is written in flat
// memory.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// A sink that keeps everything (tests, and the short reports of other commands).
class StringSink : public OutputSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// A renderer of a list: Begin once, Area for each area in order, End once.
class FileListRenderer {
 public:
  virtual ~FileListRenderer() = default;
  // Whether Begin needs ListHeading::index (which costs a first pass over the file bases).
  virtual bool WantsIndex() const { return false; }
  virtual void Begin(const ListHeading& heading) = 0;
  virtual void Area(const ListedArea& area) = 0;
  virtual void End(const ListTotals& totals) = 0;
};

// Lists areas `first` to `last` (from 1) through the renderer: Begin, each area, End with the
// totals. With `since` set, areas without an entry of that date or later are left out; without it
// every area is listed, empty ones too. A file base that cannot be read leaves its area out, and
// the result is then false with a line for each in `err`.
bool WriteFileList(const InspectedSystem& system, std::size_t first, std::size_t last,
                   uint16_t since, FileListRenderer& renderer, std::string& err);

}  // namespace varnock::inspect
