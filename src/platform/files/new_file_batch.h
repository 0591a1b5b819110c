// Inside the platform: the batch of new files, an object that its owner (the kit, for the run)
// holds and passes to every replacement (atomic_file.h) that may wait in it.
//
// While a batch is open, the Commit of a file that did not exist and may wait writes its temporary
// whole and closes nothing: the temporaries are flushed and renamed into place together, in the
// order of their commits, with one flush of each folder. Where the host can, such a file is made
// without a name (CreateUnnamed) and linked into place instead of renamed: the folder holds no
// entry of it until it is made, and a process killed before leaves nothing of it. That happens
// when the batch ends, just before the next rename into place once it is sealed (Seal), when
// kMaxWaitingFiles wait (then only the first ones that wait for nothing more, unless the very first
// does), when a lookup or a search of this process comes to the folder of one of them (a lookup: to
// its name; own_new_files.h), and when the process ends other than by a signal, so that nothing
// this process does can tell a waiting file from a made one, and each folder flush serves many
// files instead of one. When a file cannot be made, it and every file that waited after it are
// removed: the files made are those committed before the first failure, as if each had been made
// at its own commit. A file stays pending while it waits, so that an early end by a signal removes
// it as it removes any temporary.
//
// Where the host takes calls from threads, a new file of the batch in a folder that took an
// unnamed file before is made by the makers (new_file_makers.h): its bytes are held until its
// commit (up to kMostHeldBytes), and a maker creates it without a name, writes and flushes it and
// links it into place, in the order of the commits, while the program goes on (files that the
// batch wrote itself and that wait before the first such file, as the first of a folder, are made
// when it is handed over); the folders are flushed when the batch makes its files as above. Such a
// file's full disk or other failure is reported when the batch makes its files, not by the write or
// the commit that gave its bytes; and a read-only file that another program made under its name
// meanwhile stays, the file not made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/ascii_fold.h"
#include "platform/files/checked_folder.h"
#include "platform/files/new_file_makers.h"
#include "platform/files/own_new_files.h"
#include "platform/files/replace_target.h"
#include "platform/files/transfer_error.h"

namespace varnock::platform {

constexpr std::size_t kMaxWaitingFiles = 200;

// A new file whose temporary is written whole and waits in the batch to be made.
struct WaitingFile {
  ReplaceTarget target;
  std::string temporary_path;
  int fd = -1;
  int pending_slot = -1;
  std::string read_folder;
  std::string read_name;
  // Made without a name (CreateUnnamed): linked into place, nothing to remove.
  bool unnamed = false;
  // Handed to a maker thread: its descriptor (an unnamed file, flushed) once the job is done.
  std::shared_ptr<NewFileJob> job;
};

class NewFileBatch final : public OwnNewFiles {
 public:
  NewFileBatch() = default;
  NewFileBatch(const NewFileBatch&) = delete;
  NewFileBatch& operator=(const NewFileBatch&) = delete;

  // Opens the batch to new files.
  void Begin();
  bool IsOpen() const { return open_; }
  // Closes the batch to new files; its waiting files stay. They are completed by End, or by the
  // next commit that renames a file into place, right before its rename (and after its own flush,
  // which runs meanwhile): should they fail, that file is abandoned with their failure.
  void Seal();
  // Ends the batch, open or sealed, completing every waiting file: the first failure since the
  // batch began (one that a lookup met included, which a lookup cannot report), or none. After a
  // sealed batch that a commit completed, the outcome it had then.
  TransferError End();
  // Completes the waiting files at the end of the process; a failure is not reported.
  void CompleteAtEnd();

  // What the lookups and the listings see of it (own_new_files.h).
  void CompleteBefore(const std::string& folder, std::string_view host_name) override;
  void TakeOwnChanges() override;
  OwnChanges OwnChangesSinceTaken() override;

  // For the replacements that wait in it (atomic_file.h).
  // Whether a file of the batch was made without a name in the folder: a new file there may be
  // handed to a maker, which makes it the same way.
  bool TookUnnamedIn(const std::string& folder) const { return unnamed_folders_.contains(folder); }
  void NoteUnnamedIn(const std::string& folder) { unnamed_folders_.insert(folder); }
  // A failure that a lookup met, or a rename that completed a sealed batch: nothing more joins the
  // batch after it, and its end or its next commit reports it.
  const TransferError& HeldFailure() const { return held_failure_; }
  // Right before a rename into place: a sealed batch's files are made first, as they may be
  // referred to by the file put in place. Their failure is the rename's, and kept for End.
  TransferError CompleteSealed();
  // Takes a new file whose temporary (or unnamed file) is written whole: it waits to be made.
  TransferError AddWritten(WaitingFile file);
  // Hands the held bytes of a new file to a maker (its owner given as `owner_change`), and the file
  // to the batch. `bytes` is moved from once the file is handed over.
  TransferError HandToMaker(const ReplaceTarget& target, const std::string& read_folder,
                            const std::string& read_name, std::vector<uint8_t>& bytes,
                            const OwnerChange& owner_change);

 private:
  enum class Completing {
    kAll,       // every waiting file
    kFinished,  // those that wait for nothing more, from the first on; all when the first does
  };

  // The waiting files by folder and name (the name without regard to ASCII case): every lookup
  // asks whether its name waits, without a copy of it.
  struct WaitingName {
    std::string_view folder;
    std::string_view host_name;
  };
  struct WaitingNameKey {
    std::string folder;
    std::string host_name;
  };
  static WaitingName NameOf(WaitingName name) { return name; }
  static WaitingName NameOf(const WaitingNameKey& key) { return {key.folder, key.host_name}; }
  struct WaitingNameHash {
    using is_transparent = void;
    template <typename Name>
    std::size_t operator()(const Name& name) const {
      const WaitingName of = NameOf(name);
      return AsciiHash(of.folder, false) * 31 + AsciiHash(of.host_name, true);
    }
  };
  struct WaitingNameEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const WaitingName x = NameOf(a);
      const WaitingName y = NameOf(b);
      return x.folder == y.folder && EqualFoldedAscii(x.host_name, y.host_name);
    }
  };

  // Every change of `waiting_` goes through these two, which keep the counts.
  void AddWaiting(WaitingFile file);
  // Takes the waiting files [first, last) out: moved away first (by the caller) or dropped.
  std::vector<WaitingFile> TakeWaiting(std::size_t first, std::size_t last);
  // A waiting file made: the listing shows it, and its folder is to be flushed.
  void NoteMade(const WaitingFile& file);
  // Takes the files that the makers linked into place (the first waiting ones) as made, each
  // folder with its stat right after the last link there, so that its listing stays current.
  void TakeLinkedFiles();
  // Makes waiting files (see Completing): all of them are flushed together (those of the makers
  // are flushed already), then linked or renamed into place in order up to the first failure; that
  // one and every file after it is removed, and each folder is flushed once, so that the new names
  // are durable.
  TransferError CompleteWaitingFiles(Completing completing);
  TransferError CompleteAllWaitingFiles() { return CompleteWaitingFiles(Completing::kAll); }
  // After a file joined the waiting ones. In an open batch they wait until kMaxWaitingFiles do,
  // and then the finished first ones are made; outside a batch (one that ended or was sealed while
  // the file was open) a file waits for nobody.
  TransferError CompleteWhenDue();
  // Completes every waiting file of the batch: the first failure since it began, or none.
  TransferError CompleteBatch();

  bool open_ = false;
  // Sealed (Seal): its files wait to be completed before the next rename into place, or by End.
  bool sealed_ = false;
  std::vector<WaitingFile> waiting_;
  std::unordered_map<std::string, int> waiting_in_folder_;
  std::unordered_map<WaitingNameKey, int, WaitingNameHash, WaitingNameEqual> waiting_by_name_;
  std::unordered_set<std::string> unnamed_folders_;
  TransferError held_failure_;
  // The folders where files of the batch were made since they were last flushed.
  std::vector<FolderRef> folders_changed_;
  // The order in which the makers link the waiting files themselves (nullptr: none since the batch
  // had no file waiting). While it is not stopped, its linked and unlinked files are the waiting
  // files handed to makers, in their order.
  std::shared_ptr<LinkOrder> link_order_;
};

}  // namespace varnock::platform
