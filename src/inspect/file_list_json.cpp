/*
 * Writes a file list as one JSON document in pieces that join up only in the order Begin, Area for
 * each area, End. Begin leaves the "areas" array open, Area adds one complete element to it, and
 * End closes it and adds the totals. The first_area_ flag, cleared by Area, tells both Area and
 * End whether an element came before.
 */
#include "inspect/file_list_json.h"

#include "inspect/json_text.h"
#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

// An object on one line whose last member, an array, is opened on that line and continues on the
// lines after it.
std::string OpenedLine(const JsonValue& object, std::string_view array_name) {
  std::string line = JsonLine(object);
  // The object needs at least one member, because a comma follows what is left of it.
  line.pop_back();  // the closing brace
  return line + ", " + JsonLine(JsonValue(std::string(array_name))) + ": [";
}

}  // namespace

void JsonFileList::Begin(const ListHeading& heading) {
  sink_.Write(JsonDocumentStart("files") + "  \"since\": " + JsonLine(JsonDate(heading.since)) +
              ",\n  \"areas\": [");
}

void JsonFileList::Area(const ListedArea& area) {
  JsonValue head = JsonValue::object();
  head["area"] = area.number;
  head["name"] = Cp437DataToUtf8(area.name);
  head["path"] = Cp437DataToUtf8(area.path);
  head["files"] = area.entries.size();
  head["bytes"] = area.bytes;
  // The comma goes before an area, not after it, since Area cannot know whether another follows.
  chunk_ = first_area_ ? "\n    " : ",\n    ";
  first_area_ = false;
  chunk_ += OpenedLine(head, "entries");
  for (std::size_t i = 0; i < area.entries.size(); ++i) {
    const ListedEntry& entry = area.entries[i];
    JsonValue line = JsonValue::object();
    line["record"] = entry.record;
    line["name"] = Cp437DataToUtf8(entry.name);
    line["date"] = JsonDate(entry.date);
    line["size"] = entry.size;
    line["counter"] = entry.counter;
    line["description"] = Cp437DataToUtf8(entry.description);
    if (entry.long_description.empty()) {
      line["long_description"] = nullptr;
    } else {
      JsonValue lines = JsonValue::array();
      for (const std::string& text : entry.long_description) lines.push_back(Cp437DataToUtf8(text));
      line["long_description"] = std::move(lines);
    }
    line["missing"] = entry.missing;
    chunk_ += (i == 0 ? "\n      " : ",\n      ") + JsonLine(line);
    // The separator above depends on the index, not on the chunk, so emptying it between entries
    // loses no comma.
    if (chunk_.size() >= 64 * 1024) {
      sink_.Write(chunk_);
      chunk_.clear();
    }
  }
  chunk_ += area.entries.empty() ? "]}" : "\n    ]}";
  sink_.Write(chunk_);
}

void JsonFileList::End(const ListTotals& totals) {
  JsonValue object = JsonValue::object();
  object["areas"] = totals.areas;
  object["files"] = totals.files;
  object["bytes"] = totals.bytes;
  object["missing"] = totals.missing;
  // Without any area the bracket closes on the line that opened it, giving "areas": [].
  sink_.Write(std::string(first_area_ ? "]" : "\n  ]") + ",\n  \"totals\": " + JsonLine(object) +
              "\n}\n");
}

}  // namespace varnock::inspect
