// The test after a kit call: an unexpected failure ends the run through ReportUnexpectedError with
// the routine's name, the call's result and the kit error number. Expected outcomes (a missing file,
// the end of a text, nothing to delete) are told apart by the caller with KitErrorNumber() before it
// calls the check.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnock {

// When `failed`, reads the kit error number and reports the low 16 bits of `result` as the call's
// result (never returns then).
void CheckCall(std::string_view routine, int32_t result, bool failed);

}  // namespace varnock
