// Inside the platform: the backup of a run (--backup DIR), which its undo puts back.
//
// A run with a backup folder makes one folder of its own there, named by its start time in UTC and
// its process id ("20270102T031500.123456Z-4711"), mode 0700 like the backup folder itself. For
// every file the run replaces or deletes, the old file is kept there before the rename or the
// delete: a hard link to it, made from the descriptor the run holds of it (so no name is walked
// again and no byte copied), or, where the backup folder is on another file system, a flushed
// copy. Every file the run creates is noted. The manifest ("manifest.jsonl", JSON lines) says it
// all as the run goes: a first line with the format, the start and the command line, then one
// line for each file, written before the file is replaced, deleted or made and flushed, with the
// run's folder, before the file's rename or delete (together with the files flushed then), so that
// a run ended at any point leaves a manifest that undoes it.
// A file whose content does not change is not written, and so not kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/files/replace_target.h"

namespace varnock::platform {

// The manifest's name in a run's folder, and its format.
inline constexpr std::string_view kManifestName = "manifest.jsonl";
inline constexpr std::string_view kManifestFormat = "varnock-backup";
inline constexpr int kManifestVersion = 1;
// The file that an undo leaves in the run's folder once every file of the run was put back.
inline constexpr std::string_view kUndoneName = "undone";

// What is known of the run when its backup starts.
struct BackupStart {
  std::string folder;                  // the backup folder (the sysop's host folder)
  std::vector<std::string> arguments;  // the whole command line after the program's name
  std::vector<std::string> options;    // the words of it that are options
  std::string command_text;            // the command text (ALL, N, /W)
};

// Starts the backup of this run: makes the backup folder when it is missing (mode 0700), the run's
// folder in it and the manifest's first line. False with a message (a host path and its cause)
// when it cannot.
bool StartRunBackup(const BackupStart& start, std::string& message);

// Whether this run keeps a backup.
bool RunBackupActive();

// Keeps the old content of the file `target` (it exists) that is about to be replaced with the
// content whose SHA-256 is `new_sha256`; `old_fd` is the old file open for reading (-1: opened
// here from the target's folder). Its manifest line is written (not yet flushed: see
// TakeRunBackupFlushes). An error stops the replacement. `after` (when given) gets the old file's
// stat once it is kept (a link changes its change time).
DosError KeepBeforeReplace(const ReplaceTarget& target, int old_fd, std::string_view dos_name,
                           const std::string& new_sha256, HostStat* after = nullptr);

// The same for the file `host_name` of the walked folder `folder`, open as `fd`, about to be
// deleted; flushed before this returns (a delete is flushed with its folder only).
DosError KeepBeforeDelete(const CheckedFolder& folder, const std::string& host_name, int fd,
                          std::string_view dos_name);

// Notes that the run is about to create `target` with the content whose SHA-256 is `new_sha256`.
DosError NoteCreated(const ReplaceTarget& target, std::string_view dos_name,
                     const std::string& new_sha256);

// The descriptors of the backup written since its last flush (the manifest, and the run's folder
// when a file was kept there), for the caller to flush together with its own files; afterwards
// they count as flushed. Empty when nothing waits. The notes of every file kept so far are flushed
// by it, so a caller that kept several files before it (AtomicFile::BackUpNow) flushes the backup
// once for all of them.
std::vector<int> TakeRunBackupFlushes();

// A file written whole and kept ahead of its commit (AtomicFile::BackUpNow), open as `fd`: flushed
// by the next replacement's commit together with the backup's notes (TakeFlushesWithRunBackup),
// which sets `*flushed` to 0, or to the negative errno of its failed flush. Withdrawn by its own
// commit or abandonment (WithdrawFlushWithRunBackup), whichever comes first.
void FlushWithRunBackup(int fd, int* flushed);
void WithdrawFlushWithRunBackup(int fd);

// The files waiting to be flushed with the backup (FlushWithRunBackup), for the caller to flush
// with its own; NoteFlushedWithRunBackup gives each its outcome.
std::vector<int> TakeFlushesWithRunBackup();
void NoteFlushedWithRunBackup(int fd, int result);

// Ends the backup at the end of the run: a run that left nothing to undo (it kept and noted
// nothing, or only files that it created and deleted again) leaves no folder; of
// the run folders of the backup folder, the oldest beyond `keep` are removed. Problems are told
// in `message` (empty when none).
void EndRunBackup(int keep, std::string& message);

// The names of the run folders in the backup folder open as `folder_fd`, oldest first.
std::vector<std::string> RunFolderNames(int folder_fd);

// Removes the run folder `name` of the folder open as `folder_fd` with every file in it.
int RemoveRunFolder(int folder_fd, const std::string& name);

// The SHA-256 of the whole file open as `fd` (read from its start); "" and `error` on failure.
std::string HashOpenFile(int fd, int& error);

}  // namespace varnock::platform
