#include "platform/dos/dos_time.h"

#include <ctime>

namespace varnock::platform {

DosDateTime PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDosDateTime(2107, 12, 31, 23, 59, 58);
  DosDateTime packed;
  packed.date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  packed.time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return packed;
}

DosDateTime DosDateTimeFromEpoch(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
  // A leap second (60) would carry into the minute field.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, second);
}

}  // namespace varnock::platform
