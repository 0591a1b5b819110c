#include "platform/files/run_backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/dos/cp437.h"
#include "platform/files/checked_folder.h"
#include "platform/files/folder_listing.h"
#include "platform/files/sha256.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

using nlohmann::json;

// The backup of this run, while there is one.
struct RunBackup {
  std::string folder;    // the backup folder
  int folder_fd = -1;    // it, open
  std::string name;      // the run's folder in it
  int run_fd = -1;       // the run's folder, open
  int manifest_fd = -1;  // its manifest, open for writing
  int64_t manifest_size = 0;
  int files = 0;  // the files noted so far
  // The files noted that an undo would change: a file that the run created and deleted again
  // (a list made for the run's own reading) counts for nothing.
  int changes = 0;
  std::map<std::string, std::string> created;  // host path -> the content the run created
  bool lines_unflushed = false;                // manifest lines written since the last flush
  bool kept_unflushed = false;                 // files kept in the run's folder since then
  std::string working_folder;                  // the folder a relative host path is relative to
  // Files kept ahead of their commit, to be flushed with the next notes: descriptor, outcome.
  std::vector<std::pair<int, int*>> flush_with;
  std::vector<std::pair<int, int*>> flushing;  // taken, their outcome not noted yet
};

std::unique_ptr<RunBackup>& Active() {
  // Never destroyed: a file kept ahead of its commit that is still open when the process exits
  // withdraws from it in its destructor, which may run after this one's would.
  static auto* backup = new std::unique_ptr<RunBackup>();
  return *backup;
}

std::string HostMessage(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// A run folder's name: the start time in UTC to the microsecond, then the process id, so that the
// names sort in the order the runs started.
std::string RunFolderName(int pid) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06lldZ-%d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros), pid);
  return text;
}

bool IsRunFolderName(std::string_view name) {
  // "YYYYMMDDTHHMMSS.ffffffZ-PID"
  if (name.size() < 24 || name[8] != 'T' || name[15] != '.' || name[22] != 'Z' || name[23] != '-') {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8 || i == 15 || i == 22 || i == 23) continue;
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

int WriteAllAt(int fd, std::string_view bytes, int64_t offset) {
  Host& host = CurrentHost();
  while (!bytes.empty()) {
    const int64_t written = host.WriteAt(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) return static_cast<int>(written);
    if (written == 0) return -ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

DosError FromHost(int result) {
  if (result == -ENOSPC || result == -EDQUOT) return DosError::kGeneralFailure;
  return DosErrorFromErrno(-result);
}

// Appends one line to the manifest.
int WriteLine(RunBackup& backup, const json& line) {
  // Only the command line's words may be no UTF-8 (the file names are made sure of): shown, they
  // keep what is valid.
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  const int written = WriteAllAt(backup.manifest_fd, text, backup.manifest_size);
  if (written < 0) return written;
  backup.manifest_size += static_cast<int64_t>(text.size());
  backup.lines_unflushed = true;
  return 0;
}

std::string AbsoluteHostPath(const RunBackup& backup, const std::string& path) {
  if (path.starts_with('/') || backup.working_folder.empty()) return path;
  return backup.working_folder + "/" + path;
}

bool IsUtf8(std::string_view text) {
  try {
    (void)json(std::string(text)).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// A file's names in its manifest line: the DOS name (code page 437) in UTF-8, and the host path,
// which a host name that is no UTF-8 (raw code page 437 bytes from an old archive) would not keep
// in JSON text: then its bytes in hexadecimal as well, which the undo goes by.
void PutNames(json& line, const RunBackup& backup, std::string_view dos_name,
              const std::string& host_path) {
  line["dos_path"] = Cp437ToUtf8(dos_name);
  const std::string path = AbsoluteHostPath(backup, host_path);
  if (IsUtf8(path)) {
    line["host_path"] = path;
    return;
  }
  line["host_path"] = json::parse(json(path).dump(-1, ' ', false, json::error_handler_t::replace))
                          .get<std::string>();
  std::string hex;
  for (const char c : path) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  line["host_path_bytes"] = hex;
}

// The request of a new file of the backup's own (a copy, the manifest): made new, never through a
// link, readable by the owner only.
OpenRequest NewPrivateFile() {
  OpenRequest request;
  request.mode = OpenMode::kWrite;
  request.create = true;
  request.exclusive = true;
  request.no_follow = true;
  request.permissions = 0600;
  return request;
}

// Keeps the file open as `fd` in the run's folder as `kept`: a hard link where the run's folder
// is on the same file system, a flushed copy elsewhere.
int KeepFile(RunBackup& backup, int fd, const std::string& kept) {
  Host& host = CurrentHost();
  const int linked = host.LinkUnnamedAt(fd, backup.run_fd, kept);
  if (linked != -EXDEV && linked != -EOPNOTSUPP && linked != -EPERM) return linked;
  const int copy = host.OpenAt(backup.run_fd, kept, NewPrivateFile());
  if (copy < 0) return copy;
  std::vector<uint8_t> chunk(64 * 1024);
  int result = 0;
  for (int64_t offset = 0;;) {
    const int64_t got = host.ReadAt(fd, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      result = static_cast<int>(got);
      break;
    }
    if (got == 0) break;
    result = WriteAllAt(copy,
                        std::string_view(reinterpret_cast<const char*>(chunk.data()),
                                         static_cast<std::size_t>(got)),
                        offset);
    if (result < 0) break;
    offset += got;
  }
  if (result == 0) result = host.Fsync(copy);
  const int closed = host.Close(copy);
  if (result == 0) result = closed;
  if (result < 0) host.UnlinkAt(backup.run_fd, kept);
  return result;
}

// The manifest line of a file that the run keeps (replaced or deleted).
DosError Keep(const std::string& host_path, int fd, std::string_view dos_name,
              std::string_view action, const std::string* new_sha256) {
  RunBackup& backup = *Active();
  Host& host = CurrentHost();
  HostStat stat;
  int result = host.Fstat(fd, stat);
  if (result < 0) return FromHost(result);
  int error = 0;
  const std::string old_sha256 = HashOpenFile(fd, error);
  if (error != 0) return FromHost(-error);
  char kept[16];
  std::snprintf(kept, sizeof kept, "%06d", backup.files + 1);
  result = KeepFile(backup, fd, kept);
  if (result < 0) return FromHost(result);
  backup.kept_unflushed = true;
  json line = {{"file", backup.files + 1},
               {"action", action},
               {"owner", stat.owner},
               {"group", stat.group},
               {"mode", stat.permissions},
               {"old_sha256", old_sha256},
               {"new_sha256", new_sha256 != nullptr ? json(*new_sha256) : json(nullptr)},
               {"kept", kept}};
  PutNames(line, backup, dos_name, host_path);
  result = WriteLine(backup, line);
  if (result < 0) {
    host.UnlinkAt(backup.run_fd, kept);
    return FromHost(result);
  }
  ++backup.files;
  const auto made = backup.created.find(AbsoluteHostPath(backup, host_path));
  if (made != backup.created.end() && action == "deleted" && made->second == old_sha256) {
    backup.created.erase(made);
    --backup.changes;
  } else {
    ++backup.changes;
  }
  return DosError::kNone;
}

// Makes the folder `path` and the missing folders above it, each for its owner only. The backup
// folder is the sysop's: made by its path.
int MakeFolders(const std::string& path, std::string& message) {
  Host& host = CurrentHost();
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent;
  std::string last;
  SplitHostPath(trimmed, parent, last);
  OpenRequest request;
  request.directory = true;
  int parent_fd = host.Open(parent, request);
  if (parent_fd == -ENOENT && parent != trimmed) {
    if (MakeFolders(parent, message) < 0) return -ENOENT;
    parent_fd = host.Open(parent, request);
  }
  if (parent_fd < 0) {
    message = HostMessage(parent, -parent_fd);
    return parent_fd;
  }
  int made = host.MakeFolderAt(parent_fd, last, 0700);
  if (made == -EEXIST) made = 0;
  if (made == 0) made = host.Fsync(parent_fd);
  host.Close(parent_fd);
  if (made < 0) message = HostMessage(trimmed, -made);
  return made;
}

}  // namespace

std::string HashOpenFile(int fd, int& error) {
  Host& host = CurrentHost();
  Sha256Stream hash;
  std::vector<uint8_t> chunk(64 * 1024);
  error = 0;
  for (int64_t offset = 0;;) {
    const int64_t got = host.ReadAt(fd, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      error = static_cast<int>(-got);
      return {};
    }
    if (got == 0) break;
    hash.Add(std::span<const uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return hash.FinishHex();
}

bool StartRunBackup(const BackupStart& start, std::string& message) {
  Host& host = CurrentHost();
  auto backup = std::make_unique<RunBackup>();
  backup->folder = start.folder;
  std::error_code ignored;
  backup->working_folder = std::filesystem::current_path(ignored).string();
  OpenRequest folder_request;
  folder_request.directory = true;
  backup->folder_fd = host.Open(start.folder, folder_request);
  if (backup->folder_fd == -ENOENT) {
    const int made = MakeFolders(start.folder, message);
    if (made < 0) return false;
    backup->folder_fd = host.Open(start.folder, folder_request);
  }
  if (backup->folder_fd < 0) {
    message = HostMessage(start.folder, -backup->folder_fd);
    return false;
  }
  backup->name = RunFolderName(host.ProcessId());
  const std::string run_path = JoinHostPath(start.folder, backup->name);
  // Made under a name that no run folder has, and given its own once its manifest's first line is
  // on the disk: a run ended while it starts leaves no run folder without a manifest.
  const std::string making = "." + backup->name;
  int result = host.MakeFolderAt(backup->folder_fd, making, 0700);
  if (result < 0) {
    message = HostMessage(run_path, -result);
    host.Close(backup->folder_fd);
    return false;
  }
  OpenRequest run_request;
  run_request.directory = true;
  run_request.no_follow = true;
  backup->run_fd = host.OpenAt(backup->folder_fd, making, run_request);
  if (backup->run_fd >= 0) {
    backup->manifest_fd = host.OpenAt(backup->run_fd, std::string(kManifestName), NewPrivateFile());
  }
  result = backup->run_fd < 0 ? backup->run_fd : backup->manifest_fd;
  if (result >= 0) {
    const std::string started = backup->name.substr(0, 22);
    json head = {
        {"format", {{"name", kManifestFormat}, {"version", kManifestVersion}}},
        {"run", backup->name},
        {"started", started.substr(0, 4) + "-" + started.substr(4, 2) + "-" + started.substr(6, 5) +
                        ":" + started.substr(11, 2) + ":" + started.substr(13, 9) + "Z"},
        {"process_id", host.ProcessId()},
        {"arguments", start.arguments},
        {"options", start.options},
        {"command_text", start.command_text},
        {"working_folder", backup->working_folder}};
    result = WriteLine(*backup, head);
    // The run's folder and its first line are on the disk before the run changes anything.
    if (result == 0) result = host.Fsync(backup->manifest_fd);
    if (result == 0) result = host.Fsync(backup->run_fd);
    if (result == 0) {
      result = host.RenameAt(backup->folder_fd, making, backup->folder_fd, backup->name);
    }
    if (result == 0) result = host.Fsync(backup->folder_fd);
    backup->lines_unflushed = false;
  }
  if (result < 0) {
    message = HostMessage(run_path, -result);
    if (backup->manifest_fd >= 0) host.Close(backup->manifest_fd);
    if (backup->run_fd >= 0) host.Close(backup->run_fd);
    if (RemoveRunFolder(backup->folder_fd, making) == -ENOENT) {
      RemoveRunFolder(backup->folder_fd, backup->name);
    }
    host.Close(backup->folder_fd);
    return false;
  }
  Active() = std::move(backup);
  return true;
}

bool RunBackupActive() {
  return Active() != nullptr;
}

DosError KeepBeforeReplace(const ReplaceTarget& target, int old_fd, std::string_view dos_name,
                           const std::string& new_sha256, HostStat* after) {
  if (Active() == nullptr) return DosError::kNone;
  int fd = old_fd;
  if (fd < 0) {
    if (target.checked == nullptr) return DosError::kPathNotFound;
    OpenRequest request;
    fd = OpenPlainFileIn(target.checked->fd(), target.host_name, request);
    if (fd < 0) return DosErrorFromErrno(-fd);
  }
  DosError kept = Keep(target.Path(), fd, dos_name, "replaced", &new_sha256);
  if (kept == DosError::kNone && after != nullptr) {
    const int got = CurrentHost().Fstat(fd, *after);
    if (got < 0) kept = DosErrorFromErrno(-got);
  }
  if (fd != old_fd) CurrentHost().Close(fd);
  return kept;
}

DosError KeepBeforeDelete(const CheckedFolder& folder, const std::string& host_name, int fd,
                          std::string_view dos_name) {
  if (Active() == nullptr) return DosError::kNone;
  int held = fd;
  if (held < 0) {
    held = OpenPlainFileIn(folder.fd(), host_name, OpenRequest{});
    if (held < 0) return DosErrorFromErrno(-held);
  }
  const DosError kept =
      Keep(JoinHostPath(folder.path(), host_name), held, dos_name, "deleted", nullptr);
  if (held != fd) CurrentHost().Close(held);
  if (kept != DosError::kNone) return kept;
  std::vector<int> fds = TakeRunBackupFlushes();
  std::vector<int> results(fds.size(), 0);
  CurrentHost().FlushFiles(fds, results);
  for (const int flushed : results) {
    if (flushed < 0) return FromHost(flushed);
  }
  return DosError::kNone;
}

DosError NoteCreated(const ReplaceTarget& target, std::string_view dos_name,
                     const std::string& new_sha256) {
  if (Active() == nullptr) return DosError::kNone;
  RunBackup& backup = *Active();
  json line = {{"file", backup.files + 1}, {"action", "created"}, {"new_sha256", new_sha256}};
  PutNames(line, backup, dos_name, target.Path());
  const int result = WriteLine(backup, line);
  if (result < 0) return FromHost(result);
  ++backup.files;
  ++backup.changes;
  backup.created[AbsoluteHostPath(backup, target.Path())] = new_sha256;
  return DosError::kNone;
}

std::vector<int> TakeRunBackupFlushes() {
  std::vector<int> fds;
  if (Active() == nullptr) return fds;
  RunBackup& backup = *Active();
  // Notes of new files only write the manifest: the run's folder waits for a kept file.
  if (backup.lines_unflushed) fds.push_back(backup.manifest_fd);
  if (backup.kept_unflushed) fds.push_back(backup.run_fd);
  backup.lines_unflushed = false;
  backup.kept_unflushed = false;
  return fds;
}

void FlushWithRunBackup(int fd, int* flushed) {
  if (Active() == nullptr) return;
  Active()->flush_with.emplace_back(fd, flushed);
}

void WithdrawFlushWithRunBackup(int fd) {
  if (Active() == nullptr) return;
  for (auto* list : {&Active()->flush_with, &Active()->flushing}) {
    std::erase_if(*list, [fd](const std::pair<int, int*>& file) { return file.first == fd; });
  }
}

std::vector<int> TakeFlushesWithRunBackup() {
  std::vector<int> fds;
  if (Active() == nullptr) return fds;
  RunBackup& backup = *Active();
  for (const auto& file : backup.flush_with) fds.push_back(file.first);
  backup.flushing.insert(backup.flushing.end(), backup.flush_with.begin(), backup.flush_with.end());
  backup.flush_with.clear();
  return fds;
}

void NoteFlushedWithRunBackup(int fd, int result) {
  if (Active() == nullptr) return;
  std::vector<std::pair<int, int*>>& flushing = Active()->flushing;
  for (auto file = flushing.begin(); file != flushing.end(); ++file) {
    if (file->first == fd) {
      *file->second = result;
      flushing.erase(file);
      return;
    }
  }
}

std::vector<std::string> RunFolderNames(int folder_fd) {
  std::vector<std::string> names;
  std::vector<HostEntry> entries;
  if (CurrentHost().ListFolderAt(folder_fd, entries) < 0) return names;
  for (const HostEntry& entry : entries) {
    if (IsRunFolderName(entry.name)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int RemoveRunFolder(int folder_fd, const std::string& name) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.directory = true;
  request.no_follow = true;
  const int run_fd = host.OpenAt(folder_fd, name, request);
  if (run_fd < 0) return run_fd;
  std::vector<HostEntry> entries;
  int result = host.ListFolderAt(run_fd, entries);
  for (const HostEntry& entry : entries) {
    if (result < 0) break;
    result = host.UnlinkAt(run_fd, entry.name);
  }
  host.Close(run_fd);
  if (result < 0) return result;
  return host.RemoveFolderAt(folder_fd, name);
}

void EndRunBackup(int keep, std::string& message) {
  message.clear();
  if (Active() == nullptr) return;
  std::unique_ptr<RunBackup> backup = std::move(Active());
  Host& host = CurrentHost();
  if (backup->lines_unflushed) host.Fsync(backup->manifest_fd);
  host.Close(backup->manifest_fd);
  host.Close(backup->run_fd);
  if (backup->changes == 0) {
    // Nothing to undo: the run leaves no folder.
    RemoveRunFolder(backup->folder_fd, backup->name);
  }
  const std::vector<std::string> names = RunFolderNames(backup->folder_fd);
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
  for (std::size_t i = 0; i + kept < names.size(); ++i) {
    const int removed = RemoveRunFolder(backup->folder_fd, names[i]);
    if (removed < 0 && message.empty()) {
      message = "cannot remove the old backup " +
                HostMessage(JoinHostPath(backup->folder, names[i]), -removed);
    }
  }
  host.Fsync(backup->folder_fd);
  host.Close(backup->folder_fd);
}

}  // namespace varnock::platform
