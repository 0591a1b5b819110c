// The DOS date and time of a host file time, in local time, across the changes of a zone's offset.
#include "platform/dos/dos_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace varnock::platform {
namespace {

// The packing straight from the C library, as the reference.
DosDateTime ByLocaltime(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
}

// Days since 1970-01-01 of a civil date, counted out day by day from the year's start.
int64_t DaysFromCivilForTest(int year, int month, int day) {
  const auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  return days + day - 1;
}

// Sets TZ for the test and puts back what was there.
class ZoneScope {
 public:
  ZoneScope() : had_(std::getenv("TZ") != nullptr), saved_(had_ ? std::getenv("TZ") : "") {}
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_;
  std::string saved_;
};

TEST(DosDateTimeFromEpoch, AgreesWithLocalTimeAcrossOffsetChanges) {
  ZoneScope scope;
  // Zones with summer time, with half-hour offsets and a half-hour summer shift, and UTC; the
  // times run through 1979 to 2110 in steps that hit every minute of the quarter hours around the
  // changes, in one order and back again, so that a remembered offset is asked both ways.
  for (const char* zone : {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "UTC"}) {
    scope.Set(zone);
    int64_t checked = 0;
    for (int64_t seconds = 283'000'000; seconds < 4'420'000'000; seconds += 86'400 * 13 + 421) {
      for (int64_t step = -7200; step <= 7200; step += 61) {
        const int64_t t = seconds + step;
        const DosDateTime got = DosDateTimeFromEpoch(t);
        const DosDateTime want = ByLocaltime(t);
        ASSERT_EQ(got.date, want.date) << zone << " at " << t;
        ASSERT_EQ(got.time, want.time) << zone << " at " << t;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// The seconds at which the zone in force changes its offset between two times: each hour is asked
// of the C library, and a change is narrowed down to its second.
std::vector<int64_t> OffsetChanges(int64_t from, int64_t to) {
  const auto offset = [](int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
  };
  std::vector<int64_t> changes;
  for (int64_t hour = from; hour < to; hour += 3600) {
    if (offset(hour) == offset(hour + 3600)) continue;
    int64_t before = hour;  // the last second known to have the old offset
    int64_t after = hour + 3600;
    while (after - before > 1) {
      const int64_t middle = before + (after - before) / 2;
      (offset(middle) == offset(hour) ? before : after) = middle;
    }
    changes.push_back(after);
  }
  return changes;
}

TEST(DosDateTimeFromEpoch, AgreesWithLocalTimeAroundEveryChangeOfOffset) {
  ZoneScope scope;
  // Zones that change at a minute past the hour (so not at a quarter hour of UTC), one with a
  // half-hour offset, and one with a half-hour summer shift. Around each change the seconds are
  // asked in an order that remembers the day before the change and then asks after it, and the
  // other way round.
  for (const char* zone : {"America/St_Johns", "America/Moncton", "Asia/Gaza", "Antarctica/Casey",
                           "Australia/Lord_Howe", "Europe/Berlin"}) {
    scope.Set(zone);
    const std::vector<int64_t> changes = OffsetChanges(315'532'800, 1'893'456'000);  // 1980-2030
    ASSERT_FALSE(changes.empty()) << zone;
    for (const int64_t change : changes) {
      const int64_t day_start = change - ((change % 86400) + 86400) % 86400;
      for (const int64_t t : {day_start, change - 61, change - 1, change, change + 1, change + 61,
                              day_start + 86399, change - 1, change + 3600, change - 3600}) {
        const DosDateTime got = DosDateTimeFromEpoch(t);
        const DosDateTime want = ByLocaltime(t);
        ASSERT_EQ(got.date, want.date) << zone << " at " << t << " (change at " << change << ")";
        ASSERT_EQ(got.time, want.time) << zone << " at " << t << " (change at " << change << ")";
      }
    }
  }
}

TEST(DosDateTimeFromEpoch, AgreesWithLocalTimeAcrossLeapSeconds) {
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) {
    GTEST_SKIP() << "no zone with leap seconds installed (right/UTC)";
  }
  ZoneScope scope;
  scope.Set("right/UTC");
  // Every second of the last two minutes of each half year from 1980 to 2020, in a zone that counts
  // leap seconds (its clock lags UTC's day by up to 27 seconds), each day first asked at noon.
  for (int year = 1980; year < 2020; ++year) {
    for (const int64_t day_end :
         {DaysFromCivilForTest(year, 7, 1), DaysFromCivilForTest(year + 1, 1, 1)}) {
      const int64_t end = day_end * 86400;
      DosDateTimeFromEpoch(end - 43200);
      for (int64_t t = end - 120; t < end + 60; ++t) {
        const DosDateTime got = DosDateTimeFromEpoch(t);
        const DosDateTime want = ByLocaltime(t);
        ASSERT_EQ(got.date, want.date) << "at " << t;
        ASSERT_EQ(got.time, want.time) << "at " << t;
      }
    }
  }
}

TEST(DosDateTimeFromEpoch, ClampsToTheDosRange) {
  ZoneScope scope;
  scope.Set("UTC");
  EXPECT_EQ(DosDateTimeFromEpoch(0).date, PackDosDateTime(1980, 1, 1, 0, 0, 0).date);
  EXPECT_EQ(DosDateTimeFromEpoch(4'420'000'000).date, PackDosDateTime(2107, 12, 31, 0, 0, 0).date);
}

}  // namespace
}  // namespace varnock::platform
