// Plain output on the process's standard output, for what is printed before the screen starts
// (--help, --version) and for the companion command's reports.
#pragma once

#include <string_view>

namespace varnock {

// Writes the text (UTF-8) to standard output whole; false when it could not be written.
bool WriteStandardOutput(std::string_view text);

// True when standard output is a terminal and TERM is set and not "dumb": where the screen is drawn
// and a long report may go through a pager.
bool StandardOutputIsTerminal();

// False when NO_COLOR is set (to anything but the empty text): no colours anywhere then.
bool ColoursWanted();

// Writes the text through the pager that PAGER names (run by the shell) when standard output is a
// terminal and PAGER is set; otherwise, or when the pager cannot be started, as
// WriteStandardOutput. False when the text could not be written (a pager that quits early is no
// failure).
bool WritePagedStandardOutput(std::string_view text);

}  // namespace varnock
