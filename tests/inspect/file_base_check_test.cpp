/*
 * Builds file bases in memory, damages single bytes of them, and checks three things: the findings
 * reported, the names that count as entries, and the sentence that describes a finding. A file
 * base here is a row of records of 146 bytes, and its entries end at the first empty name, after
 * 1,024 records or at the last whole record, whichever comes first. Records are numbered from 1,
 * and a finding about the file or folder as a whole has record 0.
 */
#include "inspect/file_base_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "inspect/inspect_fixture.h"

namespace varnock::inspect {

// For the failure messages of gtest.
void PrintTo(const Finding& finding, std::ostream* os) {
  *os << "{kind " << static_cast<int>(finding.kind) << ", record " << finding.record << ", count "
      << finding.count << ", \"" << finding.text << "\"}";
}

namespace {

using testing::Bytes;
using testing::EntryBytes;
using testing::Join;

Bytes Entry(const std::string& name) {
  return EntryBytes(name, 0, 0, 0, "d");
}

// Works on its own copy, so the bytes passed in stay as they were. The offset is not checked and
// must lie inside them: within a record, 0 is the name's length byte and 58 the description's.
Bytes WithByte(Bytes bytes, std::size_t offset, uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

struct FindingCase {
  const char* what;
  Bytes file;
  // Compared as a list, so the order of the findings counts as well as their content.
  std::vector<Finding> expected;  // kind, record, count, text
};

TEST(FileBaseCheckTest, EachFaultIsFoundAndACleanBasePasses) {
  const Bytes three = Join({Entry("A.ZIP"), Entry("B.ZIP"), Entry("C.ZIP")});
  std::vector<Bytes> many;
  for (int i = 0; i < 1030; ++i) many.push_back(Entry("F" + std::to_string(i) + ".ZIP"));

  // The numbers follow from the record size: three records are 438 bytes, and 8 more make the 446
  // reported as text. Of 1,030 records the first past the limit is 1025, which leaves 6. After an
  // empty record 2, only the used records 3 and 5 are counted, not the empty 4. A length byte
  // equal to its field, 12 or 50, is no fault, but one more is.
  const std::vector<FindingCase> cases = {
      {"clean", three, {}},
      {"empty file", {}, {}},
      {"empty record at the end only", Join({Entry("A.ZIP"), Bytes(146, 0)}), {}},
      {"8 trailing bytes",
       Join({three, Bytes(8, 'x')}),
       {{FindingKind::kTrailingBytes, 0, 8, "446"}}},
      {"shorter than one record", Bytes(100, 0), {{FindingKind::kTrailingBytes, 0, 100, "100"}}},
      {"empty name before two used records",
       Join({Entry("A.ZIP"), Bytes(146, 0), Entry("C.ZIP"), Bytes(146, 0), Entry("E.ZIP")}),
       {{FindingKind::kEmptyNameBeforeEnd, 2, 2, ""}}},
      {"1,030 records", Join(many), {{FindingKind::kRecordsPastLimit, 1025, 6, ""}}},
      {"name length byte 13",
       Join({Entry("A.ZIP"), WithByte(Entry("LONGNAME.ZIP"), 0, 13)}),
       {{FindingKind::kNameLengthPastField, 2, 13, "LONGNAME.ZIP"}}},
      {"name length byte 12 fits", WithByte(Entry("LONGNAME.ZIP"), 0, 12), {}},
      {"description length byte 51",
       WithByte(Entry("A.ZIP"), 58, 51),
       {{FindingKind::kDescriptionLengthPastField, 1, 51, "A.ZIP"}}},
      {"description length byte 50 fits", WithByte(Entry("A.ZIP"), 58, 50), {}},
      {"several at once",
       Join({WithByte(Entry("A.ZIP"), 58, 255), Bytes(146, 0), Entry("C.ZIP"), Bytes(3, 0)}),
       {{FindingKind::kTrailingBytes, 0, 3, "441"},
        {FindingKind::kEmptyNameBeforeEnd, 2, 1, ""},
        {FindingKind::kDescriptionLengthPastField, 1, 255, "A.ZIP"}}},
  };
  for (const FindingCase& c : cases) {
    EXPECT_EQ(CheckFileBaseBytes(c.file), c.expected) << c.what;
  }
}

TEST(FileBaseCheckTest, EntryNamesStopAtTheFirstEmptyNameAndAt1024) {
  EXPECT_EQ(EntryNames(Join({Entry("A.ZIP"), Entry("b.zip"), Bytes(146, 0), Entry("D.ZIP")})),
            (std::vector<std::string>{"A.ZIP", "b.zip"}));
  // The 100 bytes after the first record are not a whole record, so they yield no name although
  // they are not empty.
  EXPECT_EQ(EntryNames(Join({Entry("A.ZIP"), Bytes(100, 'x')})),
            (std::vector<std::string>{"A.ZIP"}));
  std::vector<Bytes> many;
  for (int i = 0; i < 1030; ++i) many.push_back(Entry("F" + std::to_string(i)));
  const std::vector<std::string> names = EntryNames(Join(many));
  ASSERT_EQ(names.size(), 1024u);
  // Numbering starts at F0, so the 1,024th name is F1023, and F1024 to F1029 are left out.
  EXPECT_EQ(names.back(), "F1023");
}

TEST(FileBaseCheckTest, DescriptionsNameTheRecordAndTheCount) {
  struct Case {
    Finding finding;
    std::string text;
  };
  // Which fields a sentence uses depends on the kind: the count is a number of bytes, of records
  // or a length byte, and the text is a file size, a name or a path. Names keep their padding
  // blanks, and bytes of code page 437 come out as UTF-8, 0x82 as é.
  const std::vector<Case> cases = {
      {{FindingKind::kTrailingBytes, 0, 8, "446"},
       "8 bytes after the last whole record (the size, 446 bytes, is not a multiple of 146); "
       "varnock "
       "ignores them and drops them when it saves"},
      {{FindingKind::kEmptyNameBeforeEnd, 5, 1, ""},
       "record 5 has an empty name, but 1 used record follows it; varnock ends the file base there "
       "and "
       "drops the rest when it saves"},
      {{FindingKind::kNameLengthPastField, 2, 200, "GONE.ZIP    "},
       "record 2: the name's length byte is 200, more than its field holds (12); the name reads as "
       "\"GONE.ZIP    \""},
      {{FindingKind::kFileMissing, 3, 0, "C:\\FILES\\CAF\x82.ZIP"},
       "record 3: C:\\FILES\\CAFé.ZIP is not in the area folder"},
      {{FindingKind::kAreaFolderMissing, 0, 0, std::string("\"C:\\X\x1b\\\"")},
       "the area folder \"C:\\X←\\\" does not exist"},  // no control byte reaches a terminal
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeFinding(c.finding), c.text);
}

}  // namespace
}  // namespace varnock::inspect
