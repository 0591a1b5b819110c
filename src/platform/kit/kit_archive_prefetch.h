// Inside the kit: what KitPrefetchArchiveMembers read ahead, for KitReadArchiveMember to take, and
// the steps of a read that both share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/files/archive_member.h"
#include "platform/files/archive_readers.h"
#include "platform/kit/kit_files.h"

namespace varnock {

// The outcome read ahead for the archive file `name` with these `members` and this `digest` (done
// already), once: taking it forgets it. Nothing when none was read ahead for that name, those
// members and that digest.
std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members, ArchiveTextDigest digest);

// The number under which the readers know the digest (KitSetReaderDigest): 1, or 0 when they do
// not know it (the text is then digested here, by DigestFound).
uint32_t ReaderDigestNumber(ArchiveTextDigest digest);

// The digest of a found member's text, in place, where the readers have not made it already.
void DigestFound(ArchiveMemberResult& result, ArchiveTextDigest digest);

// Submits the archive open as `fd` (taken) to the readers, of `size_bytes` (-1: not known, asked
// here); false, with `failed` the outcome, when its size cannot be asked.
bool SubmitOpenedArchive(int fd, int64_t size_bytes, std::span<const std::string_view> members,
                         ArchiveTextDigest digest, platform::ArchiveReadTicket& ticket,
                         ArchiveMemberResult& failed);

// The outcome of a read submitted, its digest made.
ArchiveMemberResult AwaitArchive(platform::ArchiveReadTicket ticket, ArchiveTextDigest digest);

}  // namespace varnock
