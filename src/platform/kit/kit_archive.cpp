// The kit's reading of an archive member: the face of the files room's archive reader.
#include "platform/files/archive_member.h"
#include "platform/kit/kit_archive_prefetch.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

thread_local ArchiveReaderKind last_reader = ArchiveReaderKind::kNone;
thread_local std::string_view last_reason;

}  // namespace

std::string_view KitLastArchiveReader() {
  return ArchiveReaderText(last_reader);
}

std::string_view KitLastArchiveReason() {
  return last_reason;
}

int16_t KitReadArchiveMember(std::string_view name, std::span<const std::string_view> members,
                             std::string& text, ArchiveTextDigest digest) {
  text.clear();
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  last_reader = ArchiveReaderKind::kNone;
  last_reason = {};
  if (name.empty()) {
    SetKitErrorNumber(kKitRefused);
    return -1;
  }
  std::optional<ArchiveMemberResult> prefetched =
      TakePrefetchedArchiveMember(name, members, digest);
  ArchiveMemberResult result =
      prefetched ? std::move(*prefetched) : ReadArchiveMember(name, members);
  if (!prefetched) DigestFound(result, digest);
  last_reader = result.reader;
  if (result.outcome != ArchiveMemberOutcome::kHostError)
    last_reason = ArchiveReasonText(result.reason);
  switch (result.outcome) {
    case ArchiveMemberOutcome::kFound:
      text = std::move(result.text);
      return 0;
    case ArchiveMemberOutcome::kNone:
      return -2;
    case ArchiveMemberOutcome::kHostError:
      break;
  }
  SetKitErrorNumber(KitErrorFromDos(result.error));
  return -1;
}

}  // namespace varnock
