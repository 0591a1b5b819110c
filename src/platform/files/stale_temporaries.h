// Inside the platform: the temporaries of this program's naming that runs killed earlier left
// behind, and the mark by which a run tells the temporaries it is still making from those.
//
// The marks of a temporary that a run is still making: read locks on two bytes that no file
// reaches (nor the share-mode marks). The run that makes a temporary holds kPendingMark through
// the temporary's own open for as long as it has that name. Such a lock ends with the last
// descriptor of its open, so a run that ends in any way, by a kill or a power loss too, leaves its
// temporaries unmarked, whatever process has its id later. A look for stale temporaries holds
// kRemovingMark while it tests the file's kPendingMark and removes it. Each side takes its own mark
// before it tests the other's, so that of a run that has just made a temporary and a look that
// comes to it, one sees the other: the look finds it pending, or the run finds it being removed
// and makes another.
#pragma once

#include <string>
#include <unordered_set>

namespace varnock::platform {

// The names tried for a temporary that a look is removing, before one is kept all the same.
constexpr int kMarkAttempts = 4;

// Marks the temporary open as `fd` (for reading too) as pending. False only when a look for stale
// temporaries is removing it; a temporary that cannot be marked is judged by its process id.
bool MarkPending(int fd);

// Removes the temporaries of this program's naming in the folder whose mark no open holds (and,
// on a file system without locks, whose process is no longer alive, or is this one from an
// earlier life of its id), but this process's pending ones, relative to the folder's checked
// descriptor. Never touches another file.
void RemoveStaleTemporaries(const std::string& folder);

// The folders of a run whose stale temporaries were removed: the first replacement of the run in
// a folder removes them (even when it writes nothing), the later ones find it done. Held by the
// run's owner (the kit, the undo) and given to each replacement (atomic_file.h).
class StaleTemporarySweep {
 public:
  // Removes the folder's stale temporaries unless this sweep did already.
  void RemoveOnce(const std::string& folder) {
    if (swept_.insert(folder).second) RemoveStaleTemporaries(folder);
  }

 private:
  std::unordered_set<std::string> swept_;
};

}  // namespace varnock::platform
