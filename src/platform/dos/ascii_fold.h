// Inside the platform: ASCII letters without regard to case, eight bytes at a time, for the hashed
// lookups that every file of a run passes through (folder listings, the record array's search).
// Only A-Z and a-z are alike; every other byte, above 127 too, is only itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnock::platform {

// A hash of the bytes, with A-Z taken as a-z when `folded`: texts alike by that rule hash alike.
// Only for lookups within one run (it depends on the byte order of the machine).
uint64_t AsciiHash(std::string_view text, bool folded);

// Whether the texts are alike but for the case of ASCII letters.
bool EqualFoldedAscii(std::string_view a, std::string_view b);

}  // namespace varnock::platform
