// Inside the platform: the temporary files of replacements still under way, so that an early end of
// the process (the error report's stop, a signal) removes them and leaves only old or new files.
#pragma once

namespace varnock::platform {

// Removes the temporary file of every replacement not yet completed.
void RemovePendingTemporaries();

// The same from a signal handler: async-signal-safe (unlink of paths kept ready beforehand).
void RemovePendingTemporariesFromSignal();

}  // namespace varnock::platform
