#include "platform/files/stat_ahead.h"

#include <sched.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/files/folder_listing.h"
#include "platform/host/background_threads.h"

namespace varnock::platform {

using State = StatAheadPlan::State;

namespace {

// A folder of many thousands of files gets its first ones ahead: the plan's room (about a hundred
// bytes an entry) stays bounded.
constexpr std::size_t kMostEntries = 16384;
// Fewer files than this are statted by the asker: the hand-over would cost more than it saves.
constexpr std::size_t kFewestEntries = 32;
constexpr std::size_t kStatAheadStackBytes = 128 * 1024;
// The longest name a host folder holds (NAME_MAX), for the stat-ahead's own copy of a name.
constexpr std::size_t kLongestName = 255;

// Waits while `state` is kStatting: a stat takes microseconds, so the wait spins, and lets the
// stat-ahead have the core when it has been preempted.
State AwaitStatted(const std::atomic<State>& state) {
  State seen = state.load(std::memory_order_acquire);
  for (int spins = 0; seen == State::kStatting; ++spins) {
    if (spins >= 64) sched_yield();
    seen = state.load(std::memory_order_acquire);
  }
  return seen;
}

}  // namespace

// The stat-ahead of this process: one thread that takes the plans in the order they were handed
// over. Between plans it waits on a condition and touches nothing else, and the object is never
// destroyed, so that the end of the process may find it waiting at any time.
class StatAhead {
 public:
  static StatAhead* OfThisProcess() {
    static StatAhead* stat_ahead = nullptr;
    static int made_in = 0;
    // A forked child leaves its parent's object alone: its lock may have been held by a thread
    // that the child does not have.
    if (made_in != ThisProcessId()) {
      made_in = ThisProcessId();
      stat_ahead = CoresAvailable() >= 2 ? new StatAhead() : nullptr;
      if (stat_ahead != nullptr && !stat_ahead->started_) stat_ahead = nullptr;
    }
    return stat_ahead;
  }

  void Hand(StatAheadPlan& plan) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      plans_.push_back(&plan);
    }
    work_.notify_one();
  }

  void Withdraw(StatAheadPlan& plan) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto at = plans_.begin(); at != plans_.end(); ++at) {
      if (*at == &plan) {
        plans_.erase(at);
        break;
      }
    }
    // Off it within one stat: the stat-ahead looks at `withdrawn_` before each.
    done_.wait(lock, [&] { return on_ != &plan; });
  }

 private:
  StatAhead() {
    started_ = StartBackgroundThreads(1, kStatAheadStackBytes, Run, this) == 1;
  }

  static void* Run(void* self) {
    static_cast<StatAhead*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !plans_.empty(); });
      on_ = plans_.front();
      plans_.pop_front();
      lock.unlock();
      on_->StatAll();
      lock.lock();
      on_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;                     // guards plans_ and on_
  std::condition_variable work_;         // a plan was handed over
  std::condition_variable done_;         // the stat-ahead is off a plan
  std::deque<StatAheadPlan*> plans_;     // handed over, not begun
  StatAheadPlan* on_ = nullptr;          // the plan being statted
  bool started_ = false;
};

StatAheadPlan::StatAheadPlan(const FolderListing& listing, FolderRef folder)
    : folder_(std::move(folder)) {
  const std::size_t count = std::min(listing.Size(), kMostEntries);
  ends_.reserve(count);
  stats_.resize(count);
  results_.resize(count);
  states_ = std::make_unique<std::atomic<State>[]>(count);
  for (uint32_t entry = 0; entry < count; ++entry) {
    // Only files are statted ahead: a folder's facts are asked for otherwise.
    if (listing.KindAt(entry) == EntryKind::kFile) {
      names_.append(listing.NameAt(entry));
    } else {
      states_[entry].store(State::kTaken, std::memory_order_relaxed);
    }
    ends_.push_back(static_cast<uint32_t>(names_.size()));
  }
  scratch_.reserve(kLongestName + 1);
}

StatAheadPlan::~StatAheadPlan() {
  Withdraw();
}

bool StatAheadPlan::Possible(const FolderListing& listing) {
  return listing.Size() >= kFewestEntries && CurrentHost().TakesCallsFromThreads() &&
         StatAhead::OfThisProcess() != nullptr;
}

void StatAheadPlan::Hand() {
  host_ = &CurrentHost();
  process_ = ThisProcessId();
  StatAhead::OfThisProcess()->Hand(*this);
}

bool StatAheadPlan::Take(uint32_t entry, HostStat& stat, int& result) {
  if (entry >= ends_.size()) return false;
  std::atomic<State>& state = states_[entry];
  State seen = State::kWaiting;
  if (state.compare_exchange_strong(seen, State::kTaken, std::memory_order_acquire)) {
    return false;  // not reached yet: the asker stats it, and the stat-ahead passes it over
  }
  if (seen == State::kStatting) seen = AwaitStatted(state);
  if (seen != State::kStatted) return false;
  state.store(State::kTaken, std::memory_order_relaxed);
  stat = stats_[entry];
  result = results_[entry];
  return true;
}

void StatAheadPlan::Withdraw() {
  if (withdrawn_.exchange(true)) return;
  // A plan of the parent's stat-ahead, in a child forked since: no thread of this child is on it.
  if (process_ != 0 && process_ == ThisProcessId()) StatAhead::OfThisProcess()->Withdraw(*this);
}

void StatAheadPlan::StatAll() {
  uint32_t begin = 0;
  for (uint32_t entry = 0; entry < ends_.size(); ++entry) {
    const uint32_t end = ends_[entry];
    const uint32_t name_begin = begin;
    begin = end;
    if (withdrawn_.load(std::memory_order_relaxed)) return;
    State waiting = State::kWaiting;
    if (!states_[entry].compare_exchange_strong(waiting, State::kStatting,
                                                std::memory_order_relaxed)) {
      continue;
    }
    scratch_.assign(names_, name_begin, end - name_begin);  // within its reserved room
    results_[entry] = host_->StatAt(folder_->fd(), scratch_, stats_[entry]);
    states_[entry].store(State::kStatted, std::memory_order_release);
  }
}

}  // namespace varnock::platform
