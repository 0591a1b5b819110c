#include "report/call_check.h"

#include "platform/kit_error.h"
#include "report/report.h"

namespace varnock {
namespace {
int16_t last_call_result = 0;
}  // namespace

void CheckCall(std::string_view routine, int32_t result, bool failed) {
  // A 32-bit result (the array search) shows as its low 16 bits, as the report's field holds.
  last_call_result = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFF));
  if (failed) ReportUnexpectedError(routine, last_call_result, KitErrorNumber());
}

int16_t LastCallResult() { return last_call_result; }

}  // namespace varnock
