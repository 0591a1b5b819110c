// The start and the end of the kit: the library initialisation, and the end of the process.
#pragma once

#include <cstdint>

#include "platform/kit/record_array.h"

namespace varnock {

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

}  // namespace varnock
