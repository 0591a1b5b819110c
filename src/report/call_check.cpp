#include "report/call_check.h"

#include "platform/kit/kit_error.h"
#include "report/report.h"

namespace varnock {

void CheckCall(std::string_view routine, int32_t result, bool failed) {
  if (!failed) return;
  // A 32-bit result (the array search) shows as its low 16 bits, as the report's field holds.
  const auto low_bits = static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFF);
  ReportUnexpectedError(routine, static_cast<int16_t>(low_bits), KitErrorNumber());
}

}  // namespace varnock
