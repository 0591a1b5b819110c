// Plain output on the process's standard output, for what is printed before the screen starts
// (--help, --version, a usage error).
#pragma once

#include <string_view>

namespace varnock {

// Writes the text (UTF-8) to standard output whole; false when it could not be written.
bool WriteStandardOutput(std::string_view text);

// The same on standard error (a usage error).
bool WriteStandardError(std::string_view text);

}  // namespace varnock
