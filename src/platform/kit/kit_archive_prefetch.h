// Inside the kit: what KitPrefetchArchiveMembers read ahead, for KitReadArchiveMember to take.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/files/archive_member.h"
#include "platform/kit/kit_files.h"

namespace varnock {

// The outcome read ahead for the archive file `name` with these `members` and this `digest` (done
// already), once: taking it forgets it. Nothing when none was read ahead for that name, those
// members and that digest.
std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members, ArchiveTextDigest digest);

// The digest of a found member's text, in place (none: the text stays as read).
void DigestFound(ArchiveMemberResult& result, ArchiveTextDigest digest);

}  // namespace varnock
