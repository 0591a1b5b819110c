// Inside the platform: the undo of a run that kept a backup (varnock --undo DIR/RUN).
//
// Every file of the run is looked at, the last one first. A replaced or deleted file whose
// current content is still what the run left (by its SHA-256; for a deleted one: still missing)
// gets its old content back from the run's folder, by the same atomic replacement as a run's
// (a temporary in its folder, flushed, renamed over it), with the owner, group and permission
// bits it had; a file the run created and that still holds what the run wrote is deleted. A file
// that is already as it was before the run counts as put back. Any other file changed since the
// run, and is left as it is. The folders are walked as a run walks them (checked_folder.h); an
// entry that is a symbolic link now is left.
#pragma once

#include <string>
#include <vector>

namespace varnock::platform {

// A file that the undo left as it is.
struct LeftFile {
  std::string dos_path;
  std::string host_path;
  std::string reason;  // "changed since the run", ...
};

struct UndoOutcome {
  // A reason why the undo did not start (the run's folder unreadable, a later run that changed
  // the same files and was not undone): nothing was changed then. Empty when it ran.
  std::string error;
  int put_back = 0;   // files given their old content back, or deleted
  int as_before = 0;  // files found as they were before the run already
  std::vector<LeftFile> left;
};

// Undoes the run whose folder is `run_path` (a backup folder's run folder, the sysop's). Once
// nothing is left, the run is marked undone, so that an undo of an older run that changed the
// same files is no longer refused.
UndoOutcome UndoRun(const std::string& run_path);

}  // namespace varnock::platform
