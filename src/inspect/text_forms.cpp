/*
 * Turns stored values and text into the forms that output needs: ISO dates, UTF-8 from code page
 * 437 or from the host, and quoted CSV or JSON fields. The functions share no state. DisplayWidth,
 * CsvField and JsonString expect text that is already UTF-8, so conversion comes first.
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
  // Zero means no date; other values are split without a range check, so a month of 0 or 15 is
  // printed as it stands. 0x5A21 gives 45, 1 and 1: 2025-01-01.
  if (packed_date == 0) return std::nullopt;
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

std::string HostTextForTerminal(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      shown.append(IsControl(lead) ? Cp437Glyph(lead) : std::string_view(&text[at], 1));
      ++at;
      continue;
    }
    // The length of the sequence, and the least code point it may give (no overlong forms).
    std::size_t length = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // `least` rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates are no
    // characters either.
    valid = valid && point >= least && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    if (!valid) {
      shown.append(kReplacement);
      // Skips one byte only, so a good character after a broken sequence survives: E2 82 41 shows
      // two replacements, then A.
      ++at;
      continue;
    }
    // C1 controls take two bytes in UTF-8, so the single-byte test above cannot catch them.
    const bool c1_control = point >= 0x80 && point <= 0x9F;
    shown.append(c1_control ? kReplacement : text.substr(at, length));
    at += length;
  }
  return shown;
}

// Counts code points, one column each; wide or combining characters are not told apart.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (char c : utf8) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string CsvField(std::string_view utf8) {
  // A blank at either end, a comma, a quote or a control byte forces quoting; an empty field stays
  // bare. Inner quotes are doubled: a"b becomes "a""b".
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
