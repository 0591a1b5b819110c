#include "update/update_observer.h"

namespace varnock {
namespace {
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
    case ArchiveRead::kNoMember:
      return {"no-description-file", "no FILE_ID.DIZ or DESC.SDI in it, or no archive read"};
    case ArchiveRead::kEmptyMember:
      return {"empty-description", "its description file holds no text"};
    case ArchiveRead::kUnreadable:
      return {"unreadable", "it could not be read (gone, held open, or refused)"};
  }
  return {"", ""};
}

}  // namespace varnock
