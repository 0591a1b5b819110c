// Inside the platform: how the making of a file reports a failure (atomic_file.h,
// new_file_batch.h).
#pragma once

#include <cerrno>

#include "platform/dos/dos_error.h"

namespace varnock::platform {

// The failure of a transfer: a DOS error, or a disk that took fewer bytes than given.
struct TransferError {
  DosError error = DosError::kNone;
  bool short_transfer = false;
  bool Failed() const { return short_transfer || error != DosError::kNone; }
};

// The failure of a host call by its errno: a full disk (or quota) is a short transfer.
inline TransferError TransferFromErrno(int error) {
  TransferError result;
  if (error == ENOSPC || error == EDQUOT) {
    result.short_transfer = true;
  } else {
    result.error = DosErrorFromErrno(error);
  }
  return result;
}

inline TransferError TransferFailure(DosError error) {
  return TransferError{error, false};
}

}  // namespace varnock::platform
