// A small table of values and its three renderings: aligned text, CSV and JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/json_text.h"

namespace varnock::inspect {

enum class OutputFormat { kTable, kCsv, kJson };

// One value. Text is code page 437 bytes as the system's files hold it; each rendering converts it
// (the aligned table and CSV show every byte as its PC glyph, so no control byte reaches a terminal
// or a spreadsheet; JSON keeps control characters and escapes them as \u00XX).
struct Cell {
  enum class Kind { kText, kNumber, kBoolean, kNull };
  Kind kind = Kind::kNull;
  std::string text;  // kText: the bytes; kNumber: the decimal digits
  bool boolean = false;

  static Cell Text(std::string bytes);
  static Cell Number(int64_t value);
  static Cell Boolean(bool value);
  static Cell Null();  // an empty field in the table and in CSV, null in JSON
};

struct Column {
  std::string title;  // the heading of the table and of CSV
  std::string key;    // the member name in JSON
  bool align_right = false;
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;  // each row has one cell per column
};

// Columns separated by two blanks, a heading line first, text left-aligned and numbers
// right-aligned; no blanks at the end of a line. Booleans show as yes and no.
std::string RenderAligned(const Table& table);

// A heading line and one line per row, lines ended by LF (RFC 4180 fields, quoted as CsvField
// says). Text shows control bytes as their PC glyphs, and a text that begins with = + - @, a tab or
// a carriage return gets an apostrophe before it, so that a spreadsheet does not take it for a
// formula. Booleans show as yes and no.
std::string RenderCsv(const Table& table);

// An array with one object per row, one row per line, members in column order.
std::string RenderJson(const Table& table);

// The table as the data of a JSON document: the members of `head` (an object) on a line each,
// then `rows_key` holding RenderJson's array.
std::string RenderJsonDocument(const Table& table, const JsonValue& head,
                               std::string_view rows_key);

// The table in the format; JSON as RenderJsonDocument.
std::string Render(const Table& table, OutputFormat format, const JsonValue& head,
                   std::string_view rows_key);

}  // namespace varnock::inspect
