// The kit's reading of an archive member: the face of the files room's archive readers. The file
// is opened here, by the run; its bytes are read and its text digested by a reader process.
#include <optional>

#include "platform/files/archive_member.h"
#include "platform/files/archive_readers.h"
#include "platform/host/host.h"
#include "platform/kit/kit_archive_prefetch.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

// Only compared by address with the digest a read asks for, never called through this pointer.
// While it is null, ReaderDigestNumber gives 0 for every digest and the text is digested in this
// process.
ArchiveTextDigest reader_digest = nullptr;
thread_local ArchiveReaderKind last_reader = ArchiveReaderKind::kNone;
// Empty when the file could not be read.
thread_local std::optional<ArchiveReason> last_reason;

}  // namespace

void KitSetReaderDigest(ArchiveTextDigest digest) {
  reader_digest = digest;
}

void KitStartArchiveReaders() {
  platform::StartArchiveReaders();
}

uint32_t ReaderDigestNumber(ArchiveTextDigest digest) {
  return digest != nullptr && digest == reader_digest ? 1 : 0;
}

// Has to come to the same answer as SubmitOpenedArchive did when it sent the digest's number. If
// reader_digest changed between the submit and the await, a text would be digested twice or not at
// all, so the digest must be set before any read is handed over.
void DigestFound(ArchiveMemberResult& result, ArchiveTextDigest digest) {
  if (digest != nullptr && ReaderDigestNumber(digest) == 0 &&
      result.outcome == ArchiveMemberOutcome::kFound) {
    digest(result.text);
  }
}

bool SubmitOpenedArchive(int fd, int64_t size_bytes, std::span<const std::string_view> members,
                         ArchiveTextDigest digest, platform::ArchiveReadTicket& ticket,
                         ArchiveMemberResult& failed) {
  if (size_bytes < 0) {
    platform::HostStat stat;
    const int stat_result = platform::CurrentHost().Fstat(fd, stat);
    if (stat_result < 0) {
      // The descriptor came in with the call, so it is closed here before the failure is reported;
      // the caller gets no ticket and must not await one.
      platform::CurrentHost().Close(fd);
      failed = ArchiveMemberResult{ArchiveMemberOutcome::kHostError,
                                   DosErrorFromErrno(-stat_result), {}};
      return false;
    }
    size_bytes = stat.size_bytes;
  }
  ticket = platform::SubmitArchiveRead(fd, size_bytes, members, ReaderDigestNumber(digest));
  return true;
}

ArchiveMemberResult AwaitArchive(platform::ArchiveReadTicket ticket, ArchiveTextDigest digest) {
  ArchiveMemberResult result = platform::AwaitArchiveRead(ticket);
  DigestFound(result, digest);
  return result;
}

std::string_view KitLastArchiveReader() {
  return ArchiveReaderText(last_reader);
}

std::string_view KitLastArchiveReason() {
  return last_reason ? ArchiveReasonText(*last_reason) : std::string_view();
}

// kDescribed also stands for no reason kept (nothing read yet, an empty name, a host error), so
// the value alone does not tell these cases apart.
ArchiveReason KitLastArchiveReasonValue() {
  return last_reason.value_or(ArchiveReason::kDescribed);
}

int16_t KitReadArchiveMember(std::string_view name, std::span<const std::string_view> members,
                             std::string& text, ArchiveTextDigest digest) {
  // Everything a former read left is reset before the first return, so that even a refused empty
  // name shows no old text, reader or reason.
  text.clear();
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  last_reader = ArchiveReaderKind::kNone;
  last_reason.reset();
  if (name.empty()) {
    SetKitErrorNumber(kKitRefused);
    return -1;
  }
  // Nothing comes back also for a file that was read ahead in vain because it had gone since the
  // listing; it is then opened by its name below.
  std::optional<ArchiveMemberResult> result = TakePrefetchedArchiveMember(name, members, digest);
  if (!result) {
    int fd = -1;
    const DosError error = OpenArchiveFile(name, fd);
    if (error != DosError::kNone) {
      result = ArchiveMemberResult{ArchiveMemberOutcome::kHostError, error, {}};
    } else {
      platform::ArchiveReadTicket ticket = 0;
      ArchiveMemberResult failed;
      result = SubmitOpenedArchive(fd, -1, members, digest, ticket, failed)
                   ? AwaitArchive(ticket, digest)
                   : std::move(failed);
    }
  }
  last_reader = result->reader;
  // A host error leaves the reason empty, though the reader's kind is kept above.
  if (result->outcome != ArchiveMemberOutcome::kHostError) {
    last_reason = result->reason;
  }
  switch (result->outcome) {
    case ArchiveMemberOutcome::kFound:
      text = std::move(result->text);
      return 0;
    case ArchiveMemberOutcome::kNone:
      return -2;
    case ArchiveMemberOutcome::kHostError:
      break;
  }
  SetKitErrorNumber(KitErrorFromDos(result->error));
  return -1;
}

}  // namespace varnock
