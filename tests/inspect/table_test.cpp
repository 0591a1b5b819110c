/*
 * Pins the exact text that a table of typed cells gives as aligned columns, as CSV and as JSON.
 * One sample table goes through all three renderers, so the tests differ in how the same null,
 * boolean, code page 437 byte and control byte come out. The two text layouts turn control bytes
 * into glyphs, while JSON keeps the value as an escape. The last test wraps the rows in a document
 * and reads it back with the JSON library.
 */
#include "inspect/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock::inspect {
namespace {

// Two rows that exercise every kind of cell: a code page 437 byte (0x82), a control byte (0x01), a
// comma and a quote, a null and a boolean.
Table SampleTable() {
  Table table;
  // Each column has a heading for the table and CSV, a key for JSON, and a flag that is set for
  // the number column, which the aligned layout pushes to the right.
  table.columns = {{"No", "no", true},
                   {"Name", "name", false},
                   {"Date", "date", false},
                   {"Keep", "keep", false},
                   {"Text", "text", false}};
  table.rows.push_back({Cell::Number(7), Cell::Text("CAF\x82.TXT"), Cell::Null(),
                        Cell::Boolean(true), Cell::Text("Menu, \"cheap\"")});
  table.rows.push_back({Cell::Number(12345), Cell::Text("A.ZIP"), Cell::Text("2024-03-05"),
                        Cell::Boolean(false), Cell::Text(std::string("bell\x01"))});
  return table;
}

TEST(TableTest, AlignedColumnsCountCharactersAndShowControlBytesAsGlyphs) {
  // Widths come from the longest cell in characters: 12345 makes the first column 5 wide, so 7
  // gets four blanks before it. CAFé.TXT is 8 characters but 9 bytes of UTF-8, so counting bytes
  // would shift the columns after it.
  EXPECT_EQ(RenderAligned(SampleTable()),
            "   No  Name      Date        Keep  Text\n"
            "    7  CAFé.TXT              yes   Menu, \"cheap\"\n"
            "12345  A.ZIP     2024-03-05  no    bell☺\n");
}

TEST(TableTest, AlignedTableOfNoRowsIsItsHeading) {
  Table table = SampleTable();
  table.rows.clear();
  EXPECT_EQ(RenderAligned(table), "No  Name  Date  Keep  Text\n");
}

TEST(TableTest, CsvQuotesFieldsAndShowsTheControlByteAsItsGlyph) {
  EXPECT_EQ(RenderCsv(SampleTable()),
            "No,Name,Date,Keep,Text\n"
            "7,CAFé.TXT,,yes,\"Menu, \"\"cheap\"\"\"\n"
            "12345,A.ZIP,2024-03-05,no,bell☺\n");
}

// What a spreadsheet would take for a formula, and bytes a terminal would take for a command: the
// cell as the CSV line holds it.
TEST(TableTest, CsvDisarmsFormulasAndControlBytes) {
  struct Case {
    std::string text;
    std::string field;
  };
  // The first character is judged before control bytes become glyphs: a leading tab still earns
  // the apostrophe although it is written as ○. Quoting looks at the text after that change, so CR
  // and LF, by then ♪◙, need no quotes and a record stays on one line.
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'○TAB"},
      {"\rCR", "'♪CR"},
      {"a=b", "a=b"},  // only the first character counts
      {"\x1b[2J\x1b]0;title\x07", "←[2J←]0;title•"},
      {"two\r\nlines", "two♪◙lines"},
      {"del\x7f", "del⌂"},
      {" blank at the start", "\" blank at the start\""},
      {"comma, quoted", "\"comma, quoted\""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Table table;
    table.columns = {{"Text", "text", false}};
    table.rows.push_back({Cell::Text(c.text)});
    EXPECT_EQ(RenderCsv(table), "Text\n" + c.field + "\n") << c.text;
  }
  // A negative number is ours, and stays a number.
  Table numbers;
  // The cell's kind decides, not its text: the minus sign that gets an apostrophe in a text cell
  // is left alone here.
  numbers.columns = {{"Counter", "counter", true}};
  numbers.rows.push_back({Cell::Number(-3)});
  EXPECT_EQ(RenderCsv(numbers), "Counter\n-3\n");
}

TEST(TableTest, JsonHasTypedMembersAndEscapesTheControlByte) {
  EXPECT_EQ(RenderJson(SampleTable()),
            "[\n"
            "  {\"no\": 7, \"name\": \"CAFé.TXT\", \"date\": null, \"keep\": true, "
            "\"text\": \"Menu, \\\"cheap\\\"\"},\n"
            "  {\"no\": 12345, \"name\": \"A.ZIP\", \"date\": \"2024-03-05\", \"keep\": false, "
            "\"text\": \"bell\\u0001\"}\n"
            "]\n");
  Table empty = SampleTable();
  empty.rows.clear();
  EXPECT_EQ(RenderJson(empty), "[]\n");
}

TEST(TableTest, RenderPicksTheFormatAndJsonIsADocument) {
  const Table table = SampleTable();
  JsonValue head = JsonValue::object();
  // The members of the head come first, in the order they were set, and the rows follow under the
  // name passed in. The table and CSV formats leave the head out.
  head["format"] = JsonFormat("sample");
  head["count"] = 2;
  EXPECT_EQ(Render(table, OutputFormat::kTable, head, "rows"), RenderAligned(table));
  EXPECT_EQ(Render(table, OutputFormat::kCsv, head, "rows"), RenderCsv(table));
  const std::string document = Render(table, OutputFormat::kJson, head, "rows");
  EXPECT_EQ(document,
            "{\n"
            "  \"format\": {\"name\": \"varnock-inspect-sample\", \"version\": 1},\n"
            "  \"count\": 2,\n"
            "  \"rows\": [\n"
            "    {\"no\": 7, \"name\": \"CAFé.TXT\", \"date\": null, \"keep\": true, "
            "\"text\": \"Menu, \\\"cheap\\\"\"},\n"
            "    {\"no\": 12345, \"name\": \"A.ZIP\", \"date\": \"2024-03-05\", \"keep\": false, "
            "\"text\": \"bell\\u0001\"}\n"
            "  ]\n"
            "}\n");
  // The same data as the library reads it.
  const JsonValue parsed = JsonValue::parse(document);
  EXPECT_EQ(parsed["rows"].size(), 2u);
  // With no rows the member must still be there as an empty array, so that a reader can loop over
  // it without a special case.
  Table empty = SampleTable();
  empty.rows.clear();
  EXPECT_EQ(JsonValue::parse(Render(empty, OutputFormat::kJson, head, "rows"))["rows"],
            JsonValue::array());
}

}  // namespace
}  // namespace varnock::inspect
