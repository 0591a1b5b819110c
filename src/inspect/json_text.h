// JSON values and their text, through nlohmann-json: the one place that library is used, so that
// the rest of varnock-inspect builds values and asks for text without depending on its API.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace varnock::inspect {

// A JSON value whose object members keep the order they were added in.
using JsonValue = nlohmann::ordered_json;

// A value on one line: ", " between members and elements, ": " after a member's name. Strings
// (UTF-8) escape \" \\ \b \f \n \r \t and every other control character and DEL as \u00XX;
// other characters stay as they are.
std::string JsonLine(const JsonValue& value);

// A whole document: indented by two blanks per level, ended by LF; strings escaped as in JsonLine.
std::string JsonDocument(const JsonValue& value);

// The version of the shape of every JSON document of varnock-inspect. A change that a script
// reading the documents must know of (a member removed, renamed or of another type) counts it up;
// new members are added without a new version. Each document's schema is shipped with the program
// (varnock-inspect-DOCUMENT.schema.json).
inline constexpr int kJsonShapeVersion = 1;

// The "format" member of a document: {"name": "varnock-inspect-DOCUMENT", "version": N}, where
// DOCUMENT is the command (areas, list, check, plan, files, duplicates).
JsonValue JsonFormat(std::string_view document);

// The first line of a document, "{", and its "format" member, with the "," after it.
std::string JsonDocumentStart(std::string_view document);

// An MS-DOS packed date as a JSON value: its ISO form YYYY-MM-DD, or null for 0, the date of no date.
JsonValue JsonDate(uint16_t packed_date);

}  // namespace varnock::inspect
