// The unexpected-error report and the stop that follows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnock {

// Exit statuses of a run, for batch jobs: the work was done; the run could not start; the
// unexpected-error report stopped it.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotStarted = 1;
inline constexpr int kExitStopped = 2;

// Clears the screen and writes, at the cursor in the console's default colours, the report naming the
// routine, its result and the kit error number, then the stop line ("STOP in module VARNOCK  at
// address XXXX:XXXX") and, only when standard input and output are both the console, "Hit any key to
// return to system" and a wait for one key. Ends the process with kExitStopped.
[[noreturn]] void ReportUnexpectedError(std::string_view routine, int16_t result, int16_t error_number);

// The area at work (number and name as the file-area list holds it), named by the line on standard
// error that a stop writes; number 0: none (before the first area and after the last).
void SetStopArea(int32_t number, std::string_view name);

// The line on standard error that tells the sysop what stopped the run or ended it early, and what
// to do: "varnock: " and `text`. With a line observer set, the observer takes it instead.
void TellSysop(std::string_view text);
using SysopLineObserver = void (*)(std::string_view line);
void SetSysopLineObserver(SysopLineObserver observer);
// A warning for the sysop on standard error ("varnock: warning: " and `text`), or to the line
// observer; the run goes on.
void WarnSysop(std::string_view text);
// The last line told (empty when none was).
const std::string& LastSysopLine();

// The text of the line for a stop with the report: the area at work, the kit call, the file it
// was about (DOS name and host path) and the cause in words with what to do.
std::string StopCauseText(std::string_view routine, int16_t error_number);

// A function told of the report before it is shown, for a preview of a run; none in a normal run.
using StopObserver = void (*)(std::string_view routine, int16_t result, int16_t error_number);
void SetStopObserver(StopObserver observer);

}  // namespace varnock
