// varnock-inspect backups DIR: the runs that a backup folder of varnock --backup holds, and their
// files.
#pragma once

#include <string>

namespace varnock::inspect {

// Lists the runs of the backup folder `folder`, oldest first, as text or as JSON, into `out`.
// Exit status 0; 2 when the folder cannot be read (the reason in `err`). A run whose manifest
// cannot be read is named in `err` and left out, and the status is 1.
int ListBackups(const std::string& folder, bool json, std::string& out, std::string& err);

}  // namespace varnock::inspect
