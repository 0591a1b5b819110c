// The kit error number: the failure of the most recent kit operation.
//
// Every kit operation that can fail leaves the number of its failure in one run-wide value, the kit
// error number, which the program reads with KitErrorNumber() right after the call. Below the kit face,
// functions return their failure as a DosError value; only the kit face sets the kit error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"

namespace varnock {

// Kit error numbers of the kit's own, beside 256 + DOS code and the critical-error codes.
inline constexpr int16_t kKitOk = 0;
inline constexpr int16_t kKitEndOfText = 10;      // end of a text; a short write of a file base
inline constexpr int16_t kKitShortTransfer = 11;  // fewer bytes than asked, a line not taken whole
inline constexpr int16_t kKitUnknownHandle = -2;  // a handle or array the kit does not know
inline constexpr int16_t kKitRefused = -1;        // an empty name, a full handle table

// The kit error number of a DOS error: 256 + code for a refused service; the critical-error code for
// device errors (write protect 339, drive not ready 2, general failure 12); 0 for kNone.
constexpr int16_t KitErrorFromDos(DosError error) {
  switch (error) {
    case DosError::kNone:
      return 0;
    case DosError::kWriteProtected:
      return 339;
    case DosError::kDriveNotReady:
      return 2;
    case DosError::kGeneralFailure:
      return 12;
    default:
      return static_cast<int16_t>(256 + static_cast<int>(error));
  }
}

// The kit's error-number operation: the number of the most recent failure. Reading does not clear it.
int16_t KitErrorNumber();

// Kit face only: records the number of the failure of the operation now returning.
void SetKitErrorNumber(int16_t number);

// The file that the most recent kit operation worked on: the DOS name it was given, or the name
// its handle was opened with; empty for an operation on no file (the file-base array in memory).
// For the words that tell the sysop what a failure was about.
std::string KitSubject();

// Kit face only: the operation now starting works on the file of this name, or of this handle.
void NoteKitSubject(std::string_view dos_name);
void NoteKitSubjectHandle(int16_t handle);

}  // namespace varnock
