// Inside the platform: the new files that this process makes beside its lookups (the batch of new
// files, new_file_batch.h), as the lookups and the listing cache see them: a name or a folder that
// a lookup or a search comes to is made first, and the listings take in the files made meanwhile.
// The lookups know only this face, not how the files are made, so that the making of files depends
// on the listings and not the other way round.
#pragma once

#include <string>
#include <string_view>

namespace varnock::platform {

enum class OwnChanges { kNone, kMade, kUnderWay };

class OwnNewFiles {
 public:
  virtual ~OwnNewFiles() = default;

  // Completes the waiting files before a lookup of `host_name` (without regard to ASCII case) in
  // `folder`, or, with an empty name, before a search of the folder. A failure is kept for the
  // owner of the files to report.
  virtual void CompleteBefore(const std::string& folder, std::string_view host_name) = 0;

  // Files may be linked into place while the program goes on, each folder's stat taken right
  // after: TakeOwnChanges takes the files linked so far into the listings as made, with those
  // stats, so that a look at a folder's stat tells this process's own changes from another
  // program's. After such a look found the folder changed, OwnChangesSinceTaken tells whether a
  // change of this process's own may explain it: files linked since (the look is to be made
  // again), or a link under way (the change is taken for it: the names being made are looked up
  // in the batch, and a name another program takes meanwhile is found when the file is linked).
  virtual void TakeOwnChanges() = 0;
  virtual OwnChanges OwnChangesSinceTaken() = 0;
};

// The new files that the lookups and the listings of this process are to see: set by their owner
// (the kit, for the run), nullptr for none. Kept by the listing cache, beside the listings.
void SetOwnNewFiles(OwnNewFiles* files);
OwnNewFiles* CurrentOwnNewFiles();

}  // namespace varnock::platform
