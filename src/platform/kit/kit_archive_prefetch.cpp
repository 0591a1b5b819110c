// The read-ahead of archive members.
//
// A run over thousands of uploads would spend most of its time waiting for one archive after
// another; so the files of a batch are handed to the archive readers (archive_readers.h) ahead of
// the import loop, and the loop then takes each outcome ready-made, its text digested there too,
// waiting for that file only when its reader is not through with it. The readers are processes:
// everything here runs on the calling thread, which opens each file (the names are looked up
// before, while the listing cache stands still) and keeps a few reads in flight per reader, so
// that few descriptors are held at a time. A read changes nothing (no file is written, no listing,
// no kit state); everything else of the run stays in its one order.
#include "platform/kit/kit_archive_prefetch.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

// The batches kept: the one being taken, the one read meanwhile, and one before them whose files
// the caller passed over.
constexpr std::size_t kKeptBatches = 3;

enum class ReadState : uint8_t {
  kUnread,     // not handed to the readers yet
  kSubmitted,  // handed over: its ticket
  kSettled,    // its outcome is known without a read (the lookup or the open failed)
  kLeft,       // left to the read itself (the file has gone since the listing)
  kTaken       // taken by the caller
};

struct Batch {
  std::vector<std::string> member_names;
  std::vector<std::string_view> members;
  ArchiveTextDigest digest = nullptr;
  // By name, the first of a name (looked up by a view of the name, without a copy).
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_of;
  std::vector<platform::NameLookup> lookups;
  // By index, the checked folder of each lookup, held with the batch: its files are opened
  // relative to it, never by their paths.
  std::vector<platform::FolderRef> folders;
  std::vector<ReadState> states;
  std::vector<platform::ArchiveReadTicket> tickets;
  std::vector<ArchiveMemberResult> settled;
  std::size_t next = 0;  // the first file not yet looked at for handing over
};

std::deque<std::unique_ptr<Batch>>& Batches() {
  static auto* const batches = new std::deque<std::unique_ptr<Batch>>();
  return *batches;
}

// Opens the batch's file `index` and hands it to the readers.
void Submit(Batch& batch, std::size_t index) {
  int fd = -1;
  int64_t size_bytes = -1;
  const platform::FolderRef& folder = batch.folders[index];
  const std::optional<DosError> error = OpenListedArchiveFile(
      batch.lookups[index], folder != nullptr ? folder->fd() : -1, fd, size_bytes);
  if (!error) {
    batch.states[index] = ReadState::kLeft;
    return;
  }
  if (*error != DosError::kNone) {
    batch.settled[index] = ArchiveMemberResult{ArchiveMemberOutcome::kHostError, *error, {}};
    batch.states[index] = ReadState::kSettled;
    return;
  }
  const bool submitted = SubmitOpenedArchive(fd, size_bytes, batch.members, batch.digest,
                                             batch.tickets[index], batch.settled[index]);
  batch.states[index] = submitted ? ReadState::kSubmitted : ReadState::kSettled;
}

// Hands the readers the next files of the batches, the oldest batch first, while they have room.
void TopUp() {
  for (const std::unique_ptr<Batch>& batch : Batches()) {
    while (batch->next < batch->states.size()) {
      if (batch->states[batch->next] == ReadState::kUnread) {
        if (!platform::ArchiveReadsHaveRoom()) {
          platform::SendArchiveReads();
          return;
        }
        Submit(*batch, batch->next);
      }
      ++batch->next;
    }
  }
  platform::SendArchiveReads();
}

// Drops the oldest batch once the reads it handed over are in (their outcomes dropped).
void DropOldestBatch() {
  std::deque<std::unique_ptr<Batch>>& batches = Batches();
  Batch& batch = *batches.front();
  for (std::size_t index = 0; index < batch.states.size(); ++index) {
    if (batch.states[index] == ReadState::kSubmitted) platform::AwaitArchiveRead(batch.tickets[index]);
  }
  batches.pop_front();
}

}  // namespace

void KitPrefetchArchiveMembers(std::span<const std::string> names,
                               std::span<const std::string_view> members,
                               ArchiveTextDigest digest) {
  std::deque<std::unique_ptr<Batch>>& batches = Batches();
  if (names.empty()) {
    while (!batches.empty()) DropOldestBatch();
    return;
  }
  if (names.size() < 2) return;

  auto batch = std::make_unique<Batch>();
  batch->member_names.assign(members.begin(), members.end());
  batch->members.assign(batch->member_names.begin(), batch->member_names.end());
  batch->digest = digest;
  batch->lookups.resize(names.size());
  batch->folders.resize(names.size());
  batch->states.assign(names.size(), ReadState::kUnread);
  batch->tickets.resize(names.size());
  batch->settled.resize(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    // An empty name is refused by the read itself before it would look for a result.
    if (names[index].empty()) {
      batch->states[index] = ReadState::kLeft;
      continue;
    }
    batch->index_of.emplace(names[index], index);
    platform::NameLookup& lookup = batch->lookups[index];
    const DosError error = platform::LookUpListedName(names[index], lookup);
    if (error == DosError::kNone) {
      // Most files of a batch share a folder: taken once for them.
      batch->folders[index] = index > 0 && batch->folders[index - 1] != nullptr &&
                                      batch->folders[index - 1]->path() == lookup.folder
                                  ? batch->folders[index - 1]
                                  : platform::CheckedListedFolder(lookup.folder);
    } else {
      batch->settled[index] = ArchiveMemberResult{ArchiveMemberOutcome::kHostError, error, {}};
      batch->states[index] = ReadState::kSettled;
    }
  }
  while (batches.size() >= kKeptBatches) DropOldestBatch();
  batches.push_back(std::move(batch));
  TopUp();
}

std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members, ArchiveTextDigest digest) {
  for (const std::unique_ptr<Batch>& batch : Batches()) {
    if (batch->digest != digest ||
        !std::equal(members.begin(), members.end(), batch->members.begin(), batch->members.end())) {
      continue;
    }
    const auto found = batch->index_of.find(name);
    if (found == batch->index_of.end()) continue;
    const std::size_t index = found->second;
    batch->index_of.erase(found);
    if (batch->states[index] == ReadState::kUnread) Submit(*batch, index);
    std::optional<ArchiveMemberResult> result;
    switch (batch->states[index]) {
      case ReadState::kSubmitted:
        result = AwaitArchive(batch->tickets[index], digest);
        break;
      case ReadState::kSettled:
        result = std::move(batch->settled[index]);
        break;
      case ReadState::kUnread:
      case ReadState::kLeft:
      case ReadState::kTaken:
        break;
    }
    batch->states[index] = ReadState::kTaken;
    TopUp();
    return result;
  }
  return std::nullopt;
}

}  // namespace varnock
