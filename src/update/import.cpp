#include <string>
#include <vector>

#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "report/call_check.h"
#include "update/area_update.h"
#include "update/list_layout.h"
#include "update/listing.h"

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

// Writes the extended description file: each text as its own lines, broken where longer than a
// line.
void WriteExtendedDescription(const std::string& path, const std::vector<std::string>& texts) {
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, path);
  CheckCall("KitOpenWrite", handle, handle <= 0);
  for (const std::string& line : ExtendedDescriptionLines(texts)) {
    const int16_t written = KitWriteFileString(handle, line);
    CheckCall("KitWriteFileString", written, written != 0);
  }
  const int16_t closed = KitCloseFileM(handle);
  CheckCall("KitCloseFileM", closed, closed == -1);
}

// The next line of the list into `line`; false at its end.
bool ReadListLine(int16_t list, std::string& line) {
  int16_t status = kStatusOk;
  line = KitReadFileString(list, status);
  if (status == -1 && KitErrorNumber() == kKitEndOfText) return false;
  CheckCall("KitReadFileString", status, status != kStatusOk);
  return true;
}

// Where the new entries go, and whether every one found room.
struct NewEntries {
  int32_t first_free = 1;
  bool all_stored = true;
};

// Adds a listed file that the file base lacks and the area folder holds, with its description,
// and writes its extended description file (the texts) when the description is longer than 41.
void AddListedFile(UpdateContext& context, const RefreshResult& refreshed, const std::string& name,
                   const std::string& description, const std::vector<std::string>& texts,
                   NewEntries& added) {
  if (AlreadyListed(context, name)) return;
  if (!FileIsThere(refreshed.area_path_text + name)) return;

  // The new entry starts from the element it is placed into: bytes this step does not set keep
  // what that element holds.
  KitArrayFetch(context.array_handle, added.first_free, context.element_buffer.span());
  SetFileName(context.element_buffer, name);
  context.info_block.attribute = kAttributeMaskAll;
  const int16_t found = KitFileInformation(context.info_block, refreshed.area_path_text + name);
  CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
  SetFileDate(context.element_buffer, found == 0 ? context.info_block.date : uint16_t{0});
  SetFileSize(context.element_buffer, found == 0 ? context.info_block.size : uint32_t{0});
  SetDescription(context.element_buffer, description);
  // Past the last element the store is refused; the list then keeps the description (see
  // SaveAndSettle).
  if (KitArrayStore(context.array_handle, added.first_free, context.element_buffer.span()) != 0) {
    added.all_stored = false;
  }
  ++added.first_free;

  if (description.size() <= kShortDescriptionLength) return;
  const std::string extended_path = ExtendedDescriptionPath(context.system_directory, name);
  if (FileIsThere(extended_path)) return;
  WriteExtendedDescription(extended_path, texts);
}

// The RoboFx rules: each line on its own; a line that begins with a blank is passed over.
void ImportLinesByRoboFxRules(UpdateContext& context, const RefreshResult& refreshed, int16_t list,
                              NewEntries& added) {
  std::string line;
  while (ReadListLine(list, line)) {
    if (line.starts_with(' ')) continue;
    const std::string name = ListedFileName(line);
    if (!IsPlainFileName(name)) continue;
    const std::string description = ListedDescription(line);
    AddListedFile(context, refreshed, name, description, {description}, added);
  }
}

// Another package's list: its layout is recognised from all its lines, and each entry's texts
// (its entry line's and its continuations') make its description.
void ImportEntriesOfRecognisedLayout(UpdateContext& context, const RefreshResult& refreshed,
                                     int16_t list, NewEntries& added) {
  std::vector<std::string> lines;
  for (std::string line; ReadListLine(list, line);) lines.push_back(std::move(line));
  const ListLayout layout = RecogniseListLayout(lines);
  for (const ListedEntry& entry : ReadListEntries(lines, layout)) {
    AddListedFile(context, refreshed, entry.name, JoinedDescription(entry.texts), entry.texts,
                  added);
  }
}

}  // namespace

bool ImportNewEntries(UpdateContext& context, const RefreshResult& refreshed) {
  ScreenWrite("Adding New Entries From Files.Bbs", 13, 1, kProgressAttribute);
  const int16_t list = OpenList(refreshed.area_path_text + "FILES.BBS");

  NewEntries added{.first_free = refreshed.first_free};
  if (context.options.dialect == ListDialect::kAuto) {
    ImportEntriesOfRecognisedLayout(context, refreshed, list, added);
  } else {
    ImportLinesByRoboFxRules(context, refreshed, list, added);
  }

  const int16_t closed = KitCloseFileM(list);
  CheckCall("KitCloseFileM", closed, closed != 0);
  return added.all_stored;
}

}  // namespace varnock
