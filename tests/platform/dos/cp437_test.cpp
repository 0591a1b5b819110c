#include "platform/dos/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock {
namespace {

TEST(Cp437Test, GlyphsOfThePcScreen) {
  struct Case {
    uint8_t byte;
    std::string glyph;
  };
  const std::vector<Case> cases = {
      {0x00, " "},          // NUL shows as a blank
      {0x01, "☺"},          // the control range is PC graphics, not controls
      {0x07, "•"},
      {0x0A, "◙"},
      {0x0D, "♪"},
      {0x1B, "←"},          // ESC never reaches the terminal as ESC
      {0x20, " "},
      {0x41, "A"},
      {0x7F, "⌂"},
      {0x82, "é"},
      {0xB3, "│"},
      {0xDB, "█"},
      {0xFE, "■"},          // the wipe's solid block
      {0xFF, "\u00A0"},     // the no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << "byte " << int{c.byte};
}

TEST(Cp437Test, NoGlyphIsAControlByte) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const std::string_view glyph = Cp437Glyph(static_cast<uint8_t>(byte));
    ASSERT_FALSE(glyph.empty()) << byte;
    for (char c : glyph) {
      const auto unit = static_cast<uint8_t>(c);
      EXPECT_FALSE(unit < 0x20 || unit == 0x7F) << "byte " << byte;
    }
  }
}

TEST(Cp437Test, TextToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \xFE"), "Café ■");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

TEST(Cp437Test, Utf8ToCp437RoundTripsTheUpperHalf) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << "byte " << byte;
  }
}

TEST(Cp437Test, Utf8ToCp437KeepsAscii) {
  EXPECT_EQ(Utf8ToCp437("FILES.BBS\t\r\n"), "FILES.BBS\t\r\n");
  EXPECT_EQ(Utf8ToCp437("é.TXT"), "\x82.TXT");
}

TEST(Cp437Test, Utf8ToCp437RejectsInvalidOrForeignText) {
  for (const char* bad : {
           "\x80",              // a continuation byte alone
           "\xC3",              // a sequence cut short
           "\xC3\x28",          // a lead byte without its continuation
           "\xFF",              // never a UTF-8 byte
           "\xE2\x82",          // three-byte sequence cut short
           "€",                 // valid UTF-8 that code page 437 lacks
           "\xF0\x9F\x98\x80",  // an emoji
       }) {
    EXPECT_EQ(Utf8ToCp437(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace varnock
