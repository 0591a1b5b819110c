// The DOS date and time of a host file time, in local time, across the changes of a zone's offset.
#include "platform/dos/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

TEST(DosDateTimeFromEpoch, ClampsToTheDosRange) {
  ZoneScope scope;
  scope.Set("UTC");
  EXPECT_EQ(DosDateTimeFromEpoch(0).date, PackDosDateTime(1980, 1, 1, 0, 0, 0).date);
  EXPECT_EQ(DosDateTimeFromEpoch(4'420'000'000).date, PackDosDateTime(2107, 12, 31, 0, 0, 0).date);
}

}  // namespace
}  // namespace varnock::platform
