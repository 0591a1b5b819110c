#include "platform/dos/dos_time.h"

#include <array>
#include <climits>
#include <cstdint>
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

// Days since 1970-01-01 of a civil date (the inverse of CivilFromDays).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// What the C library makes of a second: its broken-down local time, and the seconds to add to the
// second for that local time read as if it were UTC (the offset, leap seconds of a "right/" zone
// included). False when the library cannot convert it.
bool LocalTime(int64_t seconds, std::tm& local, int64_t& shift) {
  const auto when = static_cast<std::time_t>(seconds);
  if (localtime_r(&when, &local) == nullptr) return false;
  const int64_t as_utc =
      DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  shift = as_utc - seconds;
  return true;
}

// The shift of local time (LocalTime) of the UTC days asked about, by day. The files of an area
// share few days, and asking the C library for each (a lock, the zone's rules, every field of the
// date) cost more than the stat of the file. A day's shift is kept only when the first and the last
// second of the day agree on it: no zone of the tz database changes its offset twice within one UTC
// day and back, so then it holds for every second of the day. A day on which the offset changes is
// asked of the library second by second.
struct ShiftMemo {
  static constexpr std::size_t kDays = 8192;  // 22 years of days without two sharing a slot
  struct Day {
    int64_t day = INT64_MIN;
    int64_t shift = 0;
  };
  std::array<Day, kDays> days;
  // The zone in force when they were asked, as tzset() left it (a change of TZ takes effect for
  // localtime_r only through tzset(), which sets these anew).
  const char* standard_name = nullptr;
  const char* summer_name = nullptr;
  long zone_seconds = 0;
  int summer_time = 0;
  bool SameZone() const {
    return standard_name == tzname[0] && summer_name == tzname[1] && zone_seconds == timezone &&
           summer_time == daylight;
  }
  void TakeZone() {
    if (SameZone()) return;
    days.fill(Day{});
    standard_name = tzname[0];
    summer_name = tzname[1];
    zone_seconds = timezone;
    summer_time = daylight;
  }
};

DosDateTime PackLocalTime(int64_t local_seconds) {
  const int64_t days = FloorDivide(local_seconds, 86400);
  const int64_t of_day = local_seconds - days * 86400;
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  return PackDosDateTime(year, month, day, static_cast<int>(of_day / 3600),
                         static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
}

DosDateTime PackTm(const std::tm& local) {
  // A leap second (60) would carry into the minute field.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, second);
}

}  // namespace

DosDateTime DosDateTimeFromEpoch(int64_t seconds) {
  static auto* const memo = new ShiftMemo();
  const int64_t day = FloorDivide(seconds, 86400);
  ShiftMemo::Day& slot = memo->days[static_cast<std::size_t>(day) % ShiftMemo::kDays];
  if (slot.day == day && memo->SameZone()) return PackLocalTime(seconds + slot.shift);
  std::tm local{};
  int64_t shift = 0;
  if (!LocalTime(seconds, local, shift)) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
  // The library has settled the zone by now (its first call reads it).
  memo->TakeZone();
  // Days far beyond any file's time (where the day's ends would overflow) are not kept.
  constexpr int64_t kFarDays = int64_t{1} << 40;
  std::tm first{};
  std::tm last{};
  int64_t first_shift = 0;
  int64_t last_shift = 0;
  if (day > -kFarDays && day < kFarDays && LocalTime(day * 86400, first, first_shift) &&
      LocalTime(day * 86400 + 86399, last, last_shift) && first_shift == shift &&
      last_shift == shift) {
    slot = ShiftMemo::Day{day, shift};
  }
  return PackTm(local);
}

}  // namespace varnock::platform
