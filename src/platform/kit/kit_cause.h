// The causes of failures in words: what a kit error number means for the file it was about, found
// out from the host (the drive mapping, the folders that exist, the file's kind, owner and mode,
// the disk's free space), and what the sysop can do about it. For the line that a stop or an early
// end writes on standard error, and for the companion command's findings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"

namespace varnock {

// A failure told in words.
struct FailureWords {
  std::string host_path;  // the host path of the DOS name, as far as it can be told; empty for
                          // none (an unmapped drive, no file)
  std::string cause;      // what happened
  std::string remedy;     // what to do; empty when nothing is known
};

// "drive C: is not mapped: set VARNOCK_DRIVE_C to its host folder" for a DOS name on a drive whose
// VARNOCK_DRIVE_X is not set; empty otherwise.
std::string UnmappedDriveHint(std::string_view dos_name);

// The DOS error of a read of `dos_name` in words, with its number; a missing folder or an invalid
// drive names the unmapped drive where that is the reason.
std::string DescribeDosError(DosError error, std::string_view dos_name);

// Kit call `routine` failed with `kit_error` on the file `dos_name` (empty: on no file).
FailureWords DescribeKitFailure(std::string_view routine, int16_t kit_error,
                                std::string_view dos_name);

// The folder (or with `folder` false, the file) `dos_name` was not found: why, from the host.
FailureWords DescribeNotFound(std::string_view dos_name, bool folder);

// The words of a failure on one line: "CAUSE; REMEDY" (without the remedy when there is none).
std::string FailureText(const FailureWords& words);

// A DOS name (code page 437) as it may be shown on one line of UTF-8: every byte its glyph, so that
// no byte steers the terminal. A host path the same way: its bytes as they are, but control bytes,
// which become "?".
std::string ShownDosName(std::string_view dos_name);
std::string ShownHostPath(std::string_view host_path);

}  // namespace varnock
