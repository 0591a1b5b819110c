// varnock --undo DIR/RUN: the undo of a run that kept a backup, with its lines on standard error.
#pragma once

#include <string>

namespace varnock {

// Undoes the run of the folder `run_path` and tells the sysop on standard error what was put back
// and which file was left and why. The exit status: 0 when every file is as before the run, 1
// when a file was left, 2 when the undo could not be made (nothing was changed then).
int UndoRunFolder(const std::string& run_path);

}  // namespace varnock
