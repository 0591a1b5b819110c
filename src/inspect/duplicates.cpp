/*
 * Finds entries that share a DOS name or whose files hold equal bytes, and writes the groups as
 * text or JSON. FindDuplicates loads the selected file bases into one list of compact entries and
 * sorts it so that equals stand side by side. A run of equal names is a finished group; a run of
 * equal sizes goes on to GroupBySize, which compares digests. Groups reach the writer as they are
 * found, and Begin must come before them: both writers take from it the kind that decides what
 * Group prints. End completes the output, also when there was no group.
 */
#include "inspect/duplicates.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "inspect/file_base_check.h"
#include "inspect/json_text.h"
#include "inspect/sha256.h"
#include "inspect/text_forms.h"
#include "platform/files/dos_path.h"
#include "platform/files/read_only_file.h"
#include "update/area_update.h"
#include "update/file_entry.h"

namespace varnock::inspect {
namespace {

// One entry, held compactly: a selection of 500 full areas holds half a million of them.
struct CompactEntry {
  std::array<char, 12> name{};
  std::array<char, 12> key{};  // the name with a-z upper-cased
  // One length serves both arrays, as the key is the name with its letters changed in place. There
  // is no terminating zero: a name of 12 characters fills its array.
  uint8_t name_length = 0;
  uint32_t area = 0;
  uint16_t record = 0;
  uint16_t date = 0;
  uint32_t size = 0;      // as the file base holds it
  int64_t disk_size = 0;  // by content: the file's size on the disk

  // Both views point into this entry, so they are good only while it stays in place; sorting or
  // growing the list makes them stale.
  std::string_view Name() const { return {name.data(), name_length}; }
  std::string_view Key() const { return {key.data(), name_length}; }
};

// Area and record break ties, so a run of equal keys already has the order that DuplicateGroup
// asks for. The keys are temporaries, which std::make_tuple can hold and std::tie cannot bind.
bool NameLess(const CompactEntry& a, const CompactEntry& b) {
  return std::make_tuple(a.Key(), a.area, a.record) < std::make_tuple(b.Key(), b.area, b.record);
}

// Areas count from 1 but system.areas from 0. The path is built here, when an entry is needed in
// full, which spares the long list a string per entry.
DuplicateEntry Expanded(const InspectedSystem& system, const CompactEntry& entry) {
  DuplicateEntry expanded;
  expanded.area = entry.area;
  expanded.record = entry.record;
  expanded.name = std::string(entry.Name());
  expanded.size = entry.size;
  expanded.date = entry.date;
  expanded.path = AreaPathText(system.areas[entry.area - 1]) + expanded.name;
  return expanded;
}

// The file of an entry on the disk: found only when it is a file (not a folder) whose name holds
// no wildcard.
bool LookUpFile(const std::string& dos_name, platform::NameLookup& lookup) {
  if (platform::HasWildcardsInLastComponent(dos_name)) return false;
  // A lookup that ends in an error counts as no file, so the callers leave the entry out.
  return platform::LookUpName(dos_name, lookup) == DosError::kNone && lookup.found &&
         lookup.stat.kind == platform::EntryKind::kFile;
}

// The groups of equal content among candidates of one size.
void GroupBySize(const InspectedSystem& system, std::span<const CompactEntry> same_size,
                 const ContentDigest& digest, DuplicateWriter& writer, std::size_t& groups,
                 bool& complete, std::string& err) {
  // Entries that name the same host file are one file.
  std::map<std::string, std::vector<DuplicateEntry>> files;
  for (const CompactEntry& entry : same_size) {
    DuplicateEntry expanded = Expanded(system, entry);
    platform::NameLookup lookup;
    if (!LookUpFile(expanded.path, lookup)) continue;  // gone since it was measured
    // With the host path as key, two areas that share a folder give one file with two entries, not
    // two equal files.
    files[lookup.Path()].push_back(std::move(expanded));
  }
  if (files.size() < 2) return;
  // The pointers lead into the vectors of `files`. Map elements stay where they are, but `files`
  // must not lose any while this map is in use.
  std::map<std::string, std::vector<std::vector<DuplicateEntry>*>> by_digest;
  for (auto& [host_path, entries] : files) {
    std::string sha256;
    std::string error;
    // Reading through the first entry is enough, since all entries of this list resolve to the
    // same host file. A failed read drops this file alone; the others of its size are still
    // compared.
    if (!digest(entries.front().path, sha256, error)) {
      err += "varnock-inspect: cannot read " + Cp437GlyphsToUtf8(entries.front().path) + ": " +
             error + "\n";
      complete = false;
      continue;
    }
    by_digest[sha256].push_back(&entries);
  }
  for (auto& [sha256, equal_files] : by_digest) {
    // This counts files, not entries: a lone file that three entries name is no duplicate.
    if (equal_files.size() < 2) continue;
    DuplicateGroup group;
    group.size = same_size.front().disk_size;
    group.sha256 = sha256;
    for (const std::vector<DuplicateEntry>* entries : equal_files) {
      group.entries.insert(group.entries.end(), entries->begin(), entries->end());
    }
    // The entries were appended file by file, so those of different files still have to be merged
    // into one order.
    std::sort(group.entries.begin(), group.entries.end(),
              [](const DuplicateEntry& a, const DuplicateEntry& b) {
                return std::tie(a.area, a.record) < std::tie(b.area, b.record);
              });
    writer.Group(group);
    ++groups;
  }
}

}  // namespace

// The digest grows piece by piece, so the file need not fit in memory. `digest` is set only after
// a complete read, `error` only after a failed one.
bool FileSha256(std::string_view dos_name, std::string& digest, std::string& error) {
  Sha256Stream stream;
  const DosError read = ReadFileInPieces(dos_name, [&stream](std::span<const uint8_t> piece) {
    stream.Add(piece);
    return true;
  });
  if (read != DosError::kNone) {
    error = DescribeDosError(read, dos_name);
    return false;
  }
  digest = stream.FinishHex();
  return true;
}

std::size_t FindDuplicates(const InspectedSystem& system, std::size_t first, std::size_t last,
                           DuplicateKind kind, const ContentDigest& digest, DuplicateWriter& writer,
                           bool& complete, std::string& err) {
  DuplicateSummary summary;
  summary.kind = kind;
  complete = true;
  std::size_t groups = 0;
  std::vector<CompactEntry> entries;
  std::vector<uint8_t> bytes;
  for (std::size_t area = first; area <= last; ++area) {
    const AreaRecord& record = system.areas[area - 1];
    const std::string file_base = FileBaseFileName(system.directory, record);
    const DosError error = ReadFileBytes(file_base, bytes);
    // Counted before the outcome of the read is looked at, so areas without a file base, or with
    // one that cannot be read, are in the total too. Only the latter make the result incomplete.
    ++summary.areas;
    if (error == DosError::kFileNotFound) continue;
    if (error != DosError::kNone) {
      err += "varnock-inspect: cannot read " + Cp437GlyphsToUtf8(file_base) + ": " +
             DescribeDosError(error, file_base) + "\n";
      complete = false;
      continue;
    }
    const std::string area_path = AreaPathText(record);
    const std::size_t count = EntryNames(bytes).size();
    for (std::size_t i = 0; i < count; ++i) {
      const FileEntry entry = EntryAt(bytes, i);
      ++summary.entries;
      CompactEntry compact;
      const std::string name = FileName(entry);
      // The bound keeps the copies below inside the 12-byte arrays.
      compact.name_length = static_cast<uint8_t>(std::min(name.size(), compact.name.size()));
      std::copy_n(name.begin(), compact.name_length, compact.name.begin());
      const std::string key = DosUpper(name);
      std::copy_n(key.begin(), compact.name_length, compact.key.begin());
      compact.area = static_cast<uint32_t>(area);
      // EntryNames gives at most 1,024 names, so the record number fits in 16 bits.
      compact.record = static_cast<uint16_t>(i + 1);
      compact.date = FileDate(entry);
      compact.size = FileSize(entry);
      if (kind == DuplicateKind::kContent) {
        platform::NameLookup lookup;
        // The entry was counted above but does not join the list, so the summary can tell of more
        // entries than were compared.
        if (!LookUpFile(area_path + name, lookup) || lookup.stat.size_bytes == 0) continue;
        compact.disk_size = lookup.stat.size_bytes;
      }
      entries.push_back(compact);
    }
  }

  // Begin has to wait until all areas are read, because the summary carries the final counts.
  writer.Begin(summary);
  if (kind == DuplicateKind::kName) {
    std::sort(entries.begin(), entries.end(), NameLess);
    // Each turn takes one run of equal keys, from i up to but not including end. With keys A, B,
    // B, C the second turn has i = 1 and end = 3, writes a group of two and goes on at 3.
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t end = i + 1;
      while (end < entries.size() && entries[end].Key() == entries[i].Key()) ++end;
      if (end - i >= 2) {
        DuplicateGroup group;
        group.name = std::string(entries[i].Key());
        for (std::size_t j = i; j < end; ++j) group.entries.push_back(Expanded(system, entries[j]));
        writer.Group(group);
        ++groups;
      }
      i = end;
    }
    writer.End();
    return groups;
  }

  // Sorting by size brings possible equals together and makes the groups come smallest first.
  std::sort(entries.begin(), entries.end(), [](const CompactEntry& a, const CompactEntry& b) {
    return std::tie(a.disk_size, a.area, a.record) < std::tie(b.disk_size, b.area, b.record);
  });
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].disk_size == entries[i].disk_size) ++end;
    // A size that occurs once cannot have a duplicate, so its file is never read. Of the sizes 10,
    // 20, 20 and 35, only the two entries of 20 go on to be compared.
    if (end - i >= 2) {
      GroupBySize(system, std::span<const CompactEntry>(entries).subspan(i, end - i), digest,
                  writer, groups, complete, err);
    }
    i = end;
  }
  writer.End();
  return groups;
}

void DuplicateTextWriter::Group(const DuplicateGroup& group) {
  std::string text;
  if (summary_.kind == DuplicateKind::kName) {
    text += Cp437GlyphsToUtf8(group.name) + ": listed " + std::to_string(group.entries.size()) +
            " times\n";
  } else {
    text += std::to_string(group.size) + " bytes, SHA-256 " + group.sha256 + ": " +
            std::to_string(group.entries.size()) + " entries\n";
  }
  for (const DuplicateEntry& entry : group.entries) {
    text +=
        "  " + AreaLabel(system_, entry.area) + ", record " + std::to_string(entry.record) + ": ";
    if (summary_.kind == DuplicateKind::kName) {
      text += Cp437GlyphsToUtf8(entry.name) + ", " + std::to_string(entry.size) + " bytes";
      // A date that IsoDate cannot express is left out of the line.
      const std::optional<std::string> date = IsoDate(entry.date);
      if (date) text += ", " + *date;
    } else {
      text += Cp437GlyphsToUtf8(entry.path);
    }
    text += "\n";
  }
  ++groups_;
  listed_ += group.entries.size();
  out_.Write(text);
}

// Group has kept the counts used here. Two names with five entries between them give "2 names
// listed more than once, 5 entries (300 entries in 4 areas checked)".
void DuplicateTextWriter::End() {
  const bool by_name = summary_.kind == DuplicateKind::kName;
  const std::string checked = " (" + std::to_string(summary_.entries) + " entries in " +
                              std::to_string(summary_.areas) +
                              (summary_.areas == 1 ? " area checked)\n" : " areas checked)\n");
  if (groups_ == 0) {
    out_.Write((by_name ? "no name listed more than once" : "no files of equal content") + checked);
    return;
  }
  const std::string groups = std::to_string(groups_);
  const std::string listed = ", " + std::to_string(listed_) + " entries";
  if (by_name) {
    out_.Write(groups + (groups_ == 1 ? " name" : " names") + " listed more than once" + listed +
               checked);
  } else {
    out_.Write(groups + (groups_ == 1 ? " set" : " sets") + " of files of equal content" + listed +
               checked);
  }
}

void DuplicateJsonWriter::Begin(const DuplicateSummary& summary) {
  kind_ = summary.kind;
  JsonValue head = JsonValue::object();
  head["by"] = kind_ == DuplicateKind::kName ? "name" : "content";
  head["areas"] = summary.areas;
  head["entries"] = summary.entries;
  std::string text = JsonDocumentStart("duplicates");
  for (const auto& [name, value] : head.items()) {
    // Each member can end in a comma because "groups" follows them all. The array stays open for
    // Group and is closed by End.
    text += "  " + JsonLine(JsonValue(name)) + ": " + JsonLine(value) + ",\n";
  }
  out_.Write(text + "  \"groups\": [");
}

void DuplicateJsonWriter::Group(const DuplicateGroup& group) {
  const bool by_name = kind_ == DuplicateKind::kName;
  // The same members whichever way the group was found: what does not apply is null.
  JsonValue object = JsonValue::object();
  object["name"] = by_name ? JsonValue(Cp437DataToUtf8(group.name)) : JsonValue(nullptr);
  object["size"] = by_name ? JsonValue(nullptr) : JsonValue(group.size);
  object["sha256"] = by_name ? JsonValue(nullptr) : JsonValue(group.sha256);
  JsonValue entries = JsonValue::array();
  for (const DuplicateEntry& entry : group.entries) {
    JsonValue member = JsonValue::object();
    member["area"] = entry.area;
    member["record"] = entry.record;
    member["name"] = Cp437DataToUtf8(entry.name);
    // This is the size in the file base; it can differ from the group's size, which was measured
    // on the disk.
    member["size"] = entry.size;
    member["date"] = JsonDate(entry.date);
    member["path"] = Cp437DataToUtf8(entry.path);
    entries.push_back(std::move(member));
  }
  object["entries"] = std::move(entries);
  // The separator goes before a group, not after it, as no group knows whether it is the last.
  out_.Write((first_group_ ? "\n    " : ",\n    ") + JsonLine(object));
  first_group_ = false;
}

void DuplicateJsonWriter::End() {
  // Without groups the bracket closes on the same line, giving "groups": [].
  out_.Write(first_group_ ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace varnock::inspect
