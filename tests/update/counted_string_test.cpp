/*
 * Checks the text fields and numbers of a FileEntry against its raw bytes. A text field is a
 * length byte followed by a fixed number of characters, so the tests look at both sides of its
 * limits: what a setter pads or cuts, and how far a reader goes when the length byte claims too
 * much. Numbers are checked byte by byte for their order and place.
 */
#include "update/counted_string.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "update/file_entry.h"

namespace varnock {
namespace {

TEST(CountedStringTest, StoringAbcZipIntoFileNamePadsWithBlanks) {
  FileEntry entry;
  SetFileName(entry, "ABC.ZIP");
  const std::vector<uint8_t> expected = {0x07, 0x41, 0x42, 0x43, 0x2E, 0x5A, 0x49,
                                         0x50, 0x20, 0x20, 0x20, 0x20, 0x20};
  // The name field takes 13 bytes: the length 7, seven characters and five blanks that fill it up
  // to twelve.
  EXPECT_EQ(std::vector<uint8_t>(entry.bytes.begin(), entry.bytes.begin() + 13), expected);
  EXPECT_EQ(entry.bytes[13], 0) << "the byte after the field is not the field's";
  EXPECT_EQ(FileName(entry), "ABC.ZIP");
}

TEST(CountedStringTest, LongDescriptionKeepsItsFirstFiftyCharacters) {
  FileEntry entry;
  const std::string sixty(60, 'd');
  SetDescription(entry, std::string(50, 'x') + "0123456789");
  EXPECT_EQ(entry.bytes[kDescriptionOffset], 50);
  EXPECT_EQ(Description(entry), std::string(50, 'x'));
  SetDescription(entry, sixty);
  EXPECT_EQ(Description(entry), std::string(50, 'd'));
}

TEST(CountedStringTest, ReadingNeverPassesTheField) {
  struct Case {
    std::vector<uint8_t> field;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, 'A', 'B'}, ""},
      {{2, 'A', 'B', 'C'}, "AB"},
      {{200, 'A', 'B', 'C'}, "ABC"},  // length byte past the field: the field's characters
      {{255}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The conditional turns the byte into an int, so it prints as a number; -1 stands for the
    // empty field, which has no first byte to index.
    EXPECT_EQ(ReadCountedField(c.field), c.text) << "length byte " << (c.field.empty() ? -1 : c.field[0]);
  }
  // The same rule on a real entry: length 200, but only bytes 1 to 12 ('b' to 'm') belong to the
  // name, so the 'Z' in byte 13 must not appear.
  FileEntry entry;
  entry.bytes[0] = 200;
  for (int i = 1; i < 13; ++i) entry.bytes[i] = static_cast<uint8_t>('a' + i);
  entry.bytes[13] = 'Z';
  EXPECT_EQ(FileName(entry), "bcdefghijklm");
}

TEST(CountedStringTest, CountedFormCapsAt255) {
  EXPECT_EQ(CountedForm("AB"), std::string("\x02" "AB"));
  const std::string counted = CountedForm(std::string(300, 'q'));
  // The cast is needed where char is signed: there the byte 0xFF would compare as -1, not 255.
  EXPECT_EQ(static_cast<uint8_t>(counted[0]), 255);
  EXPECT_EQ(counted.size(), 256u);
}

TEST(FileEntryTest, NumbersAreLittleEndianAndOtherBytesStay) {
  FileEntry entry;
  // Giving byte i the value i makes a stray write show up in the comparison below, which skips
  // only the date (15 and 16) and the size (17 to 20).
  for (std::size_t i = 0; i < entry.bytes.size(); ++i) entry.bytes[i] = static_cast<uint8_t>(i);
  const FileEntry before = entry;
  SetFileDate(entry, 0x5A21);
  SetFileSize(entry, 0x01020304);
  EXPECT_EQ(entry.bytes[15], 0x21);
  EXPECT_EQ(entry.bytes[16], 0x5A);
  EXPECT_EQ(entry.bytes[17], 0x04);
  EXPECT_EQ(entry.bytes[20], 0x01);
  EXPECT_EQ(FileDate(entry), 0x5A21);
  EXPECT_EQ(FileSize(entry), 0x01020304u);
  for (std::size_t i = 0; i < entry.bytes.size(); ++i) {
    if (i >= 15 && i < 21) continue;
    EXPECT_EQ(entry.bytes[i], before.bytes[i]) << "byte " << i;
  }
  // Low byte first this is 0xFC18, or 64536; read as a signed 16-bit number it is 64536 - 65536 =
  // -1000.
  entry.bytes[kCounterOffset] = 0x18;
  entry.bytes[kCounterOffset + 1] = 0xFC;
  EXPECT_EQ(Counter(entry), -1000);
}

}  // namespace
}  // namespace varnock
