// Reading a whole file by its DOS name for a program that only looks: nothing is created, changed,
// truncated or renamed, whatever the name, and a missing file stays missing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"

namespace varnock {

// Reads every byte of the file that the DOS name resolves to (drive mapping and the lookup without
// regard to case, as for every kit name) into `bytes`. The file is opened for reading only, with
// the sharing deny none, so it coexists with the opens of a run of varnock. kNone on success;
// otherwise `bytes` is empty and the error is: kFileNotFound when no such file exists or the last
// component holds a wildcard; kAccessDenied for a folder; kPathNotFound when a folder of the path
// is missing; kInvalidDrive for an unmapped drive letter; kSharingViolation when another process
// holds the file in a mode that denies reading; the DOS error of a failed host call otherwise.
DosError ReadFileBytes(std::string_view dos_name, std::vector<uint8_t>& bytes);

// Reads the same file as ReadFileBytes, with the same opening and errors, but hands its bytes to
// `take` a piece at a time (at most 64 KiB each, in order), so that a file of any size is read in
// flat memory. `take` answers false to stop early (the result is then kNone). On a failure after
// some pieces were taken, the error says that the bytes taken are not the whole file.
DosError ReadFileInPieces(std::string_view dos_name,
                          const std::function<bool(std::span<const uint8_t>)>& take);

}  // namespace varnock
