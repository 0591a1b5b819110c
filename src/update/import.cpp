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

constexpr uint16_t kAttributeMaskFiles = 63 & ~16;  // every file, no folder
constexpr std::size_t kShortDescriptionLength = 41;
constexpr int16_t kStatusOk = 0;

// Opens FILES.BBS for reading; a missing list is first created empty.
int16_t OpenList(const std::string& list_path) {
  int16_t handle = KitFileOpenRead(kShareDenyWrite, list_path);
  if (handle == -1 && KitErrorNumber() == 258) {
    // Neither call is checked: the second open below tells whether the list can be had.
    const int16_t created = KitOpenWrite(kAttributeArchive, kShareDenyNone, list_path);
    KitCloseFileM(created);
    handle = KitFileOpenRead(kShareDenyWrite, list_path);
  }
  CheckCall("KitFileOpenRead", handle, handle <= 0);
  return handle;
}

// True when the file base already holds an entry of this name (letters compared without regard to
// case). The name is left in the element buffer's FileName.
bool AlreadyListed(UpdateContext& context, const std::string& name) {
  SetFileName(context.element_buffer, name);
  ArrayControl& control = context.control;
  control.target_array = context.array_handle;
  control.first = 1;
  control.last = kArrayElements;
  control.mode = 1;  // the key starts at the length byte of FileName
  control.key_length = static_cast<uint16_t>(name.size() + 1);
  control.key_type = 2;
  control.exact_case = 0;
  const int32_t found = KitArraySearch(context.element_buffer.span(), control);
  CheckCall("KitArraySearch", found, found == -1 || found == -4);
  return found != -2;
}

// The existence test, made sure. When the test could not answer (the host failed), the directory
// search of KitFileInformation decides, and its failure goes to the report: a "no" caused by an I/O
// error would drop a listed file, whose description would then be lost with FILES.BBS.
bool FileIsThere(const std::string& path) {
  if (KitFileExists(path)) return true;
  if (KitErrorNumber() == kKitOk) return false;
  FileInformationBlock probe;
  probe.attribute = kAttributeMaskFiles;
  const int16_t found = KitFileInformation(probe, path);
  CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
  return found == 0;
}

void WriteExtendedDescription(const std::string& path, const std::string& description) {
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, path);
  CheckCall("KitOpenWrite", handle, handle <= 0);
  for (const std::string& line : BreakExtendedDescription(description)) {
    const int16_t written = KitWriteFileString(handle, line);
    CheckCall("KitWriteFileString", written, written != 0);
  }
  const int16_t closed = KitCloseFileM(handle);
  CheckCall("KitCloseFileM", closed, closed == -1);
}

}  // namespace

bool ImportNewEntries(UpdateContext& context, const RefreshResult& refreshed) {
  ScreenWrite("Adding New Entries From Files.Bbs", 13, 1, kProgressAttribute);
  const int16_t list = OpenList(refreshed.area_path_text + "FILES.BBS");

  bool all_stored = true;
  int32_t first_free = refreshed.first_free;
  int64_t line_number = 0;  // for an observer only
  while (true) {
    int16_t status = kStatusOk;
    const std::string line = KitReadFileString(list, status);
    if (status == -1 && KitErrorNumber() == kKitEndOfText) break;
    CheckCall("KitReadFileString", status, status != kStatusOk);
    ++line_number;

    if (line.starts_with(' ')) {
      NotePassedOver(line_number, line, PassedOver::kBlankLeading);
      continue;
    }
    const std::string name = ListedFileName(line);
    if (!IsPlainFileName(name)) {
      NotePassedOver(line_number, line, PassedOver::kUnsafeName);
      continue;
    }
    if (AlreadyListed(context, name)) {
      NotePassedOver(line_number, line, PassedOver::kAlreadyListed);
      continue;
    }
    if (!FileIsThere(refreshed.area_path_text + name)) {
      NotePassedOver(line_number, line, PassedOver::kNotOnDisk);
      continue;
    }
    const std::string description = ListedDescription(line);

    // The new entry starts from the element it is placed into: bytes this step does not set keep
    // what that element holds.
    KitArrayFetch(context.array_handle, first_free, context.element_buffer.span());
    SetFileName(context.element_buffer, name);
    context.info_block.attribute = kAttributeMaskAll;
    const int16_t found = KitFileInformation(context.info_block, refreshed.area_path_text + name);
    CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
    SetFileDate(context.element_buffer, found == 0 ? context.info_block.date : uint16_t{0});
    SetFileSize(context.element_buffer, found == 0 ? context.info_block.size : uint32_t{0});
    SetDescription(context.element_buffer, description);
    // Past the last element the store is refused; the list then keeps the description (see
    // SaveAndSettle).
    const bool stored =
        KitArrayStore(context.array_handle, first_free, context.element_buffer.span()) == 0;
    if (!stored) all_stored = false;
    if (UpdateObserver* observer = CurrentUpdateObserver()) {
      observer->EntryImported(line_number, first_free, context.element_buffer, description, stored);
    }
    ++first_free;

    if (description.size() <= kShortDescriptionLength) continue;
    const std::string extended_path = ExtendedDescriptionPath(context.system_directory, name);
    const bool exists = FileIsThere(extended_path);
    if (UpdateObserver* observer = CurrentUpdateObserver()) {
      observer->ExtendedDescription(extended_path, !exists);
    }
    if (exists) continue;
    WriteExtendedDescription(extended_path, description);
  }

  const int16_t closed = KitCloseFileM(list);
  CheckCall("KitCloseFileM", closed, closed != 0);
  return all_stored;
}

}  // namespace varnock
