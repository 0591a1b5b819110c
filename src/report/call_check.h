// The test after a kit call: the result is kept as the last call result, and an unexpected failure
// ends the run through ReportUnexpectedError with the routine's name, the result and the kit error
// number. Expected outcomes (a missing file, the end of a text, nothing to delete) are told apart by
// the caller with KitErrorNumber() before it calls the check.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnock {

// Stores the low 16 bits of `result` as the last call result; when `failed`, reads the kit error
// number and reports (never returns then).
void CheckCall(std::string_view routine, int32_t result, bool failed);

// The last call result: the result of the most recent checked call, 16-bit signed.
int16_t LastCallResult();

}  // namespace varnock
