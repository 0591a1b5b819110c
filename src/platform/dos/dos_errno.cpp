/*
 * Maps a host errno to a DOS error by a plain switch; the result depends on the two arguments
 * alone.
 */
#include <cerrno>

#include "platform/dos/dos_error.h"

namespace varnock {

DosError DosErrorFromErrno(int errno_value, bool folder_missing) {
  switch (errno_value) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      // Host systems report a missing file and a missing folder alike, so the caller has to tell
      // them apart.
      return folder_missing ? DosError::kPathNotFound : DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return DosError::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EBADF:
      return DosError::kInvalidHandle;
    case EEXIST:
      return DosError::kFileExists;
    // On Linux EWOULDBLOCK has the same value; a case of its own would be a duplicate and not
    // compile.
    case EAGAIN:
      return DosError::kSharingViolation;
    case EROFS:
      return DosError::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
      return DosError::kCannotMake;
    default:
      // EIO, and whatever else a device may say: DOS knew it as the general failure.
      return DosError::kGeneralFailure;
  }
}

}  // namespace varnock
