// Inside the platform: a host time as MS-DOS packs it.
#pragma once

#include <cstdint>

namespace varnock::platform {

struct DosDateTime {
  uint16_t date = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
  uint16_t time = 0;  // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
};

// The packed form of a broken-down local time; before 1980 it is 1980-01-01 00:00:00, after 2107
// it is 2107-12-31 23:59:58.
DosDateTime PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

// The packed form of seconds since the epoch, in local time.
DosDateTime DosDateTimeFromEpoch(int64_t seconds);

}  // namespace varnock::platform
