// A file that a run writes for the sysop beside the system's files (varnock --summary FILE): not
// through the Host seam, which serves the system's own files.
#pragma once

#include <string>
#include <string_view>

namespace varnock::platform {

// Writes `text` to `path` whole: into a new file of the same folder (mode 0644 less the umask),
// flushed, then renamed onto `path`, so that a reader sees the old file or the new one, and a
// symbolic link at `path` is replaced rather than followed. False with a message when it fails
// (nothing is left behind then).
bool WriteReportFile(const std::string& path, std::string_view text, std::string& message);

}  // namespace varnock::platform
