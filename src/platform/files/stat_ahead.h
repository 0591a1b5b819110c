// Inside the platform: the stats of a listed folder's files taken ahead, on a thread of this process,
// while the run's thread asks for them one after another.
//
// A nightly run over a settled system does little but ask for the date and size of every file of
// every area: one stat each, a hundred thousand of them, which on its own thread took about half of
// the run. While the caller says that it asks for facts only and changes nothing (a refresh of an
// area's entries), the listing cache hands each listed folder's files to the stat-ahead, which
// stats them in the listing's order, each claimed first by whichever thread comes to it first: the
// run's thread takes a stat already taken, waits for one under way, and takes one not reached yet
// itself. The stat is the same call on the same name relative to the same checked folder that the
// run's thread would have made, only a little earlier, within the same span of asking.
//
// The stat-ahead touches nothing of the run but the plan it was handed and the host's stat: no
// listing, no lookup, no heap (the plan is made whole before it is handed over). Without a second
// core, or on a host that takes no calls from threads, there is none, and every stat is taken by
// its asker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/checked_folder.h"
#include "platform/host/host.h"

namespace varnock::platform {

class FolderListing;

// The stats of one listing's files: made by the run's thread, then shared with the stat-ahead
// until it is withdrawn.
class StatAheadPlan {
 public:
  // Holds `folder` and the names of the listing's entries that may be files (at most a bound
  // of them, by entry number); nothing is statted before Hand.
  StatAheadPlan(const FolderListing& listing, FolderRef folder);
  ~StatAheadPlan();
  StatAheadPlan(const StatAheadPlan&) = delete;
  StatAheadPlan& operator=(const StatAheadPlan&) = delete;

  // Whether a plan of the listing would be worth making: this process has a stat-ahead (a second
  // core, a host installed that takes calls from threads) and the listing enough names for it.
  static bool Possible(const FolderListing& listing);
  // Hands the plan to the stat-ahead of this process (one that Possible allowed).
  void Hand();
  // The stat of the listing's entry `entry` as Host::StatAt gives it (0, or -errno), taken ahead or
  // here; false when the plan does not hold that entry (the caller stats it). Each entry once: a
  // second ask is the caller's.
  bool Take(uint32_t entry, HostStat& stat, int& result);
  // The stat-ahead stats nothing more of the plan; returns once it is off it.
  void Withdraw();
  // The checked folder whose entries it stats.
  const FolderRef& folder() const { return folder_; }

  enum class State : uint8_t { kWaiting, kStatting, kStatted, kTaken };

 private:
  friend class StatAhead;
  void StatAll();

  FolderRef folder_;
  Host* host_ = nullptr;              // the host installed when it was handed over
  std::string names_;                 // every held entry's name, one after another
  std::vector<uint32_t> ends_;        // where each entry's name ends in names_ (by entry number)
  std::vector<HostStat> stats_;       // by entry number, once kStatted
  std::vector<int> results_;          // the same
  std::unique_ptr<std::atomic<State>[]> states_;
  std::atomic<bool> withdrawn_{false};
  std::string scratch_;  // the stat-ahead's copy of the name it stats (room made beforehand)
  int process_ = 0;      // the process whose stat-ahead it was handed to (0: none)
};

}  // namespace varnock::platform
