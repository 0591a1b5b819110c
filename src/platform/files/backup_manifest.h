// Inside the platform: the manifests of a backup folder read back (run_backup.h writes them), for
// the undo of a run and for the list of the runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnock::platform {

// One file of a run, as its manifest line says.
struct BackupRecord {
  int file = 0;
  std::string action;  // "replaced", "deleted" or "created"
  std::string dos_path;
  std::string host_path;
  uint32_t owner = 0;  // the old file's (replaced, deleted)
  uint32_t group = 0;
  uint32_t mode = 0;
  std::string old_sha256;  // the old content's (replaced, deleted)
  std::string new_sha256;  // what the run left (replaced, created)
  std::string kept;        // the old content's name in the run's folder (replaced, deleted)
};

// A run's folder and its manifest.
struct BackupRun {
  std::string name;
  std::string started;  // as the manifest says it, ISO 8601 in UTC
  std::vector<std::string> arguments;
  bool undone = false;   // an undo put every file back
  bool complete = true;  // false: the manifest ends in a line cut short (the run was killed)
  std::vector<BackupRecord> files;
};

// Reads the run `name` of the backup folder open as `folder_fd`. False with a message (naming the
// manifest and what is wrong with it) when it cannot be read or is not a manifest of this format.
// A last line without its line end is left out (a run killed while it wrote it had not begun that
// file's change yet).
bool ReadBackupRun(int folder_fd, const std::string& name, BackupRun& run, std::string& message);

// Every run of the backup folder open as `folder_fd`, oldest first; the runs that cannot be read
// are named in `problems`.
std::vector<BackupRun> ReadBackupRuns(int folder_fd, std::vector<std::string>& problems);

// The same for the backup folder `folder` (a host path, the sysop's). False with the host's message
// when the folder cannot be opened.
bool ReadBackupFolder(const std::string& folder, std::vector<BackupRun>& runs,
                      std::vector<std::string>& problems, std::string& message);

}  // namespace varnock::platform
