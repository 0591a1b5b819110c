#include "driver/area_loop.h"

#include <string>

#include "driver/area_record.h"
#include "driver/selection.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "report/call_check.h"
#include "report/report.h"
#include "update/area_update.h"
#include "update/update_observer.h"

namespace varnock {
namespace {

constexpr uint8_t kMemoryMessageAttribute = 143;  // bright white on black, blinking
constexpr int16_t kRecordLength = static_cast<int16_t>(kAreaRecordLength);

std::string AreaListPath(const RunState& state) {
  return state.system_directory + "\\ROBODATA\\FILEBASE.DAT";
}

int16_t OpenAreaList(const RunState& state) {
  const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyWrite, AreaListPath(state));
  CheckCall("KitOpenRandom", handle, handle < 0);
  // The record length is set on the handle right after opening, because KitRecordCount and the
  // later KitGet calls are given no length for it.
  const int16_t typed = KitSetRecordType(kRecordLength, handle);
  CheckCall("KitSetRecordType%", typed, typed != 0);
  return handle;
}

// Every whole record is an area. (Counting one less left the last area of the list unmaintained.)
int32_t CountAreas(const RunState& state) {
  const int16_t handle = OpenAreaList(state);
  const int32_t highest_area = KitRecordCount(handle);
  const int16_t closed = KitCloseFileM(handle);
  CheckCall("KitCloseFileM", closed, closed != 0);
  return highest_area;
}

// Expanded memory first, conventional memory second.
int16_t CreateFileBaseArray(RunState& state) {
  state.control.first = kArrayElements;
  state.control.element_length = static_cast<uint16_t>(kFileEntryLength);
  state.control.mode = -1;
  const int16_t created = KitArrayCreate(state.element_buffer.span(), state.control);
  if (created > 0) return created;
  // Other refusals leave the handle 0, which the first array operation then reports.
  if (created != -1) return 0;
  state.control.mode = 1;
  const int16_t second = KitArrayCreate(state.element_buffer.span(), state.control);
  if (second > 0) return second;
  ClearScreen();
  ScreenWrite("Could Not Allocate Enough Memory For Array!", 1, 1, kMemoryMessageAttribute);
  TellSysop("ended early: not enough memory for the file-base array (" +
            std::to_string(kArrayElements) + " entries of " + std::to_string(kFileEntryLength) +
            " bytes); give the run more memory (ulimit -v, MemoryMax= of the service)");
  KitEndProcess(kExitNotStarted);
}

void UpdateArea(RunState& state, int32_t area_number, const AreaRecord& record) {
  ScreenWrite("Working On Area # " + std::to_string(area_number) + " - " + AreaName(record) +
                  std::string(30, ' '),
              11, 1, kProgressAttribute);
  AreaWork area;
  area.area_path = AreaPath(record);
  area.keep_files_bbs = KeepFilesBbs(record) != 0;
  area.fbs_path = FbsPath(state.system_directory, FileBaseName(record));
  if (UpdateObserver* observer = CurrentUpdateObserver()) observer->AreaStarted(area_number, area);
  SetStopArea(area_number, AreaName(record));
  if (state.summary != nullptr) state.summary->AreaNamed(AreaName(record));

  UpdateContext context{state.control,      state.element_buffer,   state.info_block,
                        state.array_handle, state.system_directory, state.write_files_bbs,
                        state.options};
  // When another program (a node of the BBS) changed the file base or FILES.BBS after the update
  // read it, the update starts again from the load, so that its change is kept; after the last
  // restart such a change is reported.
  for (int restarts = 0;; ++restarts) {
    if (restarts > 0 && state.summary != nullptr) state.summary->AreaStartsAgain();
    for (int row = 12; row <= 15; ++row) {
      ScreenWrite(std::string(80, ' '), row, 1, kProgressAttribute);
    }
    LoadFileBase(context, area);
    const RefreshResult refreshed = RefreshEntries(context, area);
    const bool all_stored = ImportNewEntries(context, refreshed);
    if (SaveAndSettle(context, area, refreshed, all_stored, restarts < kMostRestarts) ==
        SaveOutcome::kSaved) {
      break;
    }
  }
  SetStopArea(0, {});
}

}  // namespace

// For "C:\BBS" and "Main" the result is C:\BBS\ROBODATA\MAIN.FBS; the system directory is
// upper-cased along with the rest.
std::string FbsPath(std::string_view system_directory, std::string_view file_base_name) {
  std::string path(system_directory);
  path.append("\\ROBODATA\\").append(file_base_name).append(".Fbs");
  return DosUpper(std::move(path));
}

void RunAreas(RunState& state, std::string_view selector) {
  const int32_t highest_area = CountAreas(state);
  const AreaRange range = SelectAreas(selector, highest_area);
  ScreenWrite("Processing Area(s) " + std::to_string(range.first_area) + " To " +
                  std::to_string(range.last_area),
              10, 1, kProgressAttribute);

  state.array_handle = CreateFileBaseArray(state);

  // Opened a second time and held, with writing denied to others, until the last area is done.
  const int16_t list = OpenAreaList(state);
  AreaRecord record;
  // Counted in 64 bits, so that a last area of INT32_MAX ends the loop rather than wrapping round.
  for (int64_t area = range.first_area; area <= range.last_area; ++area) {
    const auto area_number = static_cast<int32_t>(area);
    const int16_t got = KitGet(record.bytes, area_number, list);
    // Checked before the record is used, because the same buffer still holds the area before.
    CheckCall("KitGet%", got, got != 0);
    UpdateArea(state, area_number, record);
  }
  const int16_t closed = KitCloseFileM(list);
  CheckCall("KitCloseFileM", closed, closed != 0);
  const int16_t released = KitArrayRelease(state.array_handle);
  CheckCall("KitArrayRelease", released, released != 0);
}

}  // namespace varnock
