// The start and the end of the kit: the library initialisation, and the end of the process.
#pragma once

#include <cstdint>

#include "platform/kit/record_array.h"

namespace varnock {

// The first call of the process. From here on a failed allocation anywhere (or a host call refused
// for want of memory) ends the process with exit status 1 and one line on standard error, after the
// temporary files of replacements not completed are removed (the files they were to replace keep
// their old content) and the screen is completed. No std::bad_alloc is thrown. The record array's
// creation is the exception: it answers a refusal with -1, as its contract says.
void KitGuardMemory();

// The library initialisation: starts the screen on standard output, sets up the handling of SIGINT,
// SIGTERM and SIGHUP (which leave the terminal usable and no temporary file behind), and fills
// `control` with the kit's defaults. The kit error number is 0 afterwards unless the kit could not
// start, in which case nothing has been drawn.
void KitInitialize(ArrayControl& control);

// Waits `milliseconds` (a short pause of the kit), after the screen's drawing is complete.
void KitPause(int milliseconds);

// Ends the process with `status`: completes the screen (FinishScreen), removes the temporary files of
// replacements not completed, and exits. Never returns.
[[noreturn]] void KitEndProcess(int status);

// A function that KitEndProcess calls once the screen is complete, with the status and whether
// the screen was printed as text (standard output no terminal): for what a run adds after its
// final screen. None by default.
using EndOfRunWriter = void (*)(int status, bool screen_as_text);
void KitSetEndOfRunWriter(EndOfRunWriter writer);

}  // namespace varnock
