// Inside the platform: which host file a replacement of a looked-up name replaces.
//
// A name whose entry is a symbolic link stays a link: the file it points to is replaced (its
// temporary beside that file). Root must not be led by a link that someone else planted: a link is
// followed only when it belongs to the process's user, or when its owner also owns the file it
// points to in the end (so that following it gains its owner nothing); every link of a chain by
// the same rule. Any other link is refused as access denied, and nothing is written through it.
// A hard link is no link here: the rename replaces that one name only.
#pragma once

#include <string>

#include "platform/dos/dos_error.h"
#include "platform/files/checked_folder.h"
#include "platform/files/dos_path.h"
#include "platform/host/host.h"

namespace varnock::platform {

struct ReplaceTarget {
  std::string folder;     // the host folder of the file replaced (a link's target's folder)
  FolderRef checked;      // that folder, walked to: every change is made relative to it
  std::string host_name;  // its name there
  bool exists = false;    // false: the file is made new (a missing name, or a link to nothing)
  HostStat stat;          // when it exists: the file's own stat (owner, group, permission bits)
  std::string Path() const;
};

// Resolves the looked-up name (found or not) to the file a replacement writes, each folder of a
// link's text walked by the rules of checked_folder.h. kAccessDenied for a link the rule above
// refuses, for a chain of more than 32 links, and for a link or entry that is something other than
// a plain file; the host's errors otherwise.
DosError ResolveReplaceTarget(const NameLookup& lookup, ReplaceTarget& target);

// The same for a name that the lookup found absent from the folder's listing (listed_absent): a
// new file, without asking the host again. Should another program make the name meanwhile, the
// new file replaces what it made, as the rename of a temporary would replace a file made just
// before it (a link made there is replaced, never followed).
DosError ResolveNewTarget(const NameLookup& lookup, ReplaceTarget& target);

// Gives the target its checked folder when the caller gave none: the listing's, else walked to
// now. kPathNotFound when it cannot be walked to.
DosError WalkToTargetFolder(ReplaceTarget& target);

// Sets the owner and group of the open file `fd`. A refusal (EPERM) to a process that is not root
// is no failure: such a process may not give its files away, and they stay its own.
DosError SetOwner(int fd, uint32_t owner, uint32_t group);

// A file the run creates belongs to its folder: gives the open file `fd`, which this process has
// just created in the host folder `folder`, the folder's owner and group by the rule of SetOwner.
// Where the new file has them already (the folder is the process's own user's, and its group is
// the process's or passed on to what is made in it), nothing is asked of the host.
DosError OwnAsFolder(int fd, const std::string& folder);

// What OwnAsFolder would ask of the host for a file created in `folder`, decided before the file
// is made: whether the owner is changed, to which owner and group, and whether a refusal counts as
// none.
struct OwnerChange {
  bool needed = false;
  uint32_t owner = 0;
  uint32_t group = 0;
  bool refusal_is_none = false;
};
DosError OwnerChangeFor(const std::string& folder, OwnerChange& change);

}  // namespace varnock::platform
