// TrimText: a text without its leading and trailing blanks, TABs and NUL characters.
#pragma once

#include <string>
#include <string_view>

namespace varnock {

// Removes the blanks (32), TABs (9) and NULs (0) at both ends; what lies between stays as it is. A
// text made only of them, or an empty text, gives the empty text.
std::string TrimText(std::string_view text);
// The same, in place: a view into `text`.
std::string_view TrimmedView(std::string_view text);

}  // namespace varnock
