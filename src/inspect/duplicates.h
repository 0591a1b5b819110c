// The duplicates of `varnock-inspect duplicates`: entries of the selected areas that name the same
// DOS name (in two areas, or twice in one), or whose files hold the same bytes whatever their
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/file_list.h"
#include "inspect/system_files.h"

namespace varnock::inspect {

enum class DuplicateKind {
  kName,     // the same DOS name, letters a-z compared without regard to case
  kContent,  // files of equal size and equal SHA-256 of their bytes
};

struct DuplicateEntry {
  std::size_t area = 0;  // from 1
  int64_t record = 0;    // from 1
  std::string name;      // code page 437, as the file base holds it
  uint32_t size = 0;     // as the file base holds it
  uint16_t date = 0;     // packed, as the file base holds it
  std::string path;      // by content: the DOS name of the file (area path text + name)
};

struct DuplicateGroup {
  std::string name;                     // by name: the DOS name, upper-cased
  int64_t size = 0;                     // by content: the size of the files on the disk
  std::string sha256;                   // by content: the digest in lower-case hexadecimal
  std::vector<DuplicateEntry> entries;  // by area, then record
};

// What was searched, known before the first group.
struct DuplicateSummary {
  DuplicateKind kind = DuplicateKind::kName;
  std::size_t areas = 0;    // areas checked
  std::size_t entries = 0;  // entries checked
};

// Where the groups go as they are found: Begin once, Group for each, End once. By name the groups
// come in the order of their names; by content in the order of their size, smallest first.
class DuplicateWriter {
 public:
  virtual ~DuplicateWriter() = default;
  virtual void Begin(const DuplicateSummary& summary) = 0;
  virtual void Group(const DuplicateGroup& group) = 0;
  virtual void End() = 0;
};

// The SHA-256 of the bytes of the file that a DOS name resolves to, read in pieces, as lower-case
// hexadecimal. False with the reason when the file cannot be read.
using ContentDigest =
    std::function<bool(std::string_view dos_name, std::string& digest, std::string& error)>;

// The ContentDigest of the files: the file read in pieces (deny none, like every read of this
// command) through libcrypto's SHA-256.
bool FileSha256(std::string_view dos_name, std::string& digest, std::string& error);

// Finds the duplicates among the entries of areas `first` to `last` (from 1), the entries that
// varnock loads. By content, only files of at least one byte take part (every empty file is equal
// to every other), each file once however many entries name it: a group is two or more distinct
// files of equal content, with every entry that names one of them. A file is read (by `digest`)
// only when another file of its size exists. Each group goes to `writer` when it is complete, so
// that the memory holds the entries and one group, not every group. Returns the number of groups;
// `complete` is false when a file base or a file could not be read (`err` tells which), and the
// groups are then those of what could be read.
std::size_t FindDuplicates(const InspectedSystem& system, std::size_t first, std::size_t last,
                           DuplicateKind kind, const ContentDigest& digest, DuplicateWriter& writer,
                           bool& complete, std::string& err);

// The report for a person: each group with its entries, then one line of summary.
class DuplicateTextWriter : public DuplicateWriter {
 public:
  DuplicateTextWriter(const InspectedSystem& system, OutputSink& out)
      : system_(system), out_(out) {}
  void Begin(const DuplicateSummary& summary) override { summary_ = summary; }
  void Group(const DuplicateGroup& group) override;
  void End() override;

 private:
  const InspectedSystem& system_;
  OutputSink& out_;
  DuplicateSummary summary_;
  std::size_t groups_ = 0;
  std::size_t listed_ = 0;
};

// The report as one JSON document: {"format", "by": "name" or "content", "areas", "entries",
// "groups": [...]}, one group per line: {"name" (by name), "size" and "sha256" (by content; each
// null the other way), "entries": [{"area", "record", "name", "size", "date", "path"}]}: the
// entries' size and date as the file base holds them, their path the DOS name of the file.
class DuplicateJsonWriter : public DuplicateWriter {
 public:
  explicit DuplicateJsonWriter(OutputSink& out) : out_(out) {}
  void Begin(const DuplicateSummary& summary) override;
  void Group(const DuplicateGroup& group) override;
  void End() override;

 private:
  OutputSink& out_;
  DuplicateKind kind_ = DuplicateKind::kName;
  bool first_group_ = true;
};

}  // namespace varnock::inspect
