// The kit error number and the DOS error codes behind it.
//
// Every kit operation that can fail leaves the number of its failure in one run-wide value, the kit
// error number, which the program reads with KitErrorNumber() right after the call. Below the kit face,
// functions return their failure as a DosError value; only the kit face sets the kit error number.
#pragma once

#include <cstdint>

namespace varnock {

// DOS extended error codes, plus the device (critical) errors the kit reports in their own numbers.
enum class DosError : uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteProtected = 19,    // critical error 0, reported as 339
  kDriveNotReady = 21,     // critical error 2, reported as 2
  kGeneralFailure = 31,    // critical error 12, reported as 12
  kSharingViolation = 32,
  kLockViolation = 33,
  kFileExists = 80,
  kCannotMake = 82,
};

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

// The DOS error of a host failure (`errno_value` is positive, as errno holds it): ENOENT is 2, or 3
// when `folder_missing` says a folder of the path does not exist; ENOTDIR, ENAMETOOLONG and ELOOP 3;
// EACCES, EPERM, EISDIR, ETXTBSY and EBUSY 5; EMFILE and ENFILE 4; EBADF 6; EEXIST 80; EAGAIN (a
// share lock) 32; EROFS the write-protect critical error; ENOSPC and EDQUOT 82 (outside a transfer,
// where the caller reports a short transfer instead); EIO and anything else the general failure.
DosError DosErrorFromErrno(int errno_value, bool folder_missing = false);

// The kit's error-number operation: the number of the most recent failure. Reading does not clear it.
int16_t KitErrorNumber();

// Kit face only: records the number of the failure of the operation now returning.
void SetKitErrorNumber(int16_t number);

}  // namespace varnock
