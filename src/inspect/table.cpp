#include "inspect/table.h"

#include <algorithm>

#include "inspect/json_text.h"
#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

// The text of a cell for the aligned table or for CSV.
std::string PlainText(const Cell& cell, bool as_glyphs) {
  switch (cell.kind) {
    case Cell::Kind::kText:
      return as_glyphs ? Cp437GlyphsToUtf8(cell.text) : Cp437DataToUtf8(cell.text);
    case Cell::Kind::kNumber:
      return cell.text;
    case Cell::Kind::kBoolean:
      return cell.boolean ? "yes" : "no";
    case Cell::Kind::kNull:
      break;
  }
  return {};
}

JsonValue JsonCell(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kText:
      return Cp437DataToUtf8(cell.text);
    case Cell::Kind::kNumber:
      // std::stoll throws on text without leading digits, so a number cell must hold what
      // Cell::Number writes; any int64_t written there reads back unchanged.
      return std::stoll(cell.text);
    case Cell::Kind::kBoolean:
      return cell.boolean;
    case Cell::Kind::kNull:
      break;
  }
  return nullptr;
}

// A CSV field of a cell: control bytes as their PC glyphs, as the aligned table shows them, so that
// no byte of a file reaches a terminal or a spreadsheet as a control character. A text that begins
// with a character a spreadsheet takes for the start of a formula (= + - @, a tab or a carriage
// return) gets an apostrophe before it, which the spreadsheet shows as text. Numbers are ours, and
// a negative one stays a number.
std::string CsvCell(const Cell& cell) {
  std::string text = PlainText(cell, /*as_glyphs=*/true);
  constexpr std::string_view kFormulaStarts = "=+-@\t\r";
  if (cell.kind == Cell::Kind::kText && !cell.text.empty() &&
      kFormulaStarts.find(cell.text.front()) != std::string_view::npos) {
    text.insert(0, 1, '\'');
  }
  return CsvField(text);
}

// A line of blanks alone gives npos and is emptied; for "ab  " the last other character is at 1
// and the erase starts at 2.
void TrimLineEnd(std::string& line) {
  const std::size_t end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

Cell Cell::Text(std::string bytes) {
  return Cell{Kind::kText, std::move(bytes), false};
}
Cell Cell::Number(int64_t value) {
  return Cell{Kind::kNumber, std::to_string(value), false};
}
Cell Cell::Boolean(bool value) {
  return Cell{Kind::kBoolean, {}, value};
}
Cell Cell::Null() {
  return Cell{};
}

std::string RenderAligned(const Table& table) {
  std::vector<std::vector<std::string>> lines;
  lines.emplace_back();
  for (const Column& column : table.columns) lines.back().push_back(column.title);
  for (const auto& row : table.rows) {
    lines.emplace_back();
    for (const Cell& cell : row) lines.back().push_back(PlainText(cell, /*as_glyphs=*/true));
  }
  // Widths are taken after conversion to UTF-8, headings included. Cells beyond the last column
  // have no width and are left out.
  std::vector<std::size_t> widths(table.columns.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(line[i]));
    }
  }
  std::string text;
  for (const auto& line : lines) {
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < widths.size(); ++i) {
      if (i > 0) out += "  ";
      // Each width is the maximum over these same lines, so the subtraction cannot wrap. With
      // width 5, "é" counts as one character despite its two bytes and gets 4 blanks.
      const std::string padding(widths[i] - DisplayWidth(line[i]), ' ');
      out += table.columns[i].align_right ? padding + line[i] : line[i] + padding;
    }
    TrimLineEnd(out);
    text += out;
    text += '\n';
  }
  return text;
}

std::string RenderCsv(const Table& table) {
  std::string text;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) text += ',';
    text += CsvField(table.columns[i].title);
  }
  text += '\n';
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += CsvCell(row[i]);
    }
    text += '\n';
  }
  return text;
}

std::string RenderJson(const Table& table) {
  if (table.rows.empty()) return "[]\n";
  std::string text = "[\n";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    JsonValue object = JsonValue::object();
    for (std::size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
      // The key picks the member, so columns need distinct keys to keep all their cells.
      object[table.columns[i].key] = JsonCell(row[i]);
    }
    text += "  " + JsonLine(object) + (r + 1 < table.rows.size() ? ",\n" : "\n");
  }
  text += "]\n";
  return text;
}

std::string RenderJsonDocument(const Table& table, const JsonValue& head,
                               std::string_view rows_key) {
  std::string text = "{\n";
  for (const auto& [name, value] : head.items()) {
    text += "  " + JsonLine(JsonValue(name)) + ": " + JsonLine(value) + ",\n";
  }
  std::string rows = RenderJson(table);
  rows.pop_back();  // its line end
  std::string indented;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    indented.push_back(rows[i]);
    if (rows[i] == '\n') indented += "  ";
  }
  return text + "  " + JsonLine(JsonValue(std::string(rows_key))) + ": " + indented + "\n}\n";
}

std::string Render(const Table& table, OutputFormat format, const JsonValue& head,
                   std::string_view rows_key) {
  switch (format) {
    case OutputFormat::kCsv:
      return RenderCsv(table);
    case OutputFormat::kJson:
      return RenderJsonDocument(table, head, rows_key);
    case OutputFormat::kTable:
      break;
  }
  return RenderAligned(table);
}

}  // namespace varnock::inspect
