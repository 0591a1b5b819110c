/*
 * Keeps the run's one observer in a pointer at file scope and passes decisions of the update on to
 * it. The two Note functions test the pointer themselves, so a caller such as SaveAndSettle needs
 * no test of its own; code that must prepare something first, such as RefreshEntries with its copy
 * of the old entry, asks CurrentUpdateObserver. The rest turns reasons and outcomes into fixed
 * words, and the kit's archive reason into an outcome.
 */
#include "update/update_observer.h"

#include "platform/kit/kit_files.h"

namespace varnock {
namespace {
// Not owned and never deleted here. A plain pointer without a lock: it must not be changed while
// another thread reads it.
UpdateObserver* observer = nullptr;
}  // namespace

void SetUpdateObserver(UpdateObserver* new_observer) {
  observer = new_observer;
}

UpdateObserver* CurrentUpdateObserver() {
  return observer;
}

void NotePassedOver(int64_t line_number, std::string_view line, PassedOver reason) {
  if (observer != nullptr) observer->LinePassedOver(line_number, line, reason);
}

void NoteListSettled(ListOutcome outcome) {
  if (observer != nullptr) observer->ListSettled(outcome);
}

// Both members point to string literals, which live as long as the program, so the result may be
// kept.
ReasonWords PassedOverWords(PassedOver reason) {
  switch (reason) {
    case PassedOver::kBlankLeading:
      return {"blank-leading", "begins with a blank"};
    case PassedOver::kUnsafeName:
      return {"unsafe-name", "no usable file name"};
    case PassedOver::kAlreadyListed:
      return {"already-listed", "already in the file base"};
    case PassedOver::kNotOnDisk:
      return {"not-on-disk", "its file is not in the area folder"};
    case PassedOver::kNoEntry:
      return {"no-entry", "belongs to no entry of the list"};
    case PassedOver::kLineTooLong:
      return {"line-too-long", "longer than 64 KiB"};
    case PassedOver::kEntryTooLong:
      return {"entry-too-long", "its entry's lines hold more than 64 KiB"};
  }
  // Reached only by a value that is none of the enumerators. As the switch has no default, a
  // compiler that checks switches can point to an enumerator added without its words.
  return {"", ""};
}

ReasonWords ListOutcomeWords(ListOutcome outcome) {
  switch (outcome) {
    case ListOutcome::kLeftBaseFull:
      return {"left-base-full", "left as it is: the file base is full"};
    case ListOutcome::kKept:
      return {"kept", "kept: the area keeps its FILES.BBS"};
    case ListOutcome::kRewritten:
      return {"rewritten", "rewritten from the file base"};
    case ListOutcome::kDeleted:
      return {"deleted", "deleted"};
  }
  return {"", ""};
}

ReasonWords ArchiveReadWords(ArchiveRead outcome) {
  switch (outcome) {
    case ArchiveRead::kDescribed:
      return {"described", "described"};
    case ArchiveRead::kNotArchive:
      return {"not-an-archive", "not an archive"};
    case ArchiveRead::kUnknownFormat:
      return {"unknown-format", "an archive of a format no reader knows"};
    case ArchiveRead::kDamaged:
      return {"damaged", "damaged, truncated or too large to read"};
    case ArchiveRead::kEncrypted:
      return {"encrypted", "its description file is encrypted"};
    case ArchiveRead::kMultiVolume:
      return {"multi-volume", "one volume of an archive split over several"};
    case ArchiveRead::kNoMember:
      return {"no-description-file", "no FILE_ID.DIZ or DESC.SDI in it"};
    case ArchiveRead::kEmptyMember:
      return {"empty-description", "its description file holds no text"};
    case ArchiveRead::kUnreadable:
      return {"unreadable", "it could not be read (gone, held open, or refused)"};
    case ArchiveRead::kTooLarge:
      return {"too-large", "too large to read (a bomb, a limit, or its reader's memory)"};
    case ArchiveRead::kReaderFailed:
      return {"reader-failed", "its reader failed (crashed, killed, or took too long)"};
  }
  return {"", ""};
}

// The reason is read from the kit at the moment of the call, not passed in. kDescribed,
// kEmptyMember and kUnreadable are never returned here.
ArchiveRead ArchiveReadWithoutMember() {
  switch (KitLastArchiveReasonValue()) {
    case ArchiveReason::kNotArchive:
      return ArchiveRead::kNotArchive;
    case ArchiveReason::kUnknownFormat:
      return ArchiveRead::kUnknownFormat;
    case ArchiveReason::kDamaged:
      return ArchiveRead::kDamaged;
    case ArchiveReason::kEncrypted:
      return ArchiveRead::kEncrypted;
    case ArchiveReason::kMultiVolume:
      return ArchiveRead::kMultiVolume;
    case ArchiveReason::kTooLarge:
      return ArchiveRead::kTooLarge;
    case ArchiveReason::kReaderFailed:
      return ArchiveRead::kReaderFailed;
    // Even kDescribed ends as kNoMember, because this is asked only about an archive that gave no
    // description member.
    case ArchiveReason::kDescribed:
    case ArchiveReason::kNoMember:
      break;
  }
  return ArchiveRead::kNoMember;
}

}  // namespace varnock
