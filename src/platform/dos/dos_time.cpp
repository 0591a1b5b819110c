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

namespace {

// The civil date of a day counted from 1970-01-01 (the proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t FloorDivide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The local offset from UTC of the last quarter hour asked about. Every zone changes its offset
// only at a whole quarter hour of UTC, so within one the offset holds; the files of an area share
// few quarter hours, and asking the C library for each (a lock and a look at TZ every time) cost
// more than the stat of the file.
struct OffsetMemo {
  bool valid = false;
  int64_t quarter = 0;
  long offset_seconds = 0;
  // The zone in force when it was asked, as tzset() left it (a change of TZ takes effect for
  // localtime_r only through tzset(), which sets these anew).
  const char* standard_name = nullptr;
  const char* summer_name = nullptr;
  long zone_seconds = 0;
  bool SameZone() const {
    return standard_name == tzname[0] && summer_name == tzname[1] && zone_seconds == timezone;
  }
};

}  // namespace

DosDateTime DosDateTimeFromEpoch(int64_t seconds) {
  static OffsetMemo memo;
  const int64_t quarter = FloorDivide(seconds, 900);
  if (!memo.valid || memo.quarter != quarter || !memo.SameZone()) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
    memo = OffsetMemo{true, quarter, local.tm_gmtoff, tzname[0], tzname[1], timezone};
    // A leap second (60) would carry into the minute field.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, second);
  }
  const int64_t local_seconds = seconds + memo.offset_seconds;
  const int64_t days = FloorDivide(local_seconds, 86400);
  const int64_t of_day = local_seconds - days * 86400;
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  return PackDosDateTime(year, month, day, static_cast<int>(of_day / 3600),
                         static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
}

}  // namespace varnock::platform
