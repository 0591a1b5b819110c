#include "platform/files/dos_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/dos/ascii_fold.h"
#include "platform/dos/dos_name.h"
#include "platform/files/checked_folder.h"
#include "platform/files/folder_listing.h"
#include "platform/files/own_new_files.h"

namespace varnock::platform {
namespace {

// An empty name is the folder itself (a drive root).
std::string Join(const std::string& folder, const std::string& name) {
  return name.empty() ? folder : JoinHostPath(folder, name);
}

// Hashing that finds a std::string key by a string_view, without making a string of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};

// A folder already resolved in this run, under the DOS text that named it: most lookups of a run
// name files of a few folders, and resolving each again from the drive root would cost more than
// the lookup. The base (the drive's host folder) is kept to see a drive mapped anew.
struct ResolvedFolder {
  std::string base;
  std::string host_folder;
};

struct ResolvedFolders {
  using Map = std::unordered_map<std::string, ResolvedFolder, TextHash, std::equal_to<>>;
  Map by_text;
  uint64_t generation = 0;
  // The entry found last (its node stays put until it is erased): the refresh asks for the folder
  // of one area once for every file, and the text compares cheaper than it hashes.
  const Map::value_type* last = nullptr;
  void Clear() {
    by_text.clear();
    last = nullptr;
  }
};

constexpr std::size_t kMaxResolvedFolders = 64;

ResolvedFolders& Resolved() {
  static auto* resolved = new ResolvedFolders();
  if (resolved->generation != ListingGeneration()) {
    resolved->Clear();
    resolved->generation = ListingGeneration();
  }
  return *resolved;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The system folder given as a host path (SetHostPathFolder), trailing separators cut; empty for
// none.
std::string& HostPathFolder() {
  static auto* folder = new std::string();
  return *folder;
}

// When the name begins with the host-path folder (letters without regard to case) followed by a
// separator or its end: that folder's bytes as the host folder (valid until SetHostPathFolder), and
// the rest of the name behind it.
bool TakeHostPathFolder(std::string_view name, std::string_view& base, std::string_view& rest) {
  const std::string& folder = HostPathFolder();
  if (folder.empty() || name.size() < folder.size()) return false;
  // Every lookup passes here: the letters are compared in place, without folded copies.
  if (!EqualFoldedAscii(folder, name.substr(0, folder.size()))) return false;
  if (name.size() > folder.size() && !IsSeparator(name[folder.size()])) return false;
  base = folder;
  rest = name.substr(folder.size());
  return true;
}

// Whether a text holds nothing but separators (no component).
bool OnlySeparators(std::string_view text) {
  for (char c : text) {
    if (!IsSeparator(c)) return false;
  }
  return true;
}

// The host folder a DOS name starts from, and the part of the name below it: the host-path system
// folder, a drive letter (VARNOCK_DRIVE_X) or, without one, the host's root or current folder
// (a name without a drive letter is a host path). `rest` keeps a drive letter: ParseDosName drops
// it. `base` is valid until the host-path folder or the drive's variable is set again: every lookup
// passes here, so it is not copied.
DosError BaseFolder(std::string_view dos_name, std::string_view& base, std::string_view& rest) {
  rest = dos_name;
  if (TakeHostPathFolder(dos_name, base, rest)) return DosError::kNone;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    const std::optional<std::string_view> mapped = MappedDriveFolder(dos_name[0]);
    if (!mapped.has_value()) return DosError::kInvalidDrive;
    base = *mapped;
    return DosError::kNone;
  }
  base = !dos_name.empty() && IsSeparator(dos_name[0]) ? "/" : ".";
  return DosError::kNone;
}

// The host name of a DOS component in a folder (empty when there is none) and its kind: the UTF-8
// form of the component first, then its raw bytes (RawHostName), each spelled exactly or else the
// case-insensitive match that sorts first by bytes.
DosError FindInFolder(const std::string& folder, std::string_view dos_component,
                      std::string& host_name, EntryKind& kind) {
  const std::string utf8 = DosToHostName(dos_component);
  const std::optional<std::string> raw = RawHostName(dos_component);
  // A new file still waiting in the batch is made before its name is looked up.
  if (OwnNewFiles* own_new_files = CurrentOwnNewFiles()) {
    own_new_files->CompleteBefore(folder, utf8);
    if (raw.has_value()) own_new_files->CompleteBefore(folder, *raw);
  }
  DosError error = DosError::kNone;
  FolderListing* listing = GetListing(folder, error);
  if (listing == nullptr) return error;
  const auto find = [&] {
    std::optional<FolderListing::Entry> found = listing->Find(utf8);
    if (!found.has_value() && raw.has_value()) found = listing->Find(*raw);
    return found;
  };
  std::optional<FolderListing::Entry> found = find();
  if (!found.has_value() && RefreshListingIfChanged(folder)) {
    // The refresh may have dropped the listing: it is asked for again.
    listing = GetListing(folder, error);
    if (listing == nullptr) return error;
    found = find();
  }
  host_name = found.has_value() ? std::string(found->host_name) : std::string();
  kind = found.has_value() ? found->kind : EntryKind::kUnknown;
  return DosError::kNone;
}

// A DOS name cut before its last component: "C:\BBS\FILES.BBS" gives "C:\BBS\" and "FILES.BBS".
// Trailing separators belong to no component. `last` is empty for a drive or the root itself.
void SplitLast(std::string_view name, std::string_view& folder_text, std::string_view& last) {
  const std::size_t prefix = (name.size() >= 2 && name[1] == ':') ? 2 : 0;
  // One separator right after the drive (or alone) is the root and stays.
  while (name.size() > prefix + 1 && IsSeparator(name.back())) name.remove_suffix(1);
  std::size_t start = name.size();
  while (start > prefix && !IsSeparator(name[start - 1])) --start;
  folder_text = name.substr(0, start);
  last = name.substr(start);
}

// The host folder that the folder text of a name (SplitLast) stands for.
DosError ResolveFolderText(std::string_view folder_text, std::string& folder) {
  std::string_view rest;
  std::string_view base_text;
  DosError error = BaseFolder(folder_text, base_text, rest);
  if (error != DosError::kNone) return error;
  ResolvedFolders& resolved = Resolved();
  const ResolvedFolders::Map::value_type* known = resolved.last;
  if (known == nullptr || known->first != folder_text) {
    const auto found = resolved.by_text.find(folder_text);
    known = found == resolved.by_text.end() ? nullptr : &*found;
  }
  if (known != nullptr && known->second.base == base_text) {
    resolved.last = known;
    folder.assign(known->second.host_folder);
    return DosError::kNone;
  }
  folder.assign(base_text);
  const DosPath path = ParseDosName(rest);
  if (path.components.empty()) return DosError::kNone;
  std::string base = folder;
  // The lengths of `folder` before each step down, so that ".." can go back up. On a drive, ".."
  // at the root stays at the root, as DOS has it: no name leads out of the mapped folder.
  std::vector<std::size_t> parents;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (path.drive == 0) {
        folder = Join(folder, component);  // a host path: the host's own meaning
      } else if (!parents.empty()) {
        folder.resize(parents.back());
        parents.pop_back();
      }
      continue;
    }
    if (HasWildcards(component)) return DosError::kPathNotFound;
    std::string host_name;
    EntryKind kind = EntryKind::kUnknown;
    error = FindInFolder(folder, component, host_name, kind);
    if (error != DosError::kNone) return error;
    if (host_name.empty() || kind != EntryKind::kFolder) return DosError::kPathNotFound;
    parents.push_back(folder.size());
    folder = Join(folder, host_name);
  }
  ResolvedFolders& kept = Resolved();
  // A run names folders of one area after another: the ones of areas done are let go.
  if (kept.by_text.size() >= kMaxResolvedFolders) kept.Clear();
  kept.by_text.insert_or_assign(std::string(folder_text), ResolvedFolder{std::move(base), folder});
  return DosError::kNone;
}

DosError StatError(int error) {
  return (error == ENOENT || error == ENOTDIR) ? DosError::kPathNotFound : DosErrorFromErrno(error);
}

}  // namespace

void SetHostPathFolder(std::string_view text) {
  std::string& folder = HostPathFolder();
  folder.clear();
  if (text.size() >= 2 && text[1] == ':') return;
  folder.assign(text);
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  // A host path that names no folder byte for byte is left to the DOS rules, which may still find
  // it spelt in another case.
  HostStat stat;
  if (!folder.empty() &&
      (CurrentHost().Stat(folder, stat) != 0 || stat.kind != EntryKind::kFolder)) {
    folder.clear();
  }
  SetTrustedHostPathFolder(folder);
  Resolved().Clear();
}

std::string NameLookup::Path() const {
  return Join(folder, host_name);
}

std::string SearchHit::Path() const {
  return Join(folder, host_name);
}

namespace {

// The last name the file test looked up, found or not (dos_path.h, LookupMemo).
struct RememberedLookup {
  std::string dos_name;
  NameLookup lookup;
  uint64_t change_count = 0;
  std::chrono::steady_clock::time_point when;
  bool valid = false;
};

// The lookups' own caches (this one, the resolved folders and the host-path folder) are the
// process's, as the listings are, which they follow (ListingGeneration, ListingChangeCount).
RememberedLookup& Remembered() {
  static auto* remembered = new RememberedLookup();
  return *remembered;
}

constexpr auto kRememberFor = std::chrono::milliseconds(100);

DosError LookUpNameOnHost(std::string_view dos_name, NameLookup& result, bool stat_entry = true);

}  // namespace

DosError LookUpName(std::string_view dos_name, NameLookup& result, LookupMemo memo) {
  RememberedLookup& remembered = Remembered();
  // The clock only where the memo is used: the refresh looks up every file of an area.
  const auto now = memo == LookupMemo::kRemember ? std::chrono::steady_clock::now()
                                                 : std::chrono::steady_clock::time_point{};
  if (memo == LookupMemo::kReuse && remembered.valid && remembered.dos_name == dos_name &&
      remembered.change_count == ListingChangeCount() &&
      std::chrono::steady_clock::now() - remembered.when < kRememberFor) {
    remembered.valid = false;
    result = remembered.lookup;
    return DosError::kNone;
  }
  remembered.valid = false;
  const DosError error = LookUpNameOnHost(dos_name, result);
  if (memo == LookupMemo::kRemember && error == DosError::kNone && !result.host_name.empty()) {
    remembered.dos_name.assign(dos_name);
    remembered.lookup = result;
    remembered.change_count = ListingChangeCount();
    remembered.when = now;
    remembered.valid = true;
  }
  return error;
}

namespace {

// A name that stands for its folder itself (a root, or one ending in "." or ".."): the folder's
// stat, and found.
DosError StatFolderItself(NameLookup& result) {
  FolderRef folder;
  int stat_result = WalkToFolder(result.folder, folder);
  if (stat_result == 0) stat_result = CurrentHost().Fstat(folder->fd(), result.stat);
  if (stat_result < 0) return StatError(-stat_result);
  result.found = true;
  return DosError::kNone;
}

DosError LookUpNameOnHost(std::string_view dos_name, NameLookup& result, bool stat_entry) {
  // Emptied in place: a caller that looks up name after name keeps the strings' room.
  result.folder.clear();
  result.host_name.clear();
  result.found = false;
  result.listed_absent = false;
  result.stat = HostStat{};
  if (dos_name.empty()) return DosError::kFileNotFound;
  std::string_view folder_text;
  std::string_view last_text;
  SplitLast(dos_name, folder_text, last_text);
  Host& host = CurrentHost();
  std::string_view host_path_folder;
  std::string_view below;
  if (TakeHostPathFolder(dos_name, host_path_folder, below) && OnlySeparators(below)) {
    // The host-path system folder itself: its own bytes, in the folder above it.
    const std::size_t slash = host_path_folder.rfind('/');
    result.folder = slash == std::string::npos ? std::string_view(".")
                    : slash == 0               ? std::string_view("/")
                                               : host_path_folder.substr(0, slash);
    result.host_name = host_path_folder.substr(slash == std::string::npos ? 0 : slash + 1);
    const int stat_result = host.Stat(result.Path(), result.stat);
    if (stat_result == -ENOENT) return DosError::kNone;
    if (stat_result < 0) return StatError(-stat_result);
    result.found = true;
    return DosError::kNone;
  }
  if (last_text.empty()) {
    // A root: the folder itself is the entry.
    std::string_view rest;
    std::string_view base;
    DosError error = BaseFolder(dos_name, base, rest);
    if (error != DosError::kNone) return error;
    result.folder.assign(base);
    return StatFolderItself(result);
  }
  if (last_text == "." || last_text == "..") {
    // The name ends in a folder of its own: that folder is the entry, like a root.
    DosError error = ResolveFolderText(dos_name, result.folder);
    if (error != DosError::kNone) return error;
    return StatFolderItself(result);
  }
  DosError error = ResolveFolderText(folder_text, result.folder);
  if (error != DosError::kNone) return error;
  std::string last(last_text);
  while (!last.empty() && last.back() == '.') last.pop_back();
  if (last.empty()) return DosError::kFileNotFound;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string host_name;
    EntryKind kind = EntryKind::kUnknown;
    error = FindInFolder(result.folder, last, host_name, kind);
    if (error != DosError::kNone) return error;
    if (host_name.empty()) {
      result.listed_absent = true;
      break;
    }
    result.host_name = std::move(host_name);
    if (!stat_entry) {
      result.found = true;
      result.stat.kind = kind;
      return DosError::kNone;
    }
    const int stat_result = StatListedEntry(result.folder, result.host_name, result.stat);
    if (stat_result == 0) {
      result.found = true;
      return DosError::kNone;
    }
    if (-stat_result != ENOENT) return DosErrorFromErrno(-stat_result);
    // The listing named an entry that has gone since: list the folder again and look once more.
    RelistFolder(result.folder);
  }
  // A new file gets the UTF-8 form of its DOS name.
  result.host_name = DosToHostName(last);
  result.found = false;
  return DosError::kNone;
}

}  // namespace

DosError LookUpListedName(std::string_view dos_name, NameLookup& result) {
  Remembered().valid = false;
  return LookUpNameOnHost(dos_name, result, /*stat_entry=*/false);
}

bool HasWildcardsInLastComponent(std::string_view dos_name) {
  // Most names hold no wildcard anywhere: then none is in their last component either.
  if (!HasWildcards(dos_name)) return false;
  std::string_view host_path_folder;
  std::string_view below;
  // The host-path folder's own bytes are no pattern.
  if (TakeHostPathFolder(dos_name, host_path_folder, below) && OnlySeparators(below)) return false;
  std::string_view folder_text;
  std::string_view last;
  SplitLast(dos_name, folder_text, last);
  return HasWildcards(last);
}

DosError SearchNames(std::string_view dos_name,
                     const std::function<bool(const SearchHit&)>& visit) {
  if (dos_name.empty()) return DosError::kFileNotFound;
  std::string_view folder_text;
  std::string_view last;
  SplitLast(dos_name, folder_text, last);
  if (!HasWildcardsInLastComponent(dos_name)) {
    NameLookup lookup;
    DosError error = LookUpName(dos_name, lookup);
    if (error != DosError::kNone) return error;
    if (lookup.found && !lookup.host_name.empty()) {
      visit(
          SearchHit{lookup.folder, lookup.host_name, HostToDosName(lookup.host_name), lookup.stat});
    }
    return DosError::kNone;
  }
  std::string folder;
  DosError error = ResolveFolderText(folder_text, folder);
  if (error != DosError::kNone) return error;
  // A search sees the new files waiting in the batch.
  if (OwnNewFiles* own_new_files = CurrentOwnNewFiles()) own_new_files->CompleteBefore(folder, {});
  const std::string pattern(last);
  std::vector<std::pair<std::string, std::string>> matches;  // host name, DOS name
  for (int attempt = 0; attempt < 2 && matches.empty(); ++attempt) {
    if (attempt == 1 && !RefreshListingIfChanged(folder)) break;
    FolderListing* listing = GetListing(folder, error);
    if (listing == nullptr) return error;
    for (const uint32_t entry : listing->SortedOrder()) {
      const std::string_view host_name = listing->NameAt(entry);
      // A name DOS could not hold twice: only the twin that a lookup of the DOS name finds takes
      // part, the one that sorts first by bytes among those alike but for case, and a name of raw
      // bytes only when no name spells the same DOS name in UTF-8.
      if (!listing->IsFirstTwin(host_name)) continue;
      std::string dos = HostToDosName(host_name);
      if (IsRawHostName(host_name) && listing->Find(DosToHostName(dos)).has_value()) continue;
      if (MatchesSearch(pattern, dos)) matches.emplace_back(std::string(host_name), std::move(dos));
    }
  }
  // The matches are copied out first: a visitor may change the listing (a delete).
  for (auto& [host_name, dos] : matches) {
    SearchHit hit{folder, host_name, std::move(dos), HostStat{}};
    // Relative to the listed folder, as a lookup stats its entry: no walk of the whole path per
    // hit.
    const int stat_result = StatListedEntry(folder, hit.host_name, hit.stat);
    if (stat_result == -ENOENT) continue;  // gone since the listing: DOS would not see it either
    if (stat_result < 0) return DosErrorFromErrno(-stat_result);
    if (!visit(hit)) break;
  }
  return DosError::kNone;
}

}  // namespace varnock::platform
