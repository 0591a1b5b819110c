// The directory search of the kit: the existence tests, KitFileInformation and KitKillFiles.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dos/dos_name.h"
#include "platform/dos/dos_time.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/read_record.h"
#include "platform/files/run_backup.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeFolder = 0x10;

using platform::EntryKind;
using platform::SearchHit;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The attribute byte DOS would show for a host entry (from the permission bits only).
uint16_t AttributeOf(const platform::HostStat& stat) {
  if (stat.kind == EntryKind::kFolder) return kAttributeFolder;
  return static_cast<uint16_t>(kAttributeArchive) |
         (platform::IsReadOnly(stat) ? kAttributeReadOnly : 0);
}

int16_t Fail(int16_t kit_error) {
  SetKitErrorNumber(kit_error);
  return -1;
}

// The first entry of the name that `accept` takes: a plain name is looked up (the common case,
// without the search's copies), a name with wildcards searched. Sets `found` and fills the two.
DosError FindFirst(std::string_view name, platform::LookupMemo memo,
                   const std::function<bool(const platform::HostStat&)>& accept, bool& found,
                   std::string& host_name, platform::HostStat& stat) {
  found = false;
  if (!platform::HasWildcardsInLastComponent(name)) {
    // One for every call: the refresh looks up every file of an area, and a lookup that fills the
    // strings it left keeps their room instead of asking the heap each time.
    static auto* const kept_lookup = new platform::NameLookup();
    platform::NameLookup& lookup = *kept_lookup;
    const DosError error = platform::LookUpName(name, lookup, memo);
    if (error != DosError::kNone) return error;
    found = lookup.found && !lookup.host_name.empty() && accept(lookup.stat);
    if (found) {
      host_name = std::move(lookup.host_name);
      stat = lookup.stat;
    }
    return DosError::kNone;
  }
  return platform::SearchNames(name, [&](const SearchHit& hit) {
    if (!accept(hit.stat)) return true;
    found = true;
    host_name = hit.host_name;
    stat = hit.stat;
    return false;
  });
}

bool IsFolderStat(const platform::HostStat& stat) {
  return stat.kind == EntryKind::kFolder;
}

// The block of a directory entry: its attribute, packed time and date, size (0 for a folder) and
// its DOS name in upper case, blank filled.
void FillBlock(FileInformationBlock& block, const std::string& host_name,
               const platform::HostStat& stat) {
  const platform::DosDateTime stamp = platform::DosDateTimeFromEpoch(stat.mtime_seconds);
  block.attribute = AttributeOf(stat);
  block.time = stamp.time;
  block.reserved = 0;
  block.date = stamp.date;
  if (IsFolderStat(stat)) {
    block.size = 0;
  } else {
    block.size = static_cast<uint32_t>(std::min<int64_t>(stat.size_bytes, UINT32_MAX));
  }
  // Upper-cased straight into the block: no second copy of the name.
  const std::string dos_name = platform::HostToDosName(host_name);
  block.name.fill(' ');
  for (std::size_t i = 0; i < std::min(dos_name.size(), block.name.size()); ++i) {
    block.name[i] = platform::UpperByte(dos_name[i]);
  }
}

// The kit error number an existence test leaves (kit_files.h): a missing name, folder or drive is
// an answer (0); only a failure of the host is kept, so that a caller can tell "not there" from
// "could not look".
void SetExistenceTestError(DosError error) {
  const bool answered = error == DosError::kNone || error == DosError::kFileNotFound ||
                        error == DosError::kPathNotFound || error == DosError::kInvalidDrive;
  SetKitErrorNumber(answered ? kKitOk : KitErrorFromDos(error));
}

}  // namespace

void KitSetSystemDirectory(std::string_view name) {
  platform::SetHostPathFolder(name);
}

bool KitDirectoryExists(std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  if (name.empty()) return false;
  const bool root = (name.size() == 1 && IsSeparator(name[0])) ||
                    (name.size() == 2 && name[1] == ':') ||
                    (name.size() == 3 && name[1] == ':' && IsSeparator(name[2]));
  DosError error = DosError::kNone;
  bool found = false;
  if (root) {
    platform::NameLookup lookup;
    error = platform::LookUpName(name, lookup);
    found = error == DosError::kNone && lookup.found && lookup.stat.kind == EntryKind::kFolder;
  } else {
    std::string host_name;
    platform::HostStat stat;
    error = FindFirst(name, platform::LookupMemo::kNone, IsFolderStat, found, host_name, stat);
  }
  SetExistenceTestError(error);
  return error == DosError::kNone && found;
}

bool KitFileExists(std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  if (name.empty()) return false;
  bool found = false;
  std::string host_name;
  platform::HostStat stat;
  const DosError error = FindFirst(
      name, platform::LookupMemo::kRemember,
      [](const platform::HostStat& entry) { return !IsFolderStat(entry); }, found, host_name, stat);
  SetExistenceTestError(error);
  return error == DosError::kNone && found;
}

int16_t KitFileInformation(FileInformationBlock& block, std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  if (name.empty()) return Fail(kKitRefused);
  const uint16_t mask = block.attribute;
  bool found = false;
  std::string host_name;
  platform::HostStat stat;
  // Files always qualify; a folder only with its bit in the mask.
  const DosError error = FindFirst(
      name, platform::LookupMemo::kReuse,
      [mask](const platform::HostStat& entry) {
        return !IsFolderStat(entry) || (mask & kAttributeFolder) != 0;
      },
      found, host_name, stat);
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  if (!found) return Fail(KitErrorFromDos(DosError::kNoMoreFiles));
  FillBlock(block, host_name, stat);
  return 0;
}

void KitBeginFactsOnly() {
  platform::SetStatAheadWanted(true);
}

void KitEndFactsOnly() {
  platform::SetStatAheadWanted(false);
}

int16_t KitListFiles(std::string_view pattern, std::vector<FileInformationBlock>& found) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(pattern);
  found.clear();
  if (pattern.empty()) return Fail(kKitRefused);
  const DosError error = platform::SearchNames(pattern, [&](const SearchHit& hit) {
    if (IsFolderStat(hit.stat)) return true;
    FileInformationBlock block;
    FillBlock(block, hit.host_name, hit.stat);
    found.push_back(block);
    return true;
  });
  if (error != DosError::kNone) {
    found.clear();
    return Fail(KitErrorFromDos(error));
  }
  std::sort(found.begin(), found.end(),
            [](const FileInformationBlock& a, const FileInformationBlock& b) {
              return std::lexicographical_compare(
                  a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                  [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
            });
  return 0;
}

int16_t KitListNonDosNames(std::string_view folder, std::vector<std::string>& host_names) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(folder);
  host_names.clear();
  platform::NameLookup lookup;
  DosError error = platform::LookUpName(folder, lookup);
  if (error == DosError::kNone && (!lookup.found || lookup.stat.kind != EntryKind::kFolder)) {
    error = DosError::kPathNotFound;
  }
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  const std::string path = lookup.host_name.empty() ? lookup.folder : lookup.Path();
  std::vector<platform::HostEntry> entries;
  const int listed = platform::CurrentHost().ListFolder(path, entries);
  if (listed < 0) return Fail(KitErrorFromDos(DosErrorFromErrno(-listed)));
  for (const platform::HostEntry& entry : entries) {
    if (entry.kind == EntryKind::kFolder || entry.name.starts_with(platform::kTemporaryPrefix)) {
      continue;
    }
    if (platform::MatchesSearch("*.*", platform::HostToDosName(entry.name))) continue;
    host_names.push_back(entry.name);
  }
  return 0;
}

int16_t KitKillFiles(int16_t flag, std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  platform::ClearChangedSinceRead();
  if (name.empty()) {
    SetKitErrorNumber(kKitRefused);
    return kKitRefused;
  }
  std::vector<SearchHit> files;
  DosError error = platform::SearchNames(name, [&](const SearchHit& hit) {
    if (hit.stat.kind != EntryKind::kFolder) files.push_back(hit);
    return true;
  });
  if (error == DosError::kNone && files.empty()) error = DosError::kNoMoreFiles;
  platform::Host& host = platform::CurrentHost();
  // The folder's part of the name as the program gave it, for the backup's notes.
  const std::size_t cut = name.find_last_of("\\/:");
  const std::size_t folder_end = cut == std::string_view::npos ? 0 : cut + 1;
  const bool wildcard = name.find_first_of("*?", folder_end) != std::string_view::npos;
  int deleted = 0;
  for (const SearchHit& file : files) {
    if (error != DosError::kNone) break;
    // DOS does not delete a file that another program holds open denying writes.
    platform::NameLookup held;
    held.folder = file.folder;
    held.host_name = file.host_name;
    int held_fd = -1;
    error = platform::HoldForChange(held, kShareDenyNone, held_fd);
    if (error != DosError::kNone) break;
    // A file another program changed since the run read it is not deleted: its change would be
    // lost.
    error = platform::CheckStillAsRead(file.folder, file.host_name);
    // Only the flag -1 takes hidden, system and read-only files, clearing them first.
    const bool read_only = error == DosError::kNone && platform::IsReadOnly(file.stat);
    if (read_only && flag != -1) error = DosError::kAccessDenied;
    // The name is removed from the folder that was walked to: a link goes, never what it leads to.
    const platform::FolderRef folder = platform::CheckedListedFolder(file.folder);
    if (error == DosError::kNone && folder != nullptr && platform::RunBackupActive()) {
      // The file is kept in the run's backup first, its mode still its own; without that it is
      // not deleted. The name as the program gave it; a file that a wildcard found, by its
      // folder's part.
      const std::string dos_path =
          wildcard ? std::string(name.substr(0, folder_end)) + file.dos_name : std::string(name);
      error = platform::KeepBeforeDelete(*folder, file.host_name, held_fd, dos_path);
    }
    if (error == DosError::kNone && read_only) {
      // On the file that was opened and checked (held_fd), never again by its path.
      const int cleared =
          held_fd >= 0 ? host.Fchmod(held_fd, file.stat.permissions | 0200) : -ENOENT;
      if (cleared < 0) error = DosErrorFromErrno(-cleared);
    }
    if (error != DosError::kNone) {
      if (held_fd >= 0) host.Close(held_fd);
      break;
    }
    const int removed = folder != nullptr ? host.UnlinkAt(folder->fd(), file.host_name) : -ENOENT;
    if (held_fd >= 0) host.Close(held_fd);
    if (removed == 0) platform::ForgetFileRead(file.folder, file.host_name);
    if (removed < 0) {
      error = DosErrorFromErrno(-removed);
      break;
    }
    platform::NoteEntryRemoved(file.folder, file.host_name);
    ++deleted;
  }
  if (deleted > 0) {
    // The deletes are durable only once their folder is on the disk (one flush for them all: the
    // files of a search are those of one folder). A failure is the call's, unless one came first.
    const int flushed = platform::FlushOwnFolderChange(files.front().folder);
    if (flushed < 0 && error == DosError::kNone) error = DosErrorFromErrno(-flushed);
  }
  const int16_t kit_error = KitErrorFromDos(error);
  SetKitErrorNumber(kit_error);
  return kit_error;
}

}  // namespace varnock
