#include <string>
#include <string_view>

#include "platform/kit/kit_error.h"
#include "platform/screen/screen.h"
#include "report/call_check.h"
#include "update/area_update.h"
#include "update/update_observer.h"

namespace varnock {
namespace {
// A constant, not a std::string: nothing may allocate before the memory guard is in place.
constexpr std::string_view kWipeTail = "                              ";  // 30 blanks
}  // namespace

std::string DosUpper(std::string text) {
  for (char& c : text) {
    // Bytes outside a-z stay as they are, whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void LoadFileBase(UpdateContext& context, const AreaWork& area) {
  int32_t element = 0;
  int16_t result = KitArrayFetch(context.array_handle, element, context.element_buffer.span());
  CheckCall("KitArrayFetch", result, result != 0);

  result = KitArrayErase(context.element_buffer.span(), context.array_handle);
  CheckCall("KitArrayErase", result, result != 0);

  context.control.target_array = context.array_handle;
  context.control.element_length = 0;
  context.control.file_offset = 0;
  context.control.first = 1;
  context.control.last = kArrayElements;
  result = KitArrayRead(area.fbs_path, context.control);
  CheckCall("KitArrayRead", result, result != 0 && KitErrorNumber() != 258);
}

RefreshResult RefreshEntries(UpdateContext& context, const AreaWork& area) {
  RefreshResult refreshed;
  refreshed.area_path_text = DosUpper(area.area_path);
  refreshed.first_free = kArrayElements;
  // Made once and refilled for each entry: a large area asks for a thousand of them.
  std::string full_name;
  std::string row_text;
  // Nothing is written until the last entry is refreshed: the kit may take the files' facts ahead.
  KitBeginFactsOnly();
  for (int32_t element = 1; element <= kMaxEntries; ++element) {
    KitArrayFetch(context.array_handle, element, context.element_buffer.span());
    const std::string name = FileName(context.element_buffer);
    if (name.empty()) {
      refreshed.first_free = element;
      break;
    }
    full_name.assign(refreshed.area_path_text).append(name);
    row_text.assign("Updating ").append(full_name).append(kWipeTail);
    ScreenWrite(row_text, 12, 1, kProgressAttribute);

    UpdateObserver* observer = CurrentUpdateObserver();
    const FileEntry before = observer != nullptr ? context.element_buffer : FileEntry{};
    context.info_block.attribute = kAttributeMaskAll;
    const int16_t found = KitFileInformation(context.info_block, full_name);
    CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
    // A file that is not on the disk keeps the date and size the entry had.
    if (found == 0) {
      SetFileDate(context.element_buffer, context.info_block.date);
      SetFileSize(context.element_buffer, context.info_block.size);
    }

    const int16_t stored = KitArrayStore(context.array_handle, element, context.element_buffer.span());
    CheckCall("KitArrayStore%", stored, stored != 0);
    if (observer != nullptr) {
      observer->EntryRefreshed(element, before, context.element_buffer, found == 0);
    }
  }
  KitEndFactsOnly();
  return refreshed;
}

}  // namespace varnock
