// What an area's update decides, told to an observer as it decides it: for a preview of a run that
// shows what the files alone cannot (lines of FILES.BBS passed over and why, entries that did not
// fit). No observer is installed in a normal run, and then nothing of this is called.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files/archive_member.h"
#include "update/area_update.h"
#include "update/file_entry.h"

namespace varnock {

// Why a line of FILES.BBS gave no new entry.
enum class PassedOver {
  kBlankLeading,   // it begins with a blank (a continuation line or a header of another list)
  kUnsafeName,     // its name is empty or could name something outside the area folder
  kAlreadyListed,  // the file base has an entry of that name
  kNotOnDisk,      // the area folder holds no file of that name
  kNoEntry,        // --dialect auto: a header, separator or blank line, or a continuation of none
  kLineTooLong,    // longer than 64 KiB, the most a line may hold: read past, not read
  kEntryTooLong,   // --dialect auto: a line of an entry whose lines hold more than 64 KiB in all
};

// What became of FILES.BBS after the save.
enum class ListOutcome {
  kLeftBaseFull,  // the file base could not take every new entry: the list is left as it is
  kKept,          // the area keeps its FILES.BBS
  kRewritten,     // /W: written anew from the file base
  kDeleted,       // deleted once its new files were imported
};

// The words of a reason: a key for JSON and a few words for a person.
struct ReasonWords {
  const char* key;
  const char* text;
};
ReasonWords PassedOverWords(PassedOver reason);
ReasonWords ListOutcomeWords(ListOutcome outcome);

// What the reading of an archive's description gave (--diz).
enum class ArchiveRead {
  kDescribed,      // a description member with text
  kNotArchive,     // the file is no archive
  kUnknownFormat,  // an archive (or a member's method) that no reader of this build reads
  kDamaged,        // damaged, truncated, or beyond the limits of a search
  kEncrypted,      // the description member is encrypted
  kMultiVolume,    // one volume of an archive split over several
  kNoMember,       // a sound archive without FILE_ID.DIZ or DESC.SDI
  kEmptyMember,    // the member holds no visible text
  kUnreadable,     // the file has gone, is held by another program, or may not be read
  kTooLarge,       // a bomb, a search past a limit, or more memory than its reader may take
  kReaderFailed,   // its reader process crashed, was killed or took too long on it
};
// Why an archive that was read gave no description member, from the kit's reason.
ArchiveRead ArchiveReadWithoutMember();
ReasonWords ArchiveReadWords(ArchiveRead outcome);

class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // The area's work begins (before its file base is loaded).
  virtual void AreaStarted(int32_t area_number, const AreaWork& area) = 0;
  // Entry `element` (from 1) refreshed: as it was and as it is stored; `file_found` false when its
  // file is not on the disk (it keeps its date and size).
  virtual void EntryRefreshed(int32_t element, const FileEntry& before, const FileEntry& after,
                              bool file_found) = 0;
  // Line `line_number` (from 1) of FILES.BBS passed over: each line of an entry that gives none
  // (with --dialect auto its continuations too). A line too long to be read is told by its first
  // 80 characters.
  virtual void LinePassedOver(int64_t line_number, std::string_view line, PassedOver reason) = 0;
  // Line `line_number` (0: none, a file of the folder that no list names, --add-unlisted) gave a
  // new entry for element `element`, with its whole description; `stored` false when every
  // element was in use and the entry was not kept.
  virtual void EntryImported(int64_t line_number, int32_t element, const FileEntry& entry,
                             std::string_view description, bool stored) = 0;
  // The new entry just told of (element `element`) took its description from its archive
  // (--diz), read by `reader` ("libarchive", "ARJ", "ARC").
  virtual void EntryDescribedFromArchive(int32_t element, std::string_view reader) {
    (void)element;
    (void)reader;
  }
  // The extended description file of a new entry: written, or not written because one exists.
  virtual void ExtendedDescription(std::string_view path, bool written) = 0;
  virtual void ListSettled(ListOutcome outcome) = 0;
  // /W: the rewrite of FILES.BBS wrote this line (before ListSettled tells kRewritten).
  virtual void ListLineWritten(std::string_view line) { (void)line; }
  // The archive `path` was read for its description, with this outcome.
  virtual void ArchiveDescriptionRead(std::string_view path, ArchiveRead outcome) {
    (void)path;
    (void)outcome;
  }
  // Under the RoboFx rules: the list is in another package's layout (`layout_words` names it:
  // its columns and its continuation marker), or holds `continuation_lines` lines that begin with
  // a blank behind an entry line, which --dialect auto would read as descriptions; both passed
  // over (or read into descriptions with the columns) under the RoboFx rules.
  virtual void OtherLayoutSeen(std::string_view layout_words, int64_t continuation_lines) {
    (void)layout_words;
    (void)continuation_lines;
  }
  // --add-unlisted left a file of the area folder out: `reason` "excluded" (an --exclude
  // pattern) or "no-8.3-name" (its host name is no DOS name).
  virtual void UnlistedPassedOver(std::string_view name, std::string_view reason) {
    (void)name;
    (void)reason;
  }
  // --diz: the archive file `path` gave no description for a reason worth a word: it is damaged,
  // too large to read, or its reader failed (one without a description member is not told).
  virtual void ArchiveUndescribed(std::string_view path, ArchiveReason reason) {
    (void)path;
    (void)reason;
  }
};

// The observer of the run (nullptr: none, the normal case). The caller keeps it alive while set.
void SetUpdateObserver(UpdateObserver* observer);
UpdateObserver* CurrentUpdateObserver();

// The calls the update makes at its decision points: each does nothing without an observer.
void NotePassedOver(int64_t line_number, std::string_view line, PassedOver reason);
void NoteListSettled(ListOutcome outcome);

}  // namespace varnock
