/*
 * Turns stored values into text for output: dates, code page 437 strings, and CSV and JSON fields.
 * CsvField and JsonString expect UTF-8, so the conversion from code page 437 comes first.
 */
#include "inspect/text_forms.h"

#include <cstdio>

#include "inspect/json_text.h"
#include "platform/dos/cp437.h"

namespace varnock::inspect {
namespace {

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

std::optional<std::string> IsoDate(uint16_t packed_date) {
  if (packed_date == 0) return std::nullopt;
  // For example 0x5A21 has 45 in the top seven bits, 1 in the next four and 1 in the low five,
  // giving 2025-01-01. The year ends at 2107, so the text fits the buffer.
  const int year = 1980 + (packed_date >> 9);
  const int month = (packed_date >> 5) & 0x0F;
  const int day = packed_date & 0x1F;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return std::string(text);
}

std::string Cp437DataToUtf8(std::string_view text) {
  return Cp437ToUtf8(text);
}

std::string Cp437GlyphsToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char c : text) utf8.append(Cp437Glyph(static_cast<uint8_t>(c)));
  return utf8;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (char c : utf8) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string CsvField(std::string_view utf8) {
  // A doubled quote needs the outer quotes too: 5" disk becomes "5"" disk".
  bool quote = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ');
  for (char c : utf8) {
    if (c == ',' || c == '"' || IsControl(static_cast<unsigned char>(c))) quote = true;
  }
  if (!quote) return std::string(utf8);
  std::string field = "\"";
  for (char c : utf8) {
    if (c == '"') field.push_back('"');
    field.push_back(c);
  }
  field.push_back('"');
  return field;
}

std::string JsonString(std::string_view utf8) {
  return JsonLine(JsonValue(std::string(utf8)));
}

}  // namespace varnock::inspect
