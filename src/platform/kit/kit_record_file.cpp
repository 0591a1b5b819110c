// The record files of the kit: KitOpenRandom, KitSetRecordType%, the record count and KitGet%.
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/kit_handles.h"
#include "platform/files/dos_open.h"

namespace varnock {
namespace {

using platform::KitFile;

// Sets the kit's error number and hands back -1, so that a refusal is one return statement;
// KitRecordCount widens the same -1 to its 32-bit result.
int16_t Failure(int16_t kit_error) {
  SetKitErrorNumber(kit_error);
  return -1;
}

}  // namespace

int16_t KitOpenRandom(int16_t attribute, int16_t sharing, std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  // The free handle is checked before the open, which may create the file: with a full table,
  // AddHandle would give -1 and nothing would be left to close the descriptor.
  if (name.empty() || !platform::HandleAvailable()) return Failure(kKitRefused);
  // A new file with the read-only attribute is made read-only; the handle still writes it.
  const uint32_t permissions = (attribute & 1) != 0 ? 0444 : 0666;
  platform::OpenedFile opened;
  const DosError error =
      platform::OpenForKit(name, platform::OpenMode::kReadWrite, true, permissions,
                           platform::ShareModeOf(true, true, sharing), opened);
  if (error != DosError::kNone) return Failure(KitErrorFromDos(error));
  KitFile file;
  file.kind = platform::HandleKind::kRecordFile;
  file.name = name;
  file.fd = opened.fd;
  // From here the table's entry owns the descriptor, until KitCloseFileM or KitAbandonWrittenFile
  // closes it.
  return platform::AddHandle(std::move(file));
}

int16_t KitSetRecordType(int16_t record_length, int16_t handle) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->kind != platform::HandleKind::kRecordFile) {
    return Failure(kKitUnknownHandle);
  }
  // Zero must stay out of the field: it marks a handle without a record length, which
  // KitRecordCount and KitGet refuse, and the count divides by it.
  if (record_length <= 0) return Failure(kKitRefused);
  file->record_length = static_cast<uint16_t>(record_length);
  return 0;
}

int32_t KitRecordCount(int16_t handle) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->kind != platform::HandleKind::kRecordFile ||
      file->record_length == 0) {
    return Failure(kKitUnknownHandle);
  }
  platform::HostStat stat;
  const int result = platform::CurrentHost().Fstat(file->fd, stat);
  if (result < 0) return Failure(KitErrorFromDos(DosErrorFromErrno(-result)));
  // Whole records only: 1000 bytes at a length of 128 give 7, and the 104 bytes left over are not
  // counted.
  return static_cast<int32_t>(stat.size_bytes / file->record_length);
}

// An unknown handle, or one without a record length, gives -2; the other failures give -1.
int16_t KitGet(std::span<uint8_t> buffer, int32_t record_number, int16_t handle) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->kind != platform::HandleKind::kRecordFile ||
      file->record_length == 0) {
    SetKitErrorNumber(kKitUnknownHandle);
    return -2;
  }
  const std::size_t length = file->record_length;
  if (buffer.size() < length) return Failure(kKitRefused);
  // Record 0 and below lie before the file: like a record beyond its end, nothing to read.
  if (record_number < 1) return Failure(kKitShortTransfer);
  // Records count from 1, so record 3 of length 128 starts at byte 256. The product is taken in 64
  // bits, as record 20000001 of that length starts at 2560000000, beyond 32 signed bits.
  int64_t offset = static_cast<int64_t>(record_number - 1) * static_cast<int64_t>(length);
  std::size_t done = 0;
  platform::Host& host = platform::CurrentHost();
  // A read may bring less than was asked for, so the loop goes on behind what came. When the file
  // ends inside the record, the call fails, but the bytes already read stay in the buffer.
  while (done < length) {
    const int64_t got = host.ReadAt(file->fd, buffer.data() + done, length - done, offset);
    if (got < 0) return Failure(KitErrorFromDos(DosErrorFromErrno(static_cast<int>(-got))));
    if (got == 0) return Failure(kKitShortTransfer);
    done += static_cast<std::size_t>(got);
    offset += got;
  }
  return 0;
}

}  // namespace varnock
