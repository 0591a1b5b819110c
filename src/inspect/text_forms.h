// How varnock-inspect shows the values of the system's files: packed dates as ISO dates, code page
// 437 texts as UTF-8, and the quoting of CSV fields and JSON strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnock::inspect {

// The ISO form YYYY-MM-DD of an MS-DOS packed date (bits 15-9 year - 1980, 8-5 month, 4-0 day), the
// fields as stored even when they make no calendar date; nothing for 0, the date of no date.
std::optional<std::string> IsoDate(uint16_t packed_date);

// A code page 437 text as data, for CSV and JSON: ASCII bytes (control characters included) stay as
// they are, bytes above 127 become their characters in UTF-8 (0x82 is "é"). The escaping of the
// format then deals with the control characters.
std::string Cp437DataToUtf8(std::string_view text);

// A code page 437 text as the PC screen shows it, for people: every byte as its glyph in UTF-8, the
// control bytes 1-31 and 127 as the PC's symbols (byte 1 is "☺") and 0 as a blank, so that no byte
// of a file reaches a terminal as a control character.
std::string Cp437GlyphsToUtf8(std::string_view text);

// A host text (a Linux path, a word of the command line: UTF-8 as a rule, but any bytes) for a
// terminal: its valid UTF-8 characters as they are, except the control characters: C0 and DEL as
// their PC glyphs (as Cp437GlyphsToUtf8 shows them), C1 (U+0080 to U+009F) and every byte that is
// not UTF-8 as U+FFFD, so that no byte of a name reaches a terminal as a control character.
std::string HostTextForTerminal(std::string_view text);

// The number of characters of a UTF-8 text (code points; every code page 437 glyph takes one
// column).
std::size_t DisplayWidth(std::string_view utf8);

// A field of a CSV line (RFC 4180): quoted when it holds a comma, a double quote, a control
// character (CR and LF among them) or a blank at either end, with double quotes doubled; otherwise
// as it is.
std::string CsvField(std::string_view utf8);

// A JSON string literal: quotes around it, \" \\ \b \f \n \r \t, every other control character and
// DEL as \u00XX; all other characters as they are (UTF-8).
std::string JsonString(std::string_view utf8);

}  // namespace varnock::inspect
