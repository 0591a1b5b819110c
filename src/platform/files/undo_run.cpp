/*
 * Reverses a run from its backup, going by content hashes to tell whether a file was touched
 * since. UndoRun reads the run's records, refuses when a later run not yet undone changed one of
 * the same paths, then hands the records to UndoFile one at a time. UndoFile has LookAt open and
 * hash the present file, compares that with the record's hashes, and chooses PutBack, Delete or
 * leaving the file alone. These helpers answer with a text, empty for success, which becomes the
 * reason listed for a file left.
 */
#include "platform/files/undo_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/files/atomic_file.h"
#include "platform/files/backup_manifest.h"
#include "platform/files/checked_folder.h"
#include "platform/files/folder_listing.h"
#include "platform/files/run_backup.h"
#include "platform/files/sha256.h"
#include "platform/files/stale_temporaries.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// A descriptor closed at the end of its scope.
struct Held {
  int fd = -1;
  Held() = default;
  explicit Held(int value) : fd(value) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    // A failed open leaves its negative errno in fd, where callers read the cause, so only values
    // from 0 up are closed.
    if (fd >= 0) CurrentHost().Close(fd);
  }
};

std::string Cause(int error) {
  return std::strerror(error);
}

// The file of a record as it is now.
struct Current {
  FolderRef folder;
  std::string name;
  bool exists = false;
  HostStat stat;
  std::string sha256;
  // Stays open after LookAt, so that PutBack can work on the file that was hashed.
  Held fd;
};

// Looks at the file of `host_path` now: "" or why it cannot be looked at.
std::string LookAt(const std::string& host_path, Current& current) {
  const std::size_t slash = host_path.rfind('/');
  // /a.txt gives the folder / and the name a.txt; /data/a.txt gives /data and a.txt. Without the
  // test for 0 the first would give an empty folder.
  const std::string folder = slash == 0 ? "/" : host_path.substr(0, slash);
  current.name = host_path.substr(slash + 1);
  const int walked = WalkToFolder(folder, current.folder);
  if (walked < 0) return "its folder cannot be reached: " + Cause(-walked);
  HostStat entry;
  const int looked = CurrentHost().LstatAt(current.folder->fd(), current.name, entry);
  // A missing file is an answer, not a failure: exists stays false and UndoFile decides what that
  // means for the record.
  if (looked == -ENOENT) return {};
  if (looked < 0) return Cause(-looked);
  if (entry.symbolic_link || entry.kind != EntryKind::kFile) return "it is no plain file now";
  OpenRequest request;
  const int fd = OpenPlainFileIn(current.folder->fd(), current.name, request, &current.stat);
  // The file may go between the look and the open, which counts as missing too.
  if (fd == -ENOENT) return {};
  if (fd < 0) return Cause(-fd);
  current.fd.fd = fd;
  current.exists = true;
  int error = 0;
  current.sha256 = HashOpenFile(fd, error);
  return error != 0 ? Cause(error) : std::string();
}

// Puts the kept content back in place of the current file (or as a new one): "" or why not.
std::string PutBack(int run_fd, const BackupRecord& record, Current& current,
                    StaleTemporarySweep& sweep) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.no_follow = true;
  request.non_blocking = true;
  Held kept(host.OpenAt(run_fd, record.kept, request));
  if (kept.fd < 0) return "its kept content " + record.kept + " cannot be read: " + Cause(-kept.fd);
  int error = 0;
  // Checked before the replacement begins, so that damaged kept content is refused while the
  // present file is still untouched. The copy below reads by offset from 0, wherever the hashing
  // left the descriptor.
  if (HashOpenFile(kept.fd, error) != record.old_sha256) {
    return error != 0 ? "its kept content cannot be read: " + Cause(error)
                      : "its kept content " + record.kept + " is not what the run found";
  }
  ReplaceTarget target;
  target.folder = current.folder->path();
  target.checked = current.folder;
  target.host_name = current.name;
  target.exists = current.exists;
  target.stat = current.stat;
  ReplaceOptions options;
  options.old_fd = current.fd.fd;
  options.dos_name = record.dos_path;
  HostStat owner_and_mode;
  owner_and_mode.owner = record.owner;
  owner_and_mode.group = record.group;
  owner_and_mode.permissions = record.mode;
  options.owner_and_mode = owner_and_mode;
  options.sweep = &sweep;
  AtomicFile file;
  const DosError begun = file.Begin(target, options);
  if (begun != DosError::kNone)
    return "it cannot be replaced: DOS error " + std::to_string(static_cast<int>(begun));
  std::vector<uint8_t> chunk(64 * 1024);
  TransferError result;
  // With full reads, 150000 bytes arrive as 65536, 65536 and 18928, and the next read gives 0 and
  // ends the loop. A failed Append ends it as well.
  for (int64_t offset = 0; !result.Failed();) {
    const int64_t got = host.ReadAt(kept.fd, chunk.data(), chunk.size(), offset);
    if (got < 0) return "its kept content cannot be read: " + Cause(static_cast<int>(-got));
    if (got == 0) break;
    result = file.Append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  // Reached with a good result only when every Append succeeded; the returns above leave the
  // replacement uncommitted.
  if (!result.Failed()) result = file.Commit();
  // Tested ahead of Failed(), which is true for a short transfer too, though error may then still
  // be kNone.
  if (result.short_transfer) return "the disk is full";
  if (result.Failed()) {
    return "it cannot be replaced: DOS error " + std::to_string(static_cast<int>(result.error));
  }
  if (!file.replaced() && current.exists) {
    // The same content: its owner and mode are put back all the same.
    const DosError owned = SetOwner(current.fd.fd, record.owner, record.group);
    // The mode comes after the owner, because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    const int moded = host.Fchmod(current.fd.fd, record.mode);
    if (owned != DosError::kNone || moded < 0) return "its owner and mode cannot be set";
  }
  return {};
}

// Deletes the file the run created: "" or why not.
std::string Delete(Current& current) {
  Host& host = CurrentHost();
  const int removed = host.UnlinkAt(current.folder->fd(), current.name);
  // A file that has gone in the meantime is the result wanted, so it is no failure.
  if (removed < 0 && removed != -ENOENT) return "it cannot be deleted: " + Cause(-removed);
  // The removal is a change to the folder, so the folder is what must be flushed for it to survive
  // a crash.
  const int flushed = host.Fsync(current.folder->fd());
  if (flushed < 0) return "its folder cannot be flushed: " + Cause(-flushed);
  return {};
}

// Undoes one file. True when it is as before the run now; otherwise `reason` says why it is left.
bool UndoFile(int run_fd, const BackupRecord& record, StaleTemporarySweep& sweep,
              UndoOutcome& outcome, std::string& reason) {
  Current current;
  reason = LookAt(record.host_path, current);
  if (!reason.empty()) return false;
  // Before the run this file did not exist, so there is no old content to restore: missing means
  // as before, and deletion is allowed only while the hash is the one the run wrote.
  if (record.action == "created") {
    if (!current.exists) {
      ++outcome.as_before;
      return true;
    }
    if (current.sha256 != record.new_sha256) {
      reason = "changed since the run";
      return false;
    }
    reason = Delete(current);
    if (!reason.empty()) return false;
    ++outcome.put_back;
    return true;
  }
  // Must come before the as_left test: a deleted file that is back with its old content would
  // otherwise be left as made again since the run.
  if (current.exists && current.sha256 == record.old_sha256) {
    // The run never came to change it (it was stopped before), or the content is back already:
    // its owner and mode are made sure of.
    reason = PutBack(run_fd, record, current, sweep);
    if (!reason.empty()) return false;
    ++outcome.as_before;
    return true;
  }
  // Say a replaced file went from A to B: B now is put back to A, C is left as changed, and a
  // missing file is left as deleted. For a deleted file, only a missing one qualifies.
  const bool as_left = record.action == "replaced"
                           ? current.exists && current.sha256 == record.new_sha256
                           : !current.exists;
  if (!as_left) {
    reason = !current.exists              ? "deleted since the run"
             : record.action == "deleted" ? "made again since the run"
                                          : "changed since the run";
    return false;
  }
  reason = PutBack(run_fd, record, current, sweep);
  if (!reason.empty()) return false;
  ++outcome.put_back;
  return true;
}

}  // namespace

UndoOutcome UndoRun(const std::string& run_path) {
  UndoOutcome outcome;
  Host& host = CurrentHost();
  std::string path = run_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string folder;
  std::string name;
  SplitHostPath(path, folder, name);
  OpenRequest request;
  request.directory = true;
  // The parent is opened first, since the later runs are read from it as well.
  Held folder_fd(host.Open(folder, request));
  if (folder_fd.fd < 0) {
    outcome.error = folder + ": " + Cause(-folder_fd.fd);
    return outcome;
  }
  BackupRun run;
  if (!ReadBackupRun(folder_fd.fd, name, run, outcome.error)) return outcome;
  // A later run that changed one of these files and was not undone would lose its change.
  std::set<std::string> paths;
  for (const BackupRecord& record : run.files) paths.insert(record.host_path);
  const std::vector<std::string> names = RunFolderNames(folder_fd.fd);
  // Relies on the names being in ascending order: with runs a, b and c and b to undo, only c is
  // read, and the walk stops at b.
  for (auto later = names.rbegin(); later != names.rend() && *later > name; ++later) {
    BackupRun newer;
    std::string message;
    // What an unreadable later run changed cannot be known, so it blocks the undo too.
    if (!ReadBackupRun(folder_fd.fd, *later, newer, message)) {
      outcome.error = "the later run " + message;
      return outcome;
    }
    if (newer.undone) continue;
    for (const BackupRecord& record : newer.files) {
      if (paths.contains(record.host_path)) {
        outcome.error = "the later run " + *later + " changed " + record.host_path +
                        " as well and was not undone: undo it first (newest first)";
        return outcome;
      }
    }
  }
  request.no_follow = true;
  Held run_fd(host.OpenAt(folder_fd.fd, name, request));
  if (run_fd.fd < 0) {
    outcome.error = path + ": " + Cause(-run_fd.fd);
    return outcome;
  }
  // The undo's replacements remove what killed runs left in their folders, as a run's do.
  StaleTemporarySweep sweep;
  // Newest first matters if a path is recorded twice, as A to B and then B to C: the last record
  // turns C into B, the first B into A. Forwards, the first would find C and leave it.
  for (auto record = run.files.rbegin(); record != run.files.rend(); ++record) {
    std::string reason;
    if (!UndoFile(run_fd.fd, *record, sweep, outcome, reason)) {
      outcome.left.push_back(LeftFile{record->dos_path, record->host_path, reason});
    }
  }
  // With a file left the run stays unmarked and can be undone again: files already restored then
  // match their old hash, and created ones already deleted are missing, so both count as before.
  if (outcome.left.empty()) {
    OpenRequest mark;
    mark.mode = OpenMode::kWrite;
    mark.create = true;
    mark.no_follow = true;
    mark.permissions = 0600;
    Held undone(host.OpenAt(run_fd.fd, std::string(kUndoneName), mark));
    // The first failure is kept. The marker and then the run's folder are flushed, so that the new
    // name lasts as well.
    int result = undone.fd < 0 ? undone.fd : host.Fsync(undone.fd);
    if (result == 0) result = host.Fsync(run_fd.fd);
    if (result < 0) outcome.error = path + ": cannot mark the run undone: " + Cause(-result);
  }
  return outcome;
}

}  // namespace varnock::platform
