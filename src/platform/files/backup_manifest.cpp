/*
 * Turns the run folders of a backup into BackupRun values. Control goes from the backup folder to
 * each run folder and then to its manifest, which is read into memory whole and parsed one line at
 * a time: a header first, then one JSON object per file of the run. Host calls give a negative
 * errno on failure, which becomes a message naming the folder or manifest concerned. A manifest
 * that cannot be accepted costs only its own run.
 */
#include "platform/files/backup_manifest.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files/run_backup.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

using nlohmann::json;

// A manifest is read whole, up to this size: a run notes a few hundred bytes per file.
constexpr int64_t kMostManifestBytes = 256 * 1024 * 1024;

// Gives 0 with the content in `text`, or a negative errno. The type and size checks come after the
// open and on the descriptor itself, so they hold for the very file that is then read.
int ReadWhole(int folder_fd, const std::string& name, std::string& text) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.no_follow = true;
  // Without this, opening a FIFO that bears the manifest's name could wait for a writer before the
  // kind check is reached.
  request.non_blocking = true;
  const int fd = host.OpenAt(folder_fd, name, request);
  if (fd < 0) return fd;
  HostStat stat;
  int result = host.Fstat(fd, stat);
  if (result == 0 && stat.kind != EntryKind::kFile) result = -EACCES;
  if (result == 0 && stat.size_bytes > kMostManifestBytes) result = -EFBIG;
  text.clear();
  char chunk[64 * 1024];
  for (int64_t offset = 0; result == 0;) {
    const int64_t got = host.ReadAt(fd, chunk, sizeof chunk, offset);
    // A negative count becomes the result, while zero is the end of the file and leaves the result
    // 0. A short read only moves the offset on.
    if (got < 0) result = static_cast<int>(got);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  host.Close(fd);
  return result;
}

// False when the record lacks what its action needs: a replaced file has both hashes and a kept
// copy, a deleted one the old hash and the copy, a created one the new hash. Any other action is
// refused.
bool ReadRecord(const json& line, BackupRecord& record) {
  record.file = line.value("file", 0);
  record.action = line.value("action", "");
  record.dos_path = line.value("dos_path", "");
  record.host_path = line.value("host_path", "");
  record.owner = line.value("owner", 0u);
  record.group = line.value("group", 0u);
  record.mode = line.value("mode", 0u);
  // A key that is missing or holds something other than a string, such as null, becomes an empty
  // string, and the checks by action decide whether that matters.
  const auto text = [&](const char* key) {
    const auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  record.old_sha256 = text("old_sha256");
  record.new_sha256 = text("new_sha256");
  record.kept = text("kept");
  const std::string bytes = text("host_path_bytes");
  // Two hex digits stand for each byte, so "2f61" gives "/a". This form takes precedence over
  // host_path, and can carry bytes that are not valid UTF-8, which JSON text cannot.
  if (!bytes.empty()) {
    if (bytes.size() % 2 != 0) return false;
    std::string path;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
      unsigned byte = 0;
      const auto [end, problem] =
          std::from_chars(bytes.data() + at, bytes.data() + at + 2, byte, 16);
      // The end is compared too because from_chars stops quietly at the first character that is no
      // digit: "2g" would otherwise pass as 2.
      if (problem != std::errc() || end != bytes.data() + at + 2) return false;
      path += static_cast<char>(byte);
    }
    record.host_path = path;
  }
  if (record.host_path.empty() || !record.host_path.starts_with('/')) return false;
  if (record.action == "replaced") {
    return !record.old_sha256.empty() && !record.new_sha256.empty() && !record.kept.empty();
  }
  if (record.action == "deleted") return !record.old_sha256.empty() && !record.kept.empty();
  return record.action == "created" && !record.new_sha256.empty();
}

}  // namespace

// On false, `message` is set and `run` may be filled in part, so it is not to be used.
bool ReadBackupRun(int folder_fd, const std::string& name, BackupRun& run, std::string& message) {
  Host& host = CurrentHost();
  run = BackupRun{};
  run.name = name;
  OpenRequest request;
  request.directory = true;
  request.no_follow = true;
  const int run_fd = host.OpenAt(folder_fd, name, request);
  if (run_fd < 0) {
    message = name + ": " + std::strerror(-run_fd);
    return false;
  }
  std::string text;
  const int read = ReadWhole(run_fd, std::string(kManifestName), text);
  HostStat undone;
  // Only the presence of the entry counts; its content is not read.
  run.undone = host.LstatAt(run_fd, std::string(kUndoneName), undone) == 0;
  host.Close(run_fd);
  const std::string manifest = name + "/" + std::string(kManifestName);
  if (read < 0) {
    message = manifest + ": " + std::strerror(-read);
    return false;
  }
  std::size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A last line without its newline was not written to its end. It is dropped unparsed and the
    // run marked incomplete, but the records before it stay usable.
    if (end == std::string::npos) {
      run.complete = false;
      break;
    }
    ++number;
    // With exceptions turned off, bad JSON yields a discarded value, which is no object and so is
    // refused below, as a blank line is.
    const json line = json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    at = end + 1;
    if (!line.is_object()) {
      message = manifest + ": line " + std::to_string(number) + " is no JSON object";
      return false;
    }
    // The header must match in name and version before any record is interpreted.
    if (number == 1) {
      const auto format = line.find("format");
      if (format == line.end() || !format->is_object() ||
          format->value("name", "") != kManifestFormat ||
          format->value("version", 0) != kManifestVersion) {
        message = manifest + ": not a manifest of " + std::string(kManifestFormat) + " version " +
                  std::to_string(kManifestVersion);
        return false;
      }
      run.started = line.value("started", "");
      const auto arguments = line.find("arguments");
      if (arguments != line.end() && arguments->is_array()) {
        for (const json& word : *arguments) {
          if (word.is_string()) run.arguments.push_back(word.get<std::string>());
        }
      }
      continue;
    }
    BackupRecord record;
    if (!ReadRecord(line, record)) {
      message = manifest + ": line " + std::to_string(number) + " is no file of a run";
      return false;
    }
    run.files.push_back(std::move(record));
  }
  // Also reached when the only line has no newline: it was never counted, so there is no header to
  // go by.
  if (number == 0) {
    message = manifest + ": empty";
    return false;
  }
  return true;
}

// Each name ends up either in the result or as one message added to `problems`.
std::vector<BackupRun> ReadBackupRuns(int folder_fd, std::vector<std::string>& problems) {
  std::vector<BackupRun> runs;
  for (const std::string& name : RunFolderNames(folder_fd)) {
    BackupRun run;
    std::string message;
    if (ReadBackupRun(folder_fd, name, run, message)) {
      runs.push_back(std::move(run));
    } else {
      problems.push_back(message);
    }
  }
  return runs;
}

// False only when the folder itself cannot be opened. True may still come with new entries in
// `problems`, so a caller has to look at both.
bool ReadBackupFolder(const std::string& folder, std::vector<BackupRun>& runs,
                      std::vector<std::string>& problems, std::string& message) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.directory = true;
  const int fd = host.Open(folder, request);
  if (fd < 0) {
    message = folder + ": " + std::strerror(-fd);
    return false;
  }
  runs = ReadBackupRuns(fd, problems);
  host.Close(fd);
  return true;
}

}  // namespace varnock::platform
