/*
 * Keeps one table for the whole process of how each file looked when it was read, keyed by folder
 * and lower-cased name. The note functions fill it, CheckStillAsRead compares an entry with a new
 * stat of the file, and ForgetFileRead drops the entry. A mismatch also raises a flag that stays
 * up until ClearChangedSinceRead, even if later checks pass.
 */
#include "platform/files/read_record.h"

#include <cerrno>
#include <unordered_map>

#include "platform/files/folder_listing.h"

namespace varnock::platform {
namespace {

struct ReadNote {
  bool exists = false;
  HostStat stat;
};

// The notes are the process's, as the listings are: every open for reading notes its file, and
// every replacement or delete of the run checks against them, wherever it comes from.
std::unordered_map<std::string, ReadNote>& Notes() {
  static std::unordered_map<std::string, ReadNote> notes;
  return notes;
}

bool changed_since_read = false;

std::string Key(const std::string& folder, const std::string& host_name) {
  std::string key = folder;
  key.push_back('/');
  // Only A to Z are folded, and only in the file name: "/Bbs" with "USER.DAT" gives
  // "/Bbs/user.dat".
  for (char c : host_name) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return key;
}

bool SameAsRead(const HostStat& read, const HostStat& now) {
  // The change time catches a rewrite that keeps the size and puts the modification time back.
  return read.device == now.device && read.inode == now.inode &&
         read.size_bytes == now.size_bytes && read.mtime_seconds == now.mtime_seconds &&
         read.mtime_nanoseconds == now.mtime_nanoseconds &&
         read.ctime_seconds == now.ctime_seconds && read.ctime_nanoseconds == now.ctime_nanoseconds;
}

}  // namespace

void NoteFileRead(const std::string& folder, const std::string& host_name, const HostStat& stat) {
  Notes()[Key(folder, host_name)] = ReadNote{true, stat};
}

void NoteFileMissing(const std::string& folder, const std::string& host_name) {
  Notes()[Key(folder, host_name)] = ReadNote{};
}

DosError CheckStillAsRead(const std::string& folder, const std::string& host_name) {
  if (folder.empty()) return DosError::kNone;
  const auto note = Notes().find(Key(folder, host_name));
  if (note == Notes().end()) return DosError::kNone;
  HostStat now;
  const int result = StatListedEntry(folder, host_name, now);
  // A missing file is an answer to compare, not a failure; other errors return without raising the
  // flag.
  if (result < 0 && result != -ENOENT) return DosErrorFromErrno(-result);
  const bool exists = result == 0;
  // Two absences match without comparing stats; a file that appeared or vanished since its note
  // counts as changed.
  if (exists == note->second.exists && (!exists || SameAsRead(note->second.stat, now))) {
    return DosError::kNone;
  }
  changed_since_read = true;
  return DosError::kSharingViolation;
}

void ForgetFileRead(const std::string& folder, const std::string& host_name) {
  Notes().erase(Key(folder, host_name));
}

bool HasReadNote(const std::string& folder, const std::string& host_name) {
  return !folder.empty() && Notes().contains(Key(folder, host_name));
}

bool ChangedSinceRead() {
  return changed_since_read;
}

void ClearChangedSinceRead() {
  changed_since_read = false;
}

}  // namespace varnock::platform
