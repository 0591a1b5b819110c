/*
 * Checks the small conversions that put stored dates, code page 437 text and host text into a form
 * fit for output. The cases fall into two groups: forms that keep control characters as data,
 * quoted or escaped where the format asks for it, and forms for a screen, where a control
 * character must not survive. Most tests walk a table of input and expected output, and name the
 * failing case in the message.
 */
#include "inspect/text_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnock::inspect {
namespace {

TEST(TextFormsTest, IsoDateOfAPackedDate) {
  struct Case {
    uint16_t packed;
    std::optional<std::string> iso;
  };
  // Only a packed value of 0 counts as no date. Month 13 fits in its four bits, so the last case
  // comes out as 1990-13-00 instead of being refused.
  const std::vector<Case> cases = {
      {0, std::nullopt},                         // no date
      {(44 << 9) | (3 << 5) | 5, "2024-03-05"},  // bits 15-9 year - 1980, 8-5 month, 4-0 day
      {(0 << 9) | (1 << 5) | 1, "1980-01-01"},
      {(127 << 9) | (12 << 5) | 31, "2107-12-31"},  // the last date DOS can hold
      {(10 << 9) | (13 << 5) | 0, "1990-13-00"},    // shown as stored, not made plausible
  };
  for (const Case& c : cases) EXPECT_EQ(IsoDate(c.packed), c.iso) << "packed " << c.packed;
}

TEST(TextFormsTest, CodePage437AsDataKeepsControlsAndAsGlyphsDoesNot) {
  struct Case {
    std::string cp437;
    std::string data;
    std::string glyphs;
  };
  // Bytes from 0x80 up convert alike in both forms; the control range and 0x7F are where they
  // part. The literal is split after \x01 because the B would otherwise be read as another hex
  // digit, and the strings holding a NUL are given a length because they would end at it.
  const std::vector<Case> cases = {
      {"CAF\x82", "CAFé", "CAFé"},
      {std::string("A\x01"
                   "B"),
       std::string("A\x01"
                   "B"),
       "A☺B"},
      {"\x1b[2J", "\x1b[2J", "←[2J"},  // an escape sequence never reaches a terminal as glyphs
      {std::string("\x00\x7f\xff", 3), std::string("\x00\x7f", 2) + "\u00A0", " ⌂\u00A0"},
      {"\xb0\xfe", "░■", "░■"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437DataToUtf8(c.cp437), c.data) << c.glyphs;
    EXPECT_EQ(Cp437GlyphsToUtf8(c.cp437), c.glyphs) << c.glyphs;
  }
}

TEST(TextFormsTest, DisplayWidthCountsCharactersNotBytes) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("ABC"), 3u);
  EXPECT_EQ(DisplayWidth("CAFé"), 4u);
  // Three characters of three bytes each: 9 bytes, width 3.
  EXPECT_EQ(DisplayWidth("☺░■"), 3u);
}

TEST(TextFormsTest, CsvFieldQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string text;
    std::string field;
  };
  // Line breaks and control bytes stay as they are inside the quotes. A blank calls for quotes
  // only at either end of the text, not between words.
  const std::vector<Case> cases = {
      {"Test file", "Test file"},
      {"", ""},
      {"CAFé", "CAFé"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {std::string("bell\x07"), std::string("\"bell\x07\"")},
      {" padded", "\" padded\""},
      {"padded ", "\"padded \""},
      {"in between", "in between"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(TextFormsTest, JsonStringEscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"C:\\BBS", "\"C:\\\\BBS\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("\x00", 1), "\"\\u0000\""},
      {"CAFé ☺", "\"CAFé ☺\""},  // other characters as UTF-8
      {"/", "\"/\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.literal) << c.literal;
}

TEST(TextFormsTest, HostTextForTerminalKeepsCharactersAndDisarmsControls) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The input is UTF-8 here, not code page 437. U+009B is the one-character form of ESC [, so it
  // has to go even when it is validly encoded, and becomes a single U+FFFD. Invalid input gives
  // one U+FFFD for each byte: the overlong slash has two bytes and leaves two marks.
  const std::vector<Case> cases = {
      {"/srv/bbs/c/files/caf\u00e9.txt", "/srv/bbs/c/files/café.txt"},
      {"\x1b[31mred\x07", "←[31mred•"},       // C0 as the PC glyphs
      {"tab\there\x7f", "tab○here⌂"},         // DEL too
      {"csi\u009b2J", "csi\uFFFD2J"},         // a C1 character, as UTF-8
      {"raw\x9b" "2J", "raw\uFFFD2J"},        // a lone byte that is not UTF-8
      {"over\xc0\xaf", "over\uFFFD\uFFFD"},  // an overlong slash
      {"cut\xe2\x98", "cut\uFFFD\uFFFD"},    // a character cut short
      {"\u263a \U0001F600", "\u263a \U0001F600"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostTextForTerminal(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace varnock::inspect
