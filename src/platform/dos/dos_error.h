// The DOS error codes, and the DOS error of a host failure.
//
// Part of the dos room: DOS rules as pure functions, using nothing but the standard library. Below the
// kit face every function of the platform returns its failure as a DosError value; the kit face turns
// it into the kit error number (kit/kit_error.h).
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

// The DOS error of a host failure (`errno_value` is positive, as errno holds it): ENOENT is 2, or 3
// when `folder_missing` says a folder of the path does not exist; ENOTDIR, ENAMETOOLONG and ELOOP 3;
// EACCES, EPERM, EISDIR, ETXTBSY and EBUSY 5; EMFILE and ENFILE 4; EBADF 6; EEXIST 80; EAGAIN (a
// share lock) 32; EROFS the write-protect critical error; ENOSPC and EDQUOT 82 (outside a transfer,
// where the caller reports a short transfer instead); EIO and anything else the general failure.
DosError DosErrorFromErrno(int errno_value, bool folder_missing = false);

}  // namespace varnock
