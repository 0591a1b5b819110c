/*
 * Hands the run folder to platform::UndoRun and turns its outcome into lines on standard error and
 * an exit status. Files that were left are told first, each with its reason; the status is then 2
 * for an error, 1 for files left and 0 otherwise.
 */
#include "driver/undo.h"

#include "platform/files/undo_run.h"
#include "platform/kit/kit_cause.h"
#include "platform/screen/standard_output.h"

namespace varnock {

int UndoRunFolder(const std::string& run_path) {
  const platform::UndoOutcome outcome = platform::UndoRun(run_path);
  const std::string run = ShownHostPath(run_path);
  for (const platform::LeftFile& file : outcome.left) {
    WriteStandardError("varnock: left " + ShownDosName(file.dos_path) + " (host " +
                       ShownHostPath(file.host_path) + "): " + file.reason + "\n");
  }
  // An error with all three tallies at zero is told alone; otherwise the totals come before it.
  if (!outcome.error.empty() && outcome.put_back == 0 && outcome.as_before == 0 &&
      outcome.left.empty()) {
    WriteStandardError("varnock: cannot undo " + run + ": " + ShownHostPath(outcome.error) + "\n");
    return 2;
  }
  WriteStandardError("varnock: undo of " + run + ": " + std::to_string(outcome.put_back) +
                     " put back, " + std::to_string(outcome.as_before) + " as before, " +
                     std::to_string(outcome.left.size()) + " left\n");
  if (!outcome.error.empty()) {
    WriteStandardError("varnock: " + ShownHostPath(outcome.error) + "\n");
    return 2;
  }
  return outcome.left.empty() ? 0 : 1;
}

}  // namespace varnock
