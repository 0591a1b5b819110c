// Code page 437, the PC character set, and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnock {

// The glyph of a byte as the PC screen shows it, in UTF-8: 1-31 and 127 are the PC's graphic glyphs
// (never control codes), 0 is a blank, 0xFF the no-break space.
std::string_view Cp437Glyph(uint8_t byte);

// A code page 437 text (a DOS name) in UTF-8: bytes below 0x80 stay as they are, bytes from 0x80 on
// become their glyphs. For the screen, where control bytes must show as glyphs, use Cp437Glyph.
std::string Cp437ToUtf8(std::string_view text);

// A UTF-8 text in code page 437, or nothing when it is not valid UTF-8 or holds a character that code
// page 437 lacks. ASCII maps to itself (control characters included); other characters take the byte
// from 0x80 to 0xFF whose glyph they are (the glyphs of 1-31 and 127 stand for no byte here, so that a
// host name never turns into a control byte).
std::optional<std::string> Utf8ToCp437(std::string_view text);

}  // namespace varnock
