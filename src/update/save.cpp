#include <string>

#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "report/call_check.h"
#include "update/area_update.h"
#include "update/listing.h"
#include "update/update_observer.h"

namespace varnock {
namespace {
constexpr int16_t kKillAll = -1;  // hidden, system and read-only files too

// The used entries: the elements from 1 before the first whose FileName is empty.
int32_t CountEntries(UpdateContext& context) {
  for (int32_t element = 1; element <= kMaxEntries; ++element) {
    KitArrayFetch(context.array_handle, element, context.element_buffer.span());
    if (FileName(context.element_buffer).empty()) return element - 1;
  }
  return kMaxEntries;
}

// Whether a failed call is to be taken back rather than reported: the file changed since the read.
bool StartAgain(int16_t result, bool may_start_again) {
  return result != 0 && may_start_again && KitFileChangedSinceRead();
}

SaveOutcome SaveFileBase(UpdateContext& context, const AreaWork& area, bool may_start_again) {
  const int32_t count = CountEntries(context);
  ArrayControl& control = context.control;
  control.target_array = context.array_handle;
  control.element_length = 0;
  control.mode = 1;  // create the file anew
  control.file_offset = 0;
  control.first = 1;
  control.last = count;
  // The new file replaces the old one in one rename, so the area never lacks a whole file base.
  // The import's new extended description files are made while it is written, and before the
  // rename (KitSealFileBatch): their failure is reported first, as their closes came first, and the
  // file base is then left as it was.
  const int16_t result = KitArrayWrite(area.fbs_path, control);
  const bool start_again = StartAgain(result, may_start_again);
  const int16_t write_error = KitErrorNumber();
  const int16_t made = KitEndFileBatch();
  CheckCall("KitCloseFileM", made, made == -1);
  if (start_again) return SaveOutcome::kStartAgain;
  SetKitErrorNumber(write_error);
  CheckCall("KitArrayWrite", result, result != 0);
  return SaveOutcome::kSaved;
}

// Writes the new FILES.BBS (row 14) to a handle of KitOpenWrite, left open: `handle`.
SaveOutcome WriteFilesBbs(UpdateContext& context, const std::string& list_path,
                          bool may_start_again, int16_t& handle) {
  ScreenWrite("Writing New Files.Bbs", 14, 1, kProgressAttribute);
  handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, list_path);
  if (handle < 0 && StartAgain(handle, may_start_again)) return SaveOutcome::kStartAgain;
  CheckCall("KitOpenWrite", handle, handle < 0);
  for (int32_t element = 1; element <= kMaxEntries; ++element) {
    KitArrayFetch(context.array_handle, element, context.element_buffer.span());
    const std::string name = FileName(context.element_buffer);
    if (name.empty()) break;
    const std::string line = FilesBbsLine(name, Counter(context.element_buffer),
                                          DescriptionText(context.element_buffer));
    const int16_t written = KitWriteFileString(handle, line);
    CheckCall("KitWriteFileString", written, written != 0);
    if (UpdateObserver* observer = CurrentUpdateObserver()) observer->ListLineWritten(line);
  }
  return SaveOutcome::kSaved;
}

// Puts the written FILES.BBS in place.
SaveOutcome CloseFilesBbs(int16_t handle, bool may_start_again) {
  const int16_t closed = KitCloseFileM(handle);
  if (StartAgain(closed, may_start_again)) return SaveOutcome::kStartAgain;
  CheckCall("KitCloseFileM", closed, closed != 0);
  return SaveOutcome::kSaved;
}

}  // namespace

SaveOutcome SaveAndSettle(UpdateContext& context, const AreaWork& area,
                          const RefreshResult& refreshed, bool all_stored, bool may_start_again) {
  // The file base is saved first: until it is safely on the disk, FILES.BBS may be the only place
  // that holds the descriptions of the new files.
  const std::string list_path = refreshed.area_path_text + "FILES.BBS";
  const bool rewrite = all_stored && !area.keep_files_bbs && context.write_files_bbs;
  // With a backup, the new FILES.BBS is written first and kept in the backup before the file base
  // is saved: the backup's notes of both, and both new files, are flushed in one round before the
  // file base's rename, rather than in one before each rename. FILES.BBS is still put in place
  // after the file base.
  int16_t written_list = 0;
  if (rewrite && !context.options.backup_folder.empty()) {
    if (WriteFilesBbs(context, list_path, may_start_again, written_list) ==
        SaveOutcome::kStartAgain) {
      return SaveOutcome::kStartAgain;
    }
    KitBackUpWrittenFile(written_list);
  }
  if (SaveFileBase(context, area, may_start_again) == SaveOutcome::kStartAgain) {
    if (written_list > 0) KitAbandonWrittenFile(written_list);
    return SaveOutcome::kStartAgain;
  }

  if (!all_stored) {
    ScreenWrite("File Base Full - Files.Bbs Left Unchanged", 15, 1, kProgressAttribute);
    NoteListSettled(ListOutcome::kLeftBaseFull);
    return SaveOutcome::kSaved;
  }
  if (area.keep_files_bbs) {
    NoteListSettled(ListOutcome::kKept);
    return SaveOutcome::kSaved;
  }
  if (rewrite) {
    if (written_list == 0 && WriteFilesBbs(context, list_path, may_start_again, written_list) ==
                                 SaveOutcome::kStartAgain) {
      return SaveOutcome::kStartAgain;
    }
    if (CloseFilesBbs(written_list, may_start_again) == SaveOutcome::kStartAgain) {
      return SaveOutcome::kStartAgain;
    }
    NoteListSettled(ListOutcome::kRewritten);
    return SaveOutcome::kSaved;
  }
  const int16_t killed = KitKillFiles(kKillAll, list_path);
  if (StartAgain(killed, may_start_again)) return SaveOutcome::kStartAgain;
  CheckCall("KitKillFiles", killed, killed != 0 && KitErrorNumber() != 274);
  NoteListSettled(ListOutcome::kDeleted);
  return SaveOutcome::kSaved;
}

}  // namespace varnock
