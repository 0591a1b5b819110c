/*
 * Examines the raw bytes of a file base, extracts its entries and words the findings. The bytes
 * are treated as an array of fixed-length records, and a remainder shorter than a record is never
 * read as one. CheckFileBaseBytes looks at every whole record, while EntryNames stops where the
 * loaded entries end; the size of its result tells callers which indexes to pass to EntryAt.
 */
#include "inspect/file_base_check.h"

#include <algorithm>

#include "inspect/text_forms.h"
#include "update/counted_string.h"
#include "update/file_entry.h"

namespace varnock::inspect {
namespace {

// The first byte of each field is its length, so the text can be one byte shorter than the field:
// 12 for the name and 50 for the description.
constexpr uint8_t kNameLimit = kFileNameWidth - 1;
constexpr uint8_t kDescriptionLimit = kDescriptionWidth - 1;

// The caller must keep index below the number of whole records, as subspan does not check its
// bounds.
std::span<const uint8_t> Record(std::span<const uint8_t> bytes, std::size_t index) {
  return bytes.subspan(index * kFileEntryLength, kFileEntryLength);
}

std::string NameOf(std::span<const uint8_t> record) {
  return ReadCountedField(record.subspan(kFileNameOffset, kFileNameWidth));
}

}  // namespace

std::vector<Finding> CheckFileBaseBytes(std::span<const uint8_t> bytes) {
  std::vector<Finding> findings;
  const std::size_t records = bytes.size() / kFileEntryLength;
  const std::size_t trailing = bytes.size() % kFileEntryLength;
  if (trailing != 0) {
    // For 300 bytes there are 2 whole records of 146 and 8 bytes over: count is 8 and text is
    // "300".
    findings.push_back({FindingKind::kTrailingBytes, 0, static_cast<int64_t>(trailing),
                        std::to_string(bytes.size())});
  }

  // Varnock's file base ends at the first empty name: whatever follows it is not loaded as an entry
  // and is gone after the next save.
  for (std::size_t i = 0; i < records; ++i) {
    if (!NameOf(Record(bytes, i)).empty()) continue;
    int64_t used_after = 0;
    // Runs at most once, because the outer loop ends at the first empty name, so the search stays
    // linear. For the names A, empty, B, empty, C the finding is record 2 with 2 used records
    // after it.
    for (std::size_t j = i + 1; j < records; ++j) {
      if (!NameOf(Record(bytes, j)).empty()) ++used_after;
    }
    if (used_after > 0) {
      findings.push_back(
          {FindingKind::kEmptyNameBeforeEnd, static_cast<int64_t>(i + 1), used_after, {}});
    }
    break;
  }

  // With 1,030 records the finding names record 1,025 as the first past the limit and gives a
  // count of 6.
  if (records > static_cast<std::size_t>(kMaxEntries)) {
    findings.push_back({FindingKind::kRecordsPastLimit,
                        kMaxEntries + 1,
                        static_cast<int64_t>(records) - kMaxEntries,
                        {}});
  }

  for (std::size_t i = 0; i < records; ++i) {
    const std::span<const uint8_t> record = Record(bytes, i);
    const int64_t number = static_cast<int64_t>(i + 1);
    // Compares the stored length byte itself, since the text returned by NameOf does not tell what
    // that byte was.
    if (record[kFileNameOffset] > kNameLimit) {
      findings.push_back(
          {FindingKind::kNameLengthPastField, number, record[kFileNameOffset], NameOf(record)});
    }
    if (record[kDescriptionOffset] > kDescriptionLimit) {
      findings.push_back({FindingKind::kDescriptionLengthPastField, number,
                          record[kDescriptionOffset], NameOf(record)});
    }
  }
  return findings;
}

std::vector<std::string> EntryNames(std::span<const uint8_t> bytes) {
  std::vector<std::string> names;
  const std::size_t records =
      std::min<std::size_t>(bytes.size() / kFileEntryLength, static_cast<std::size_t>(kMaxEntries));
  for (std::size_t i = 0; i < records; ++i) {
    std::string name = NameOf(Record(bytes, i));
    // Stopping here instead of skipping keeps the position of a name equal to the index of its
    // record.
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  return names;
}

// Returns a copy, so the entry stays usable after the bytes are gone.
FileEntry EntryAt(std::span<const uint8_t> bytes, std::size_t index) {
  const std::span<const uint8_t> record = Record(bytes, index);
  FileEntry entry;
  std::copy(record.begin(), record.end(), entry.bytes.begin());
  return entry;
}

std::string DescribeFinding(const Finding& finding) {
  const std::string record = "record " + std::to_string(finding.record);
  const std::string count = std::to_string(finding.count);
  const std::string text = Cp437GlyphsToUtf8(finding.text);
  switch (finding.kind) {
    case FindingKind::kTrailingBytes:
      return count + " bytes after the last whole record (the size, " + text +
             " bytes, is not a multiple of 146); varnock ignores them and drops them when it saves";
    case FindingKind::kEmptyNameBeforeEnd:
      return record + " has an empty name, but " + count +
             (finding.count == 1 ? " used record follows" : " used records follow") +
             " it;"
             " varnock ends the file base there and drops the rest when it saves";
    case FindingKind::kRecordsPastLimit:
      return count + " records past the 1,024 that a file base holds, from " + record +
             " on; varnock drops them when it saves";
    case FindingKind::kNameLengthPastField:
      return record + ": the name's length byte is " + count +
             ", more than its field holds (12); the name reads as \"" + text + "\"";
    case FindingKind::kDescriptionLengthPastField:
      return record + " (" + text + "): the description's length byte is " + count +
             ", more than its field holds (50)";
    case FindingKind::kFileMissing:
      return record + ": " + text + " is not in the area folder";
    case FindingKind::kAreaFolderMissing:
      return "the area folder " + text + " does not exist";
    case FindingKind::kUnreadable:
      return "the file base cannot be read: " + text;
  }
  // Each kind returns from the switch, so this is reached only by a value outside the enumeration.
  // A new kind needs its own case, or its line is empty.
  return {};
}

}  // namespace varnock::inspect
