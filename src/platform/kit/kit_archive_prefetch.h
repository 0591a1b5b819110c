// Inside the kit: what KitPrefetchArchiveMembers read ahead, for KitReadArchiveMember to take.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/files/archive_member.h"

namespace varnock {

// The outcome read ahead for the archive file `name` with these `members`, once: taking it forgets
// it. Nothing when none was read ahead for that name and those members.
std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members);

}  // namespace varnock
