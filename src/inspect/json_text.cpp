#include "inspect/json_text.h"

#include <optional>

#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

// nlohmann-json leaves DEL as it is; a terminal or a log may take it for a control character, so it
// is escaped like the others. A 0x7F byte of the text is always DEL: in UTF-8 it is never part of
// another character, and outside strings JSON text holds none.
std::string EscapeDelete(std::string text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\x7f') {
      escaped += "\\u007f";
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string Dumped(const JsonValue& value, int indent) {
  // A byte that is not UTF-8 becomes U+FFFD rather than an exception.
  return EscapeDelete(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string JsonLine(const JsonValue& value) {
  if (value.is_object()) {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) text += ", ";
      first = false;
      text += Dumped(JsonValue(name), -1) + ": " + JsonLine(member);
    }
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) text += ", ";
      text += JsonLine(value[i]);
    }
    return text + "]";
  }
  return Dumped(value, -1);
}

std::string JsonDocument(const JsonValue& value) {
  return Dumped(value, 2) + "\n";
}

JsonValue JsonFormat(std::string_view document) {
  JsonValue value = JsonValue::object();
  value["name"] = "varnock-inspect-" + std::string(document);
  value["version"] = kJsonShapeVersion;
  return value;
}

std::string JsonDocumentStart(std::string_view document) {
  return "{\n  \"format\": " + JsonLine(JsonFormat(document)) + ",\n";
}

JsonValue JsonDate(uint16_t packed_date) {
  const std::optional<std::string> date = IsoDate(packed_date);
  return date ? JsonValue(*date) : JsonValue(nullptr);
}

}  // namespace varnock::inspect
