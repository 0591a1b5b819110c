// Inside the platform: the final screen as plain text, for a standard output that is not a terminal.
#pragma once

#include <string>

#include "platform/screen/screen_model.h"

namespace varnock::platform {

// Rows 1 to the last non-empty row, each as UTF-8 glyphs with trailing blanks cut and ended by a line
// feed; empty for a blank screen.
std::string ScreenAsText(const ScreenModel& model);

}  // namespace varnock::platform
